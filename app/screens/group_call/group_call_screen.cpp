/*
 * Shows one group call as a page: participant tiles on a stage, with the bar, call chat, pinned
 * banner, composer and invitation card as layers above it. User input goes out to
 * GroupCallScreenState or the engine, and the state's `changed` signal brings it back through
 * _render(), which reads both afresh and updates the widgets. The composer text lives in the
 * state, and m_rendering keeps the page's own writes to the field from being reported back as
 * edits. Within a pass the chat rows and the stage come before _place(), because the layout
 * measures the finished rows. An application-wide event filter adds typing into the chat from
 * elsewhere in the window.
 */
#include "screens/group_call/group_call_screen.h"

#include "base/values.h"
#include "base/detach.h"
#include "screens/group_call/avatar_view.h"
#include "screens/group_call/call_stage.h"
#include "screens/group_call/group_call_moderation.h"
#include "screens/group_call/invite_overlay.h"
#include "screens/group_call/top_and_bottom_chrome.h"
#include "screens/group_call/group_call_rules.h"
#include "screens/group_call/host_grace_stage.h"
#include "theme/call_style.h"
#include "theme/chat_style.h"
#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_image.h"
#include "ui/dialog_kit.h"
#include "ui/widget_screen_host.h"
#include "widgets/elided_text.h"
#include "widgets/video_renderer_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include "widgets/plain_text.h"

namespace quelto {

namespace {

// The object name is both the widget's name and the selector handed to plateSheet(), so the two
// must stay the same for the sheet to match. WA_StyledBackground makes the widget paint the
// background that the sheet gives it.
QWidget *plate(QWidget *parent, const QString &name)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(GroupCallStyle::plateSheet(name));
    return widget;
}

// A chat row's words as rich text: the sender in bold gold, then the body, at most three lines of
// `width` pixels with an ellipsis. Measured in the bold face, which is at least as wide as the
// body's, so the label never wraps them into a fourth line; only the start of a long text is read.
QString chatRowHtml(const QString &sender, const QString &body, const QFont &bold, int width)
{
    // A message without a sender gets no prefix, so its row does not begin with a bare ": ".
    const QString prefix = sender.isEmpty() ? QString() : sender + QStringLiteral(": ");
    // Name and body are cut together as one text, so a long name leaves less room for the body.
    // The lines are joined by spaces because the label wraps them again itself.
    const QString shown = elidedLines(prefix + body, bold, width, 3).join(QLatin1Char(' '));
    if (prefix.isEmpty())
        return shown.toHtmlEscaped();
    // Example: sender "ann" and body "hi" give the prefix "ann: " of 5 characters, so mid(5)
    // yields "hi" for the body part. Sender and body are escaped separately, so "<b>" typed in
    // either shows as text instead of becoming markup in the rich text label.
    if (shown.startsWith(prefix))
        return GroupCallStyle::chatSenderHtml(sender.toHtmlEscaped()) + shown.mid(prefix.size()).toHtmlEscaped();
    // A name longer than the three lines: its shown start alone.
    return GroupCallStyle::chatSenderHtml(shown.toHtmlEscaped());
}

}  // namespace

// Looks a user's avatar up once and answers later calls from a cache that lives as long as the
// process, so rebuilt tiles and rows get the same picture without decoding it again. Returns
// nullopt when there is no lookup function, no stored text, an undecodable picture or an exception
// from either step.
std::optional<QImage> stableCallAvatar(const QString &user, const std::function<std::optional<QString>(const QString &)> &stored)
{
    static QHash<QString, std::optional<QImage>> avatars;
    if (auto it = avatars.constFind(user); it != avatars.constEnd())
        return *it;
    std::optional<QImage> image;
    try {
        const std::optional<QString> text = stored ? stored(user) : std::nullopt;
        if (text && !text->isEmpty()) {
            const QImage decoded = decodeAvatarText(*text);
            if (!decoded.isNull())
                image = decoded;
        }
    } catch (...) {
    }
    // The missing result is stored as well: a user without a usable avatar is not looked up again
    // on later calls.
    avatars.insert(user, image);
    return image;
}

// --- tile ----------------------------------------------------------------------------------------

