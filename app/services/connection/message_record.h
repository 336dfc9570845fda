#pragma once

#include "base/iso_time.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quelto {

class Clock;

// Messages, groups, profiles and contact states travel and are stored as maps with text keys (the
// map a frame carries is the map that is queued, stored and shown). These helpers read and build
// them the same way everywhere. Absent keys read as empty text, false or zero.

// Keys of a private message record (MessageRecord).
namespace MessageKey {
inline const QString id = QStringLiteral("id");
inline const QString from = QStringLiteral("from");
inline const QString to = QStringLiteral("to");
inline const QString text = QStringLiteral("text");
inline const QString time = QStringLiteral("time");
inline const QString messageType = QStringLiteral("messageType");
inline const QString status = QStringLiteral("status");
inline const QString isMe = QStringLiteral("isMe");
inline const QString readByMe = QStringLiteral("readByMe");
inline const QString reactions = QStringLiteral("reactions");
inline const QString reactionUsers = QStringLiteral("reactionUsers");
inline const QString reaction = QStringLiteral("reaction");
inline const QString isPinned = QStringLiteral("isPinned");
inline const QString isEdited = QStringLiteral("isEdited");
inline const QString editedAt = QStringLiteral("editedAt");
inline const QString replyTo = QStringLiteral("replyTo");
inline const QString forwardedFrom = QStringLiteral("forwardedFrom");
inline const QString forwardComment = QStringLiteral("forwardComment");
inline const QString e2ee = QStringLiteral("e2ee");
inline const QString e2eeVersion = QStringLiteral("e2eeVersion");
inline const QString e2eeError = QStringLiteral("e2eeError");
inline const QString requiresE2ee = QStringLiteral("requiresE2ee");
// Set by this device on an undecryptable message: how many in a row from its sender this bubble
// stands for, the id of that bubble (the burst's first message), and why, when known
// (E2eeFailure::newerVersion).
inline const QString e2eeFailedCount = QStringLiteral("e2eeFailedCount");
inline const QString e2eeBurstId = QStringLiteral("e2eeBurstId");
inline const QString e2eeErrorReason = QStringLiteral("e2eeErrorReason");
// Set by this device on a plain message that arrived while encryption with its sender is active.
inline const QString notEncrypted = QStringLiteral("notEncrypted");
inline const QString e2eeMedia = QStringLiteral("e2eeMedia");
inline const QString mediaId = QStringLiteral("mediaId");
inline const QString fileName = QStringLiteral("fileName");
inline const QString fileSize = QStringLiteral("fileSize");
inline const QString mimeType = QStringLiteral("mimeType");
inline const QString voiceDurationMs = QStringLiteral("voiceDurationMs");
inline const QString voiceMimeType = QStringLiteral("voiceMimeType");
inline const QString mediaData = QStringLiteral("mediaData");
inline const QString voiceData = QStringLiteral("voiceData");
inline const QString localMediaPath = QStringLiteral("localMediaPath");
// Only in memory: call-log rows shown among the messages.
inline const QString localCallEntry = QStringLiteral("localCallEntry");
// Set by this device on a shown message whose history write failed and waits to be tried again.
inline const QString notStored = QStringLiteral("notStored");
inline const QString call = QStringLiteral("call");
// Group messages.
inline const QString groupId = QStringLiteral("groupId");
inline const QString scope = QStringLiteral("scope");
inline const QString callId = QStringLiteral("callId");
}  // namespace MessageKey

// The "messageType" of media, and the default texts of message records.
namespace MessageText {
inline const QString attachment = QStringLiteral("📎 Вложение");
inline const QString voicePrefix = QStringLiteral("🎙️ Голосовое сообщение · ");
inline const QString undecryptable = QStringLiteral("🔒 Не удалось расшифровать сообщение");
inline const QString groupCallScope = QStringLiteral("group_call");
}  // namespace MessageText

namespace E2eeFailure {
// The sender's app speaks a newer revision of the protocol than this one reads.
inline const QString newerVersion = QStringLiteral("newerVersion");
}  // namespace E2eeFailure

