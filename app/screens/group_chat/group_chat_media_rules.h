#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quelto::group {

// How a group page reads and sends media, and the texts of its composer, actions and call door.
// Pure functions over records.

// The largest file of each picker.
constexpr qint64 kImageLimit = 104857600;   // 100 MiB
constexpr qint64 kVideoLimit = 1073741824;  // 1 GiB
constexpr qint64 kFileLimit = 536870912;    // 512 MiB
constexpr qint64 kVoiceLimit = 20971520;    // 20 MiB
constexpr qint64 kShortestVoiceMs = 300;

// The trimmed, lower-cased "messageType"; "text" when missing or blank.
QString groupMessageType(const QVariantMap &message);
// The text after the last "/" once every "\" reads as "/".
QString lastPathSegment(const QString &path);

// A number (truncated) or a text holding an integer; 0 for anything else.
qint64 integerOf(const QVariant &value);
// Milliseconds as "M:SS", rounded to the nearest second and bounded to 0 … 24 h.
QString durationText(const QVariant &value);
// Type "video", a "video/" MIME type or a video file ending (any case).
bool isVideoAttachment(const QVariantMap &message);

// The nine emoji of the composer's emoji button, in their order.
const QStringList &composerEmoji();

// One row of the message action sheet.
struct MessageActionRow {
    QString id;  // save, reply, react, copy, forward, pin, edit, delete
    QString label;
    QString icon;
    bool destructive = false;
};
QList<MessageActionRow> messageActionRows(const QVariantMap &message, const QString &me, bool pinned);

// The forward sheet: its candidates (stored peers and members, without `me` and blanks, once each,
// by lower-cased name), the copies' label and the preview of the message.
QStringList forwardCandidates(const QStringList &storedPeers, const QStringList &members, const QString &me);
QString forwardLabel(const QString &groupName, const QVariantMap &message);
QString forwardPreviewText(const QVariantMap &message);
// Forwarded copies go to private chats and take their limits and MIME defaults.
qint64 forwardLimit(const QString &messageType);

// The call banner's two lines.
QString callBannerText(int stageCount, bool inCall, bool pending);
// The announcement of a planned call at `at` (local time).
QString plannedCallText(const QDateTime &at);

// The group page's countdown to the opening: "D дн.  HH:MM:SS" of whole units left, truncated.
QString gateCountdownText(qint64 remainingMicros);

// The call mini window: 120 logical pixels square, kept 8 from the edges, 132 from the right and
// 12 from the top until dragged.
constexpr double kMiniWindowSize = 120;
constexpr double kMiniWindowMargin = 8;
// One coordinate bounded to 8 … extent − 128; in a window too small for both, the lower bound wins.
double boundMiniWindow(double value, double extent);
double miniWindowDefaultLeft(double width);
constexpr double kMiniWindowDefaultTop = 12;

}  // namespace quelto::group