VideoTile::VideoTile(GroupCallEngine &engine, GroupCallMember member, bool featured, bool active, std::optional<QImage> avatar,
                     QWidget *parent)
    : QWidget(parent), m_engine(engine), m_member(std::move(member)), m_featured(featured), m_active(active),
      m_avatar(std::move(avatar))
{
    // The name carries the user id, so a tile can be found by its member. The values below are
    // read from the engine once, here; paintEvent uses these stored copies and does not ask the
    // engine again.
    setObjectName(QStringLiteral("tile:") + m_member.user);
    m_me = m_member.user == engine.user();
    const std::optional<GroupCallState> call = engine.currentCall();
    m_starter = call && m_member.user == call->startedBy();
    m_speaking = isCallTileSpeaking(active, m_member, engine.activeSpeaker());
    // The signed-in user's own picture comes from the local renderer, the others' from the map by
    // user id. A member without an entry gives null, and the tile then shows the avatar.
    m_renderer = m_me ? engine.localRenderer() : engine.remoteRenderers().value(m_member.user);
    if (m_renderer) {
        // Only a tile that shows the pictures repaints with them; the avatar stays as it is.
        connect(m_renderer, &webrtc::VideoRenderer::frameChanged, this, [this] {
            if (showsVideo())
                update();
        });
        // Repaints without asking showsVideo(), because this change can be the very one that
        // switches the tile between video and avatar; with the check, a picture that just ended
        // would stay on screen.
        connect(m_renderer, &webrtc::VideoRenderer::pictureChanged, this, qOverload<>(&QWidget::update));
        if (!m_member.away && m_member.videoEnabled) {
            // Reports the size of the area the video is really drawn in, with the same 1.5 px
            // inset as paintEvent: a 320 x 180 tile reports 317 x 177. The two insets have to
            // change together.
            auto *size = new ViewSizeReport(this, [this] { return QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5).size(); });
            size->setRenderer(m_renderer);
        }
    }
}

// The single test for video or avatar, used by the frame handler and by paintEvent. m_renderer is
// checked before it is used, since a member may have none.
bool VideoTile::showsVideo() const
{
    // A member whose camera sends no pictures (switched off, or none) is shown by their avatar.
    return !m_member.away && m_member.videoEnabled && m_renderer && m_renderer->source() != nullptr
           && m_renderer->showsPicture();
}

void VideoTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the border, whose pen is centred on the box edge: at 2.8 px, 1.4
    // px of it lies outside the box and still fits within the 1.5 px.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal radius = m_featured ? 0 : GroupCallStyle::kTileRadius;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(box, QColor(CallStyle::kButtonGrey));
    // A renderer can count as showing its picture and still hold an empty frame; the avatar is
    // drawn then, so the tile does not stay a blank grey box.
    if (showsVideo() && !m_renderer->latestFrame().pixels.isEmpty()) {
        const webrtc::VideoFrame held = m_renderer->latestFrame();
        drawCoveringFrame(painter, box, imageOfFrame(held));
    } else {
        paintCallPortrait(painter, box.center(), m_featured ? 58 : 34, m_avatar, m_featured ? 54 : 32);
    }
    // Sets the clip again so that the shade keeps to the rounded corners even if the drawing of
    // the frame or portrait changed it.
    painter.setClipPath(clip);
    // Runs from clear at the top to the shade colour at the bottom, which darkens the picture
    // behind the name plate.
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0, ShadeStyle::colour(ShadeStyle::kClear));
    shade.setColorAt(1, ShadeStyle::colour(GroupCallStyle::kTileShadeBottom));
    painter.fillRect(box, shade);
    // Drops the clip before the border is drawn; with it in place the outer half of the border
    // line would be cut away.
    painter.restore();

    const CallTileBorder border = callTileBorder(m_speaking);
    // The glow is a half-transparent 6 px line on a box 2 px further in, so it covers from 1 px
    // outside the box edge to 5 px inside it. The solid border goes over it afterwards.
    if (border.glow) {
        QColor glow(CallStyle::kGold);
        glow.setAlphaF(0.5);
        painter.setPen(QPen(glow, 6));
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius, radius);
    }
    painter.setPen(QPen(border.gold ? QColor(CallStyle::kGold) : ShadeStyle::colour(GroupCallStyle::kTileBorder), border.width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);

    // The featured tile ends here: it carries no name plate, state icons or role badge.
    if (m_featured)
        return;
    // Name plate with the state icons, and the role badge.
    QString name = m_member.user + (m_me ? QStringLiteral(" · Вы") : QString());
    QStringList icons;
    if (m_member.muted)
        icons.append(QStringLiteral("mic_off"));
    if (!m_member.videoEnabled)
        icons.append(QStringLiteral("videocam_off"));
    if (m_member.away)
        icons.append(QStringLiteral("phone_paused"));
    // The plate is 28 px high and starts 70 px above the tile's bottom, which leaves 42 px free
    // beneath it.
    const QRectF plateBox(10, height() - 70, width() - 20, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShadeStyle::colour(GroupCallStyle::kNamePlate));
    painter.drawRoundedRect(plateBox, GroupCallStyle::kNamePlateRadius, GroupCallStyle::kNamePlateRadius);
    QFont font = this->font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(GroupCallStyle::kIcon));
    // Each icon takes a 20 px step. On a 200 px wide tile the plate spans 10 to 190; with two
    // icons the text gets 180 - 20 - 40 = 120 px, from 20 to 140, and the icons start at 190 - 8 -
    // 40 = 142 and at 162.
    const qreal iconsWidth = icons.size() * 20;
    // The width is kept at 1 px or more, because on a very narrow tile the subtraction would go to
    // zero or below.
    painter.drawText(plateBox.adjusted(10, 0, -10 - iconsWidth, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     elidedLine(name, font, std::max(1, int(plateBox.width() - 20 - iconsWidth))));
    qreal x = plateBox.right() - 8 - iconsWidth;
    for (const QString &icon : icons) {
        IconFont::instance().paint(painter, icon,
                                   QRectF(x, plateBox.top() + 6, GroupCallStyle::kNamePlateIconSize, GroupCallStyle::kNamePlateIconSize),
                                   QColor(GroupCallStyle::kIcon));
        x += 20;
    }
    // One badge at most: the call's starter gets the medal even when he is a moderator too, other
    // moderators get the shield.
    if (m_starter || m_member.isModerator()) {
        const QRectF badge(10, 10, 28, 28);
        painter.setBrush(ShadeStyle::colour(GroupCallStyle::kBadge));
        painter.setPen(QPen(QColor(CallStyle::kGold), GroupCallStyle::kBadgeRingWidth));
        painter.drawEllipse(badge);
        IconFont::instance().paint(painter, m_starter ? QStringLiteral("military_tech") : QStringLiteral("shield"),
                                   badge.adjusted(5, 5, -5, -5), QColor(CallStyle::kGold));
    }
}