// The id under which a message is found again in a stored list, and by which screens name it: its
// trimmed "id", or for a message without a usable id "legacy:" + the URI-component encodings of
// "from", "to", "time" and "text" (each as text, untrimmed, empty when absent) joined by ":".
QString storedMessageId(const QVariantMap &record);

// The keys of a message record that only this device sets (where its media file lies, whether it
// is its own, its delivery status, read and pinned flags, encryption bookkeeping, call-log rows).
// A received frame never sets them: a peer must not point "localMediaPath" at a file of ours.
const QStringList &localOnlyMessageKeys();
// Removes those keys from a record that came from outside; true when one was present.
bool removeLocalOnlyKeys(QVariantMap &record);

// The quoted message of a private message, {"id", "from", "text"} with trimmed values, only when
// all three are non-empty after trimming; nullopt otherwise (also when `replyTo` is not a map).
std::optional<QVariantMap> replyRefForSending(const QVariant &replyTo);

// Delivery status of own private messages, ranked "queued" 1, "sending" 2, "sent" 3,
// "delivered" 4, "read" 5; "failed" and every other text 0.
namespace DeliveryStatus {
inline const QString queued = QStringLiteral("queued");
inline const QString sending = QStringLiteral("sending");
inline const QString sent = QStringLiteral("sent");
inline const QString delivered = QStringLiteral("delivered");
inline const QString read = QStringLiteral("read");
inline const QString failed = QStringLiteral("failed");
}  // namespace DeliveryStatus

int deliveryStatusRank(const QString &status);
// Whether a shown own message should take `incoming` over `shown` (only upwards).
bool deliveryStatusRaises(const QString &shown, const QString &incoming);

// The "messageType" of a record, "text" when absent or blank.
QString messageTypeOf(const QVariantMap &record);

// GroupRecord: "id", "name", "members", "createdBy", "lastMessage", "lastMessageTime".
namespace GroupKey {
inline const QString id = QStringLiteral("id");
inline const QString name = QStringLiteral("name");
inline const QString members = QStringLiteral("members");
inline const QString createdBy = QStringLiteral("createdBy");
inline const QString lastMessage = QStringLiteral("lastMessage");
inline const QString lastMessageTime = QStringLiteral("lastMessageTime");
}  // namespace GroupKey

QString groupIdOf(const QVariantMap &group);
// The member names as text, without blank entries.
QStringList groupMembersOf(const QVariantMap &group);
// Whether a group message belongs to the chat inside a group call ("scope" "group_call").
bool isGroupCallChatMessage(const QVariantMap &groupMessage);

// PinnedMessageRef: one pinned message of a private conversation.
QVariantMap pinnedMessageRef(const QString &messageId, const QString &updatedAt);

// Member names for a group request: trimmed, blanks dropped, repeats dropped keeping the first.
QStringList normalizedMemberList(const QStringList &members);

// The local time of `micros` (microseconds since the epoch) as ISO-8601 text without a zone:
// "yyyy-MM-ddTHH:mm:ss.mmm", followed by three more digits of microseconds when they are not zero.
QString isoLocalTime(qint64 micros);

// Whether `time` reads as the time of a message sent in this world: an ISO-8601 timestamp (local
// and without a zone as messages carry it, or with one) from 2000 on and no later than `latest`.
// A frame's time that is not is replaced by the time it arrived, so that it neither sinks below
// newer messages nor stays on top as the conversation's last one.
bool isPlausibleMessageTime(const QVariant &time, const QDateTime &latest);
// The same answer for `latestMsecs` (ms since the epoch), the usual forms read by `reader` without
// QDateTime (a local conversion per message is most of what a burst of messages costs).
bool isPlausibleMessageTime(const QVariant &time, qint64 latestMsecs, IsoTimeReader &reader);

// The ids of new messages: the clock in microseconds since the epoch as decimal text, but strictly
// increasing within the process (two messages in one microsecond must not share an id).
class MessageIdSource {
public:
    explicit MessageIdSource(const Clock &clock) : m_clock(clock) {}
    QString next();
    qint64 last() const { return m_last; }

private:
    const Clock &m_clock;
    qint64 m_last = 0;
};

}  // namespace quelto
