#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "screens/conversation/bubble_media.h"
#include "screens/conversation/message_decorations.h"
#include "screens/conversation/chat_messages.h"
#include "screens/conversation/wrapped_text.h"

class QPainter;

namespace quelto {

// One row of the message list measured and painted without a widget: an optional day separator
// above one bubble (or one call-log row). The layout is computed once per record and width and
// kept by the list; painting and hit-testing read it.

// openMedia and saveMedia: a media body's own buttons (play, open, save), answered by a painter.
enum class BubbleAction { reply, copy, forward, edit, heart, forwardMedia, callBack, openMedia, saveMedia };

// Where the kinds of conversation draw their bubbles apart. The defaults are the private chat's:
// bevelled corners, gradient fills, the day separator in capitals and the edited mark after the
// time. A conversation's policy gives its own (the group's: round corners with a shadow, flat
// fills, the day as written and "изменено • " before the time).
struct BubbleLook {
    qreal cornerRadius = 0;  // 0: the bevelled corners
    bool shadow = false;
    QColor ownFill, peerFill;  // invalid: the private gradients
    bool upperCaseSeparator = true;
    bool editedBeforeTime = false;
    QString editedMark = QStringLiteral("изменено");
};

struct BubbleContext {
    BubbleLook look;
    QString currentUser;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QFont font;
    // Interface text of a key.
    std::function<QString(const QString &)> text;
    // Title and status line of a call-log entry ("call" map of the row).
    std::function<QString(const QVariantMap &)> callTitle;
    std::function<QString(const QVariantMap &)> callStatus;
    // The colour of message texts; invalid: the theme's.
    QColor messageText;
    // The media bodies (voice player, pictures, files, video); unset: the placeholder rows.
    std::shared_ptr<BubbleMedia> media;
    // The tallest a media body may be, so that a bubble with its name, footer and reactions fits
    // the list (set by the list from its height); 0: no bound.
    int maxMediaHeight = 0;
};

// A wrapped text, laid out once per text and width (shared with every row that shows it).
struct TextBlock {
    std::shared_ptr<const WrappedText> text;
    QSize size;
    bool isEmpty() const { return !text; }
};

struct BubbleLayout {
    // What the footer says of a message the device could not store (its history write failed).
    inline static const QString kNotStoredLabel = QStringLiteral("не сохранено на устройстве");

    int width = 0;
    int height = 0;
    QString id;

    // Day separator slot above the bubble (a zero-height slot for an unparsable time).
    bool hasSeparator = false;
    QString separatorLabel;
    QRect separatorRect;

    // Call-log row.
    bool callRow = false;
    bool callMissed = false;
    bool callIncoming = false;
    bool callVideo = false;
    QString callTitle;
    QString callStatus;
    QRect callPanel;

    bool isMe = false;
    bool forwarded = false;
    QRect bubble;
    QString sender;
    QRect senderRect;
    bool hasQuote = false;
    QString quoteName;
    QString quoteText;
    QRect quoteRect;
    QString forwardedLabel;
    QRect forwardedRect;
    enum class Body { text, voice, media } body = Body::text;
    TextBlock bodyText;
    QRect bodyRect;
    QString mediaLabel;  // voice and media bodies: what the placeholder row names
    // A body the context's media painter draws (the record it shows); null: the placeholder.
    std::shared_ptr<BubbleMedia> media;
    QVariantMap mediaRecord;
    QString commentAuthor;
    TextBlock commentText;
    QRect commentRect;
    bool offersMediaForward = false;
    QRect mediaForwardRect;

    // Footer, left to right.
    bool lock = false;
    bool lockError = false;
    bool ai = false;
    QString time;
    bool edited = false;
    bool notStored = false;  // its history write failed: "не сохранено" in the footer
    QRect notStoredRect;
    // Came in plain text while encryption with the sender is on: the mark in the footer.
    QString notEncryptedLabel;
    QRect notEncryptedRect;
    std::optional<StatusTick> status;
    QString statusLabel;  // accessible label of the status icon
    QRect lockRect, aiRect, timeRect, editedRect, statusRect;
    QList<std::pair<BubbleAction, QRect>> actions;

    chat::ReactionRow reactions;
    QString reactionKey;
    QList<QRect> chipRects;
    QRect heartRect;
    // A button that opens the row's menu (a saved card's).
    QRect menuRect;
};

BubbleLayout layoutMessageRow(const QVariantMap &record, const std::optional<QString> &separator, int width,
                              const BubbleContext &context);

struct BubblePaintState {
    bool hovered = false;
    bool highlighted = false;
    double actionsOpacity = 0.0;  // hover actions fade in
    double reactionsScale = 1.0;  // a changed reaction row scales in
    // The part of the row on screen (row coordinates); text outside it is not drawn. Null: all.
    QRect visible;
    // The characters of the row's selectable text marked by the mouse; empty when start == end.
    int selectionStart = 0;
    int selectionEnd = 0;
};

// Paints the row with its top-left corner at the painter's origin.
void paintMessageRow(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state, const BubbleContext &context);

struct BubbleHit {
    // menu: a button that opens the row's menu, as a right click does.
    enum class Kind { none, bubble, action, chip, heart, callRow, media, menu } kind = Kind::none;
    BubbleAction action = BubbleAction::reply;
    MediaPart mediaPart = MediaPart::none;
    QPoint mediaPoint;  // relative to the media body
    QSize mediaSize;
    QString emoji;
    QString toolTip;
};
// What is under `point` (row coordinates). Hover actions answer only while the bubble is hovered.
BubbleHit hitTestMessageRow(const BubbleLayout &layout, const QPoint &point, bool hovered);
// The part of the row's media body under `point`, when there is one.
std::optional<BubbleHit> hitTestMediaBody(const BubbleLayout &layout, const QPoint &point);

// The accessible text and tool tip of a hover action.
QString bubbleActionToolTip(BubbleAction action);

}  // namespace quelto