// Creates the menu on the first call and returns the same one afterwards, so repeated calls do not
// stack menus. The tile is its parent and deletes it.
TileMenu *VideoTile::addMenu()
{
    if (!m_menu) {
        m_menu = new TileMenu(this);
        m_menu->move(width() - 8 - TileMenu::kSize, 8);
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        m_menu->show();
    }
    return m_menu;
}

void VideoTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the menu 8 px from the top right corner; the position from addMenu() was worked out
    // for the old width.
    if (m_menu)
        m_menu->move(width() - 8 - TileMenu::kSize, 8);
}

// Serves as the long press. The event is accepted even while the tile is inactive, so it does not
// travel on to the widgets beneath.
void VideoTile::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_active)
        Q_EMIT longPressed();
    event->accept();
}

// Takes left clicks while the tile is active; other releases go to the base class, which lets them
// pass to the parent. Qt sends a release after each press, so a left double click emits tapped,
// doubleTapped and tapped again, and the receiver has to cope with the extra taps.
void VideoTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_active && event->button() == Qt::LeftButton) {
        event->accept();
        Q_EMIT tapped();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void VideoTile::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_active)
        Q_EMIT doubleTapped();
    event->accept();
}

// --- page ----------------------------------------------------------------------------------------

GroupCallScreen::GroupCallScreen(GroupCallScreenEnvironment environment, ScreenHost *host, QWidget *parent)
    : QWidget(parent), m_env(environment)
{
    setObjectName(QStringLiteral("groupCallScreen"));
    // Tells Qt not to clear the background first. This holds because paintEvent fills the whole
    // rect; a paintEvent that left gaps would show stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without a host from the caller the page makes and owns one, so m_host and the state have a
    // host to work with in both cases.
    if (!host) {
        m_ownHost = std::make_unique<WidgetScreenHost>(this);
        host = m_ownHost.get();
    }
    m_host = host;
    m_state = std::make_unique<GroupCallScreenState>(environment, *host);
    // Finds the nearest Navigator among the ancestors. There is a page beneath when it holds more
    // than one page and this one is not the bottom of the stack; outside a Navigator the answer is
    // false.
    m_state->hasPageBeneath = [this] {
        Navigator *navigator = nullptr;
        for (QWidget *w = parentWidget(); w && !navigator; w = w->parentWidget())
            navigator = qobject_cast<Navigator *>(w);
        return navigator && navigator->depth() > 1 && navigator->pages().value(0) != this;
    };
    // Without a Navigator around it the page counts as the top one while it is visible.
    m_state->isTopPage = [this] {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *navigator = qobject_cast<Navigator *>(w))
                return navigator->top() == this;
        return isVisible();
    };

    m_stage = new CallStage(m_env, *m_state, this);

    // Chrome: the top bar and the incoming row.
    m_chrome = new TopAndBottomChrome(this);

    // The call chat: a column of rows over the video that scrolls once it is higher than its
    // plate may be, held at the newest row unless the user has scrolled away from it.
    m_overlay = new QScrollArea(this);
    m_overlay->setObjectName(QStringLiteral("call-message-overlay"));
    m_overlay->setFrameShape(QFrame::NoFrame);
    // _place() sizes the column itself, so the scroll area must not resize it.
    m_overlay->setWidgetResizable(false);
    m_overlay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_overlay->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_overlay->setStyleSheet(GroupCallStyle::chatOverlaySheet());
    m_overlay->viewport()->setAutoFillBackground(false);
    m_overlayColumn = new QWidget;
    m_overlayColumn->setObjectName(QStringLiteral("callChatColumn"));
    m_overlayColumn->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(m_overlayColumn);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(GroupCallStyle::kChatRowsSpacing);
    m_overlay->setWidget(m_overlayColumn);
    // Mouse events over a scroll area arrive at its viewport, so both objects are watched for the
    // tap that opens the group chat.
    m_overlay->installEventFilter(this);
    m_overlay->viewport()->installEventFilter(this);
    QScrollBar *scroll = m_overlay->verticalScrollBar();
    // Remembers the place as a distance from the bottom, because the maximum grows with each new
    // row while a distance of 0 keeps meaning "at the newest".
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        if (!m_holdingChatPlace)
            m_chatFromBottom = scroll->maximum() - value;
    });
    // Restores that distance when the content height changes. At the bottom (400 of 400) a new row
    // that makes the maximum 460 moves the value to 460; a user 100 px up, at 300, comes to 360.
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        // The flag stops this setValue() from overwriting the remembered distance. With a distance
        // of 100 and a maximum that shrinks to 50, the value is clamped to 0, and the distance
        // would otherwise turn into 50.
        m_holdingChatPlace = true;
        scroll->setValue(maximum - m_chatFromBottom);
        m_holdingChatPlace = false;
    });

    m_pinned = plate(this, QStringLiteral("callPinnedBanner"));
    auto *pinRow = new QHBoxLayout(m_pinned);
    pinRow->setContentsMargins(GroupCallStyle::kPinnedPlatePadding);
    auto *pinIcon = new QLabel(m_pinned);
    pinIcon->setTextFormat(Qt::PlainText);
    pinIcon->setPixmap(IconFont::instance().pixmap(QStringLiteral("push_pin"), 18, QColor(CallStyle::kGold)));
    pinRow->addWidget(pinIcon);
    m_pinnedText = new QLabel(m_pinned);
    m_pinnedText->setTextFormat(Qt::PlainText);
    m_pinnedText->setObjectName(QStringLiteral("pinnedText"));
    pinRow->addWidget(m_pinnedText, 1);
    m_unpin = new QToolButton(m_pinned);
    m_unpin->setObjectName(QStringLiteral("unpin"));
    m_unpin->setIcon(materialIcon(QStringLiteral("close"), 16, QColor(GroupCallStyle::kIcon)));
    m_unpin->setAutoRaise(true);
    pinRow->addWidget(m_unpin);

    m_composerRow = plate(this, QStringLiteral("callComposerRow"));
    auto *composer = new QHBoxLayout(m_composerRow);
    composer->setContentsMargins(GroupCallStyle::kComposerPlatePadding);
    auto *emoji = new QToolButton(m_composerRow);
    emoji->setObjectName(QStringLiteral("callEmoji"));
    emoji->setText(QStringLiteral("🙂"));
    emoji->setFont(ChatStyle::emojiOnlyFont(emoji->font(), GroupCallStyle::kEmojiPixels));
    emoji->setToolTip(QStringLiteral("Смайлик"));
    emoji->setAutoRaise(true);
    composer->addWidget(emoji);
    m_field = new QLineEdit(m_composerRow);
    m_field->setObjectName(QStringLiteral("callComposer"));
    m_field->setPlaceholderText(QStringLiteral("Сообщение группе..."));
    m_field->setStyleSheet(GroupCallStyle::chatFieldSheet());
    composer->addWidget(m_field, 1);
    auto *attach = new QToolButton(m_composerRow);
    attach->setObjectName(QStringLiteral("callAttach"));
    attach->setToolTip(QStringLiteral("Вложения"));
    attach->setIcon(materialIcon(QStringLiteral("attach_file"), 20, QColor(GroupCallStyle::kIcon)));
    attach->setAutoRaise(true);
    composer->addWidget(attach);
    m_send = new QToolButton(m_composerRow);
    m_send->setObjectName(QStringLiteral("callSend"));
    m_send->setToolTip(QStringLiteral("Отправить сообщение"));
    m_send->setIcon(materialIcon(QStringLiteral("send"), 20, QColor(CallStyle::kGold)));
    m_send->setAutoRaise(true);
    composer->addWidget(m_send);
    m_voice = new QToolButton(m_composerRow);
    m_voice->setObjectName(QStringLiteral("callVoice"));
    m_voice->setAutoRaise(true);
    composer->addWidget(m_voice);

    m_emojiStrip = plate(this, QStringLiteral("callEmojiStrip"));
    auto *strip = new QHBoxLayout(m_emojiStrip);
    strip->setContentsMargins(GroupCallStyle::kComposerPlatePadding);
    for (const QString &e : kEmojis) {
        auto *b = new QToolButton(m_emojiStrip);
        b->setObjectName(QStringLiteral("emoji:") + e);
        b->setText(e);
        b->setFont(ChatStyle::emojiOnlyFont(b->font(), GroupCallStyle::kEmojiPixels));
        b->setAutoRaise(true);
        strip->addWidget(b);
        // The emoji is captured by value, since the loop variable is gone by the time of a click.
        connect(b, &QToolButton::clicked, this, [this, e] { m_state->insertEmoji(e); });
    }

    m_placeRequest = new QPushButton(materialIcon(QStringLiteral("video_call"), 18, QColor(VelmoraPalette::kOnAccent)),
                                     QStringLiteral("Запросить место"), this);
    m_placeRequest->setObjectName(QStringLiteral("callPlaceRequest"));
    m_placeRequest->setStyleSheet(GroupCallStyle::placeRequestSheet());

    // The invitation card over everything.
    m_invite = new InviteOverlay(this);

    GroupCallEngine &engine = m_env.engine;
    GroupCallScreenState &state = *m_state;
    // The bar and the invitation card offer the same two choices, so they share these handlers and
    // act alike from either place.
    auto leave = [&engine] { detach(engine.leave()); };
    auto chooseJoin = [&state] { detach(state.chooseJoinMode()); };
    connect(m_chrome, &TopAndBottomChrome::declineRequested, this, leave);
    connect(m_invite, &InviteOverlay::declineRequested, this, leave);
    connect(m_chrome, &TopAndBottomChrome::joinRequested, this, chooseJoin);
    connect(m_invite, &InviteOverlay::joinRequested, this, chooseJoin);
    connect(m_chrome, &TopAndBottomChrome::leaveRequested, this, [&state] { state.leaveAction(); });
    // The call is read at the click, not when the page is built, so the list shows the
    // participants of that moment, or none when the call is gone.
    connect(m_chrome, &TopAndBottomChrome::participantsRequested, this, [&state, &engine] {
        const std::optional<GroupCallState> call = engine.currentCall();
        detach(state.showParticipants(call ? call->participants() : QList<GroupCallMember>()));
    });
    connect(m_chrome, &TopAndBottomChrome::layoutRequested, this, [&state] { detach(state.showLayoutSheet()); });
    connect(m_chrome, &TopAndBottomChrome::moreRequested, this, [&state] { detach(state.showActions()); });
    connect(m_unpin, &QToolButton::clicked, this, [&engine] { engine.pinMessage(std::nullopt); });
    // Focus is given up first: the focus-out event tells the state that the composer is no longer
    // focused before the panel is toggled. The attachment button does the same before its chooser
    // opens.
    connect(emoji, &QToolButton::clicked, this, [this] {
        m_field->clearFocus();
        m_state->toggleEmojiPanel();
    });
    connect(attach, &QToolButton::clicked, this, [this] {
        m_field->clearFocus();
        detach(m_state->showAttachmentChooser());
    });
    connect(m_send, &QToolButton::clicked, this, [&state] { state.sendChatMessage(); });
    connect(m_field, &QLineEdit::returnPressed, this, [&state] { state.sendChatMessage(); });
    // One button for both directions: the state's recording flag at the click decides between
    // finishing and starting.
    connect(m_voice, &QToolButton::clicked, this, [&state] {
        detach(state.recording() ? state.finishVoiceRecording() : state.startVoiceRecording());
    });
    // textEdited fires for the user's edits but not for setText(), so what _render() writes into
    // the field does not come back here. The selection is reported as collapsed at the cursor.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_state->setComposer(m_field->text(), m_field->cursorPosition(), m_field->cursorPosition());
    });
    // Reports cursor moves and selections, so that the state knows where an insertion belongs.
    // selectionStart() is -1 without a selection: a cursor at 4 is sent as 4 and 4, a selection of
    // characters 2 to 5 as 2 and 5. Skipped while rendering, when setText() moves the cursor
    // before the state's own position has been put back.
    connect(m_field, &QLineEdit::cursorPositionChanged, this, [this] {
        if (!m_rendering)
            m_state->setComposer(m_field->text(), m_field->selectionStart() >= 0 ? m_field->selectionStart() : m_field->cursorPosition(),
                                 m_field->selectionStart() >= 0 ? m_field->selectionEnd() : m_field->cursorPosition());
    });
    m_field->installEventFilter(this);
    connect(m_placeRequest, &QPushButton::clicked, this, [&engine] {
        const std::optional<GroupCallState> call = engine.currentCall();
        if (call) {
            detach(engine.requestJoin(engine.trimmedGroupId(), call->name(), call->id(), true));
        }
    });
    // The state is told directly as well, because Qt sends no focus-in event when the field
    // already has the focus or its window is not active.
    connect(m_state.get(), &GroupCallScreenState::composerFocusRequested, this, [this] {
        m_field->setFocus();
        m_state->setComposerFocused(true);
    });
    connect(m_state.get(), &GroupCallScreenState::changed, this, &GroupCallScreen::_render);
    // Lets eventFilter() see key presses whichever widget has the focus. The price is that it sees
    // the events of the whole application, so each branch there checks whom the event is for.
    qApp->installEventFilter(this);
    _render();
}

// The filter comes off before the members are destroyed, so that no application event reaches
// eventFilter() while m_state is going away.
GroupCallScreen::~GroupCallScreen()
{
    qApp->removeEventFilter(this);
}

// Claims the back request in every case; what going back means at this moment is left to the
// state.
bool GroupCallScreen::interceptBackRequest()
{
    m_state->requestBack();
    return true;
}

QList<VideoTile *> GroupCallScreen::tiles() const
{
    return m_stage->tiles();
}

// Brings all widgets in line with the engine and the state. It runs on each `changed` signal, so
// its steps must be cheap to repeat and must not undo what the user is doing, such as typing.
void GroupCallScreen::_render()
{
    m_rendering = true;
    m_state->ensureCallChatHistory();
    GroupCallEngine &engine = m_env.engine;
    const GroupCallPhase phase = engine.phase();
    const bool active = phase == GroupCallPhase::active;
    const std::optional<GroupCallState> call = engine.currentCall();
    const QList<GroupCallMember> participants = call ? call->participants() : QList<GroupCallMember>();

    m_chrome->setInputs(engine.callName(), groupCallStatusLine(phase, participants, groupCallElapsedText(engine.elapsed())), active,
                        engine.controlsVisible(), phase == GroupCallPhase::invited);

    m_composerRow->setVisible(active);
    m_emojiStrip->setVisible(active && m_state->emojiPanelOpen());
    // Written only when the text differs: setText() moves the cursor to the end and drops the undo
    // history, which would disturb typing on every render. Without a stored selection (-1) the
    // cursor goes to the end of the text.
    if (m_field->text() != m_state->composerText()) {
        m_field->setText(m_state->composerText());
        m_field->setCursorPosition(m_state->composerSelectionStart() >= 0 ? m_state->composerSelectionStart()
                                                                          : int(m_field->text().size()));
    }
    m_send->setVisible(!m_state->composerText().trimmed().isEmpty());
    m_voice->setIcon(materialIcon(m_state->recording() ? QStringLiteral("stop") : QStringLiteral("mic"), 20,
                                  m_state->recording() ? QColor(CallStyle::kHangUpRed) : QColor(GroupCallStyle::kIcon)));
    m_voice->setToolTip(plainToolTip(m_state->recording() ? QStringLiteral("Остановить запись") : QStringLiteral("Голосовое сообщение")));

    // The host counts as away while the call awaits him or has a grace end set. Viewers are not
    // offered the place request during that time.
    const bool hostAway = call && (call->awaitingHost() || call->hostGraceUntil());
    m_placeRequest->setVisible(active && engine.isViewer() && !hostAway);
    // Once a request is on its way the button stays visible but is disabled and says so, which
    // prevents sending it twice.
    const bool pending = engine.isJoinPending(engine.trimmedGroupId());
    m_placeRequest->setText(pending ? QStringLiteral("Запрос отправлен") : QStringLiteral("Запросить место"));
    m_placeRequest->setEnabled(!pending);

    // The banner needs an active call as well as a pinned message. A message without text, from
    // "ann" for example, reads "ann: Сообщение".
    const std::optional<QVariantMap> pinnedMessage = call ? call->pinnedMessage() : std::nullopt;
    m_pinned->setVisible(active && pinnedMessage.has_value());
    if (pinnedMessage) {
        const QString text = asText(pinnedMessage->value(QStringLiteral("text"))).trimmed();
        m_pinnedText->setText(asText(pinnedMessage->value(QStringLiteral("from"))).trimmed() + QStringLiteral(": ")
                              + (text.isEmpty() ? QStringLiteral("Сообщение") : text));
    }
    m_unpin->setVisible(engine.canManageBroadcast());

    m_invite->setVisible(phase == GroupCallPhase::invited);
    m_invite->setCallName(engine.callName());
    // The rows must exist before _place(), which takes the height of the chat from them.
    _renderChat();
    _renderStage();
    _place();
    m_rendering = false;
}

// Rebuilds the chat rows from the state's messages. Visibility is set on every call, before the
// early return, since the phase can change while the messages stay the same.
void GroupCallScreen::_renderChat()
{
    const bool active = m_env.engine.phase() == GroupCallPhase::active;
    const QList<QVariantMap> &messages = m_state->callMessages();
    m_overlay->setVisible(active && !messages.isEmpty());
    // The page renders on every tick of the call: the rows are made again only when the messages
    // changed.
    // The words of a row are cut to three lines of the width a row has at this page's width.
    const int overlayWidth = std::max(1, width() - 12 - 72);
    const QMargins padding = GroupCallStyle::kChatRowPadding;
    // The scroll bar's width is taken off whether or not the bar shows, so the text is cut the
    // same way in both cases and the rows need no rebuild when scrolling begins. On an 800 px page
    // the overlay may take 800 - 12 - 72 = 716 px before the row limit applies; the text keeps at
    // least 40 px.
    const int textWidth = std::max(40, std::min(GroupCallStyle::kChatRowMaxWidth, overlayWidth - GroupCallStyle::kChatScrollBarWidth)
                                           - padding.left() - padding.right() - GroupCallStyle::kChatAvatarSize
                                           - GroupCallStyle::kChatRowGap);
    // Both must match: new messages need new rows, and a new text width changes where the lines
    // are cut. On a page wide enough for the row limit, resizing leaves textWidth alone and the
    // rows stay.
    if (messages == m_renderedMessages && textWidth == m_renderedChatWidth)
        return;
    m_renderedMessages = messages;
    m_renderedChatWidth = textWidth;
    QFont bold = font();
    bold.setBold(true);
    QLayout *column = m_overlayColumn->layout();
    // Out of the page at once; deleted later, since a row may be handling an event now.
    dialog_kit::clearLayout(column, dialog_kit::Disposal::later);
    for (const QVariantMap &message : messages) {
        const CallChatRowText text = callChatRowText(message);
        auto *row = plate(m_overlayColumn, QStringLiteral("callChatRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(padding);
        layout->setSpacing(GroupCallStyle::kChatRowGap);
        auto *avatar = new AvatarView(text.sender, m_state->callAvatarFor(text.sender), GroupCallStyle::kChatAvatarSize, row);
        avatar->setObjectName(QStringLiteral("chatAvatar"));
        const QString sender = text.sender;
        // The sender is captured by value because `text` ends with this loop pass. A message
        // without a sender has no card to open.
        connect(avatar, &QToolButton::clicked, this, [this, sender] {
            if (!sender.isEmpty()) {
                detach(m_state->showCallUserCard(sender));
            }
        });
        layout->addWidget(avatar, 0, Qt::AlignTop);
        auto *body = new QLabel(row);
        body->setObjectName(QStringLiteral("chatText"));
        body->setWordWrap(true);
        body->setTextFormat(Qt::RichText);
        // Rich text would take the clicks for links it never has: a tap anywhere on the row
        // reaches the overlay, which opens the group chat.
        body->setTextInteractionFlags(Qt::NoTextInteraction);
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        body->setText(chatRowHtml(sender, text.body, bold, textWidth));
        layout->addWidget(body, 1);
        // Carries the message along with its row, so that eventFilter() can pass it to the pin
        // sheet without looking it up.
        row->setProperty("message", message);
        row->installEventFilter(this);
        column->addWidget(row);
        // A layout leaves hidden widgets out of its size. The row is shown now because _place()
        // measures the column in the same pass.
        row->show();
    }
}

// The size is set before render(), so the stage works with the page's present size.
void GroupCallScreen::_renderStage()
{
    m_stage->setGeometry(rect());
    m_stage->render();
}

void GroupCallScreen::_place()
{
    // Its caption switches between two texts of different length, so the width is taken anew
    // before the button is aligned to the right edge.
    m_placeRequest->adjustSize();
    m_placeRequest->move(width() - GroupCallStyle::kPlaceRequestRight - m_placeRequest->width(), GroupCallStyle::kPlaceRequestTop);
    // The stage fills the page whatever floats over it: the place request is a layer above.
    m_stage->setGeometry(rect());
    m_stage->text()->setGeometry(m_stage->rect());
    m_chrome->place(size());
    // The open strip pushes the chat and the banner up by 111 px. On a 700 px high page the
    // composer spans 640 to 692 and the strip 582 to 630; the chat ends at 630 without the strip
    // and at 519 with it.
    const bool strip = m_emojiStrip->isVisible();
    m_composerRow->setGeometry(12, height() - 8 - 52, width() - 24, 52);
    m_emojiStrip->setGeometry(12, height() - 70 - 48, width() - 24, 48);
    const int overlayBottom = height() - (strip ? 181 : 70);
    // The rows' column is at most a row wide (the scroll bar beside it), so that each row is laid
    // out at the width it is measured at.
    const int overlayWidth = std::min(std::max(1, width() - 12 - 72), GroupCallStyle::kChatRowMaxWidth + GroupCallStyle::kChatScrollBarWidth);
    QLayout *column = m_overlayColumn->layout();
    // Drops the layout's cached sizes; otherwise the height could still be that of the rows from
    // before.
    column->invalidate();
    const auto heightAt = [column](int width) {
        return column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    };
    // The column is sized here, by its rows' heights at its width (less the scroll bar's once
    // it scrolls), not left to the scroll area, which may size it before its rows are measured.
    int columnWidth = std::min(overlayWidth, GroupCallStyle::kChatRowMaxWidth);
    int contentHeight = heightAt(columnWidth);
    if (contentHeight > GroupCallStyle::kChatOverlayMaxHeight) {
        columnWidth = std::min(overlayWidth - GroupCallStyle::kChatScrollBarWidth, GroupCallStyle::kChatRowMaxWidth);
        contentHeight = heightAt(columnWidth);
    }
    // Changing the height changes the scroll range, and the rangeChanged handler then restores the
    // reader's place.
    m_overlayColumn->resize(std::max(1, columnWidth), std::max(1, contentHeight));
    // As high as its rows, at most the column's height; the rest scrolls.
    const int overlayHeight = std::clamp(contentHeight, 1, GroupCallStyle::kChatOverlayMaxHeight);
    m_overlay->setGeometry(12, overlayBottom - overlayHeight, overlayWidth, overlayHeight);
    // The banner's bottom stays 196 px above the chat's bottom in both states: 377 - 181 and 266 -
    // 70.
    const int pinBottom = height() - (strip ? 377 : 266);
    m_pinned->setGeometry(12, pinBottom - 40, std::max(1, width() - 12 - 72), 40);
    m_invite->setGeometry(rect());
    // Stacking is set again on each layout: the stage, which fills the page, stays beneath the
    // floating controls, and the invitation card covers them all.
    m_stage->lower();
    m_invite->raise();
}

// The chat comes first because a new width may cut its texts differently, and _place() comes last
// because it measures the result. The rest of _render() does not depend on the size.
void GroupCallScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _renderChat();
    _renderStage();
    _place();
}

void GroupCallScreen::mouseReleaseEvent(QMouseEvent *event)
{
    // The tap catcher: a tap that no control took brings the controls back.
    if (event->button() == Qt::LeftButton && m_env.engine.phase() == GroupCallPhase::active) {
        event->accept();
        m_env.engine.revealControls();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Fills the whole rect, as WA_OpaquePaintEvent promises.
void GroupCallScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(GroupCallStyle::kPageGround));
}

// Serves the field, the overlay, the chat rows and the application as one filter. Qt asks the
// application's filters first, and returning true there ends delivery, so a consumed event is not
// handled a second time by the filter on the object itself. A false result lets the event go on.
bool GroupCallScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Does not return, since the field needs its focus events too. These events come by way of
    // both the application's filter and the field's own, so the calls here must bear repetition.
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            m_state->setComposerFocused(true);
            m_state->engageChat();
        } else if (event->type() == QEvent::FocusOut) {
            m_state->setComposerFocused(false);
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && (watched == m_overlay || watched == m_overlay->viewport())) {
        const QString groupId = m_env.engine.trimmedGroupId();
        if (!groupId.isEmpty() && m_env.groupChatPage) {
            // The builder, id and name are copied into the request, so building the page does not
            // depend on this page or on a call that may have ended by then.
            const auto build = m_env.groupChatPage;
            const QString name = m_env.engine.callName();
            detach(m_host->pushPage(PageRequest{QStringLiteral("groupChat"), [build, groupId, name] {
                return build(QVariantMap{{QStringLiteral("id"), groupId}, {QStringLiteral("name"), name}});
            }}));
        }
        return true;  // the overlay took the tap
    }
    // Only this page's own rows: the filter also sees the whole application's events.
    if (event->type() == QEvent::ContextMenu && watched->parent() == m_overlayColumn
        && watched->objectName() == QLatin1String("callChatRow")) {
        // A long press (the context menu on the desktop) offers the pin to the host and moderators.
        detach(m_state->showPinSheet(watched->property("message").toMap()));
        return true;
    }
    // Qt delivers a key to the native window object before the widgets; isWidgetType() leaves that
    // first delivery out.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *key = static_cast<QKeyEvent *>(event);
        QWidget *focused = QApplication::focusWidget();
        // Tells whether another text field has the focus, so that its typing is not diverted into
        // the call chat. The text edits are recognised by class name, which includes subclasses.
        const bool otherField = focused && focused != m_field
                                && (qobject_cast<QLineEdit *>(focused) || focused->inherits("QTextEdit")
                                    || focused->inherits("QPlainTextEdit"));
        // Each key reaches the filter once per widget it travels through: take it at its target
        // only, and only in this page's window.
        if (watched == (focused ? static_cast<QObject *>(focused) : static_cast<QObject *>(window()))
            && (!focused || focused->window() == window()) && m_state->handleWindowsTypeToCallChat(key->text(), true, key->isAutoRepeat(),
                                                     key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier),
                                                     otherField))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quelto
