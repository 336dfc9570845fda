/*
 * Binds the widgets of a one-to-one conversation to a state object and keeps the two in step. User
 * input travels from widget signals to the state's operations; the state answers with a change
 * signal, and a render pass copies its current values back into header, banners, list and
 * composer. Composer text flows both ways, so one shared flag marks a copy in progress and stops
 * it from echoing back. Construction has to place the viewport, media and render scheduler before
 * the first render, and destruction has to detach the state before the members go. While the
 * screen is shown, a filter on the application lets keys typed elsewhere in the window reach the
 * composer.
 */
#include "screens/chat/chat_screen.h"
#include "base/detach.h"

#include "services/pulse/pulse_service.h"

#include <QAbstractSpinBox>
#include <QFileInfo>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTimer>
#include <QVariantAnimation>

#include <qcoro/qcorosignal.h>

#include "base/clock.h"
#include "base/values.h"
#include "screens/conversation/chat_composer.h"
#include "screens/chat/blocked_banner.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/pinned_message_banner.h"
#include "screens/chat/private_chat_media.h"
#include "screens/chat/private_chat_rows.h"
#include "screens/chat/private_image_viewer.h"
#include "screens/chat/private_video_page.h"
#include "screens/conversation/list_scroll_wait.h"
#include "screens/conversation/picture_cache.h"
#include "services/media/media_cache_service.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/chat/reaction_burst.h"
#include "screens/chat/shield_banner.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "screens/conversation/voice_recording_bar.h"
#include "services/language/app_language.h"
#include "services/connection/message_record.h"
#include "ui/completion.h"
#include "ui/widget_screen_host.h"
#include "widgets/composer_emoji_panel.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

// The viewer's picture, from its local file or its embedded bytes, decoded on a worker within the
// pictures' limits (at most PictureLimits::kViewerSide on the long side) and shown when done.
void decodeViewerImage(ZoomableImage *viewer, const QVariantMap &record)
{
    // A local file wins over the bytes embedded in the record. A path whose file no longer exists
    // counts as no path, so the embedded bytes are used then.
    const QString path = trimmed(record.value(MessageKey::localMediaPath));
    QByteArray bytes;
    const bool fromFile = !path.isEmpty() && QFileInfo::exists(path);
    if (!fromFile)
        bytes = MediaCacheService::decodeBase64(asText(record.value(MessageKey::mediaData))).value_or(QByteArray());
    // Just one source is filled in: the path with empty bytes, or an empty path with the decoded
    // bytes. Bytes that cannot be decoded arrive here as an empty array.
    decodePictureLater(viewer, fromFile ? path : QString(), bytes, QSize(), PictureFit::fit,
                       [viewer](DecodedPicture decoded) { viewer->setImage(std::move(decoded.image)); });
}

}  // namespace

// The state's view of the list: its offset, extents, built rows and animations.
class ChatScreen::ListViewport final : public ChatMessageViewport {
public:
    explicit ListViewport(MessageListView *list) : m_list(list) {}

    bool hasPosition() const override { return listHasRows(m_list); }
    double offset() const override { return m_list ? m_list->offset() : 0.0; }
    double minScrollExtent() const override { return 0.0; }
    double maxScrollExtent() const override
    {
        // A list that is already gone reports an extent of 0.0 instead of being dereferenced;
        // offset() and viewportExtent() do the same.
        if (!m_list)
            return 0.0;
        // Row changes the model still holds back are applied before measuring. Otherwise a scroll
        // to the end right after a new message would aim at the old end.
        if (m_list->model())
            m_list->model()->applyPendingChanges();
        return m_list->maxOffset();
    }
    double viewportExtent() const override { return m_list ? m_list->viewportExtent() : 0.0; }
    bool isRowBuilt(const QString &messageId) const override { return listRowBuilt(m_list, messageId); }
    QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) override
    {
        return animateList(m_list, offset, duration);
    }
    QCoro::Task<void> revealCentred(const QString &messageId, std::chrono::milliseconds duration) override
    {
        // 0.5 is the alignment that puts the row in the middle of the viewport.
        return revealListRow(m_list, messageId, 0.5, duration);
    }

private:
    // Not owned. The pointer turns null by itself when the list is destroyed, which is what the
    // checks above rely on.
    QPointer<MessageListView> m_list;
};

// Owns both host and state. The state is built with a reference to the host, so m_ownHost has to
// stay declared before m_ownState: members are initialised in that order and destroyed in reverse,
// which keeps the host alive for as long as the state.
ChatScreen::ChatScreen(const QString &peer, ChatEnvironment environment, bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_ownHost(std::make_unique<WidgetScreenHost>(this)),
      m_ownState(std::make_unique<ChatScreenState>(peer, environment, *m_ownHost)), m_state(m_ownState.get()),
      m_host(m_ownHost.get()), m_asPage(asPage)
{
    build();
}

// m_ownHost and m_ownState stay null here, and showEvent() and the destructor test for that before
// opening or disposing of a state. The caller's state and host have to outlive the screen, since
// the destructor still calls into the state.
ChatScreen::ChatScreen(ChatScreenState &state, ChatEnvironment environment, ScreenHost &host, bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_state(&state), m_host(&host), m_asPage(asPage)
{
    build();
}

ChatScreen::~ChatScreen()
{
    // A screen deleted while shown has not been through hideEvent(), so its filter is still on the
    // application.
    if (m_filtering)
        qApp->removeEventFilter(this);
    // The state keeps a plain pointer to m_viewport, which is freed with the members after this
    // body. It has to be cleared first.
    m_state->setViewport(nullptr);
    // The state may outlive the widgets (tests): it must not call back into them.
    disconnect(m_state, nullptr, this, nullptr);
    // Disposing comes after the disconnect, so a change the state reports while it shuts down no
    // longer starts a render in a half-destroyed screen.
    if (m_ownState)
        m_ownState->dispose();
}

// Runs once from either constructor, with m_state and m_host already set. It creates the widgets,
// connects them to the state, and ends by filling them from the state, so nothing waits for a
// first change signal.
void ChatScreen::build()
{
    setObjectName(QStringLiteral("private-chat"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new ChatScreenView(this);
    layout->addWidget(m_view);
    m_viewport = std::make_unique<ListViewport>(m_view->list());
    m_state->setViewport(m_viewport.get());

    ChatHeader *header = m_view->header();
    header->setShowBack(m_asPage);
    connect(header, &ChatHeader::backRequested, this, &ChatScreen::handleBack);
    // The header's two call buttons raise the screen's own signal, with false for audio and true
    // for video. The state listens to that same signal, so outside listeners and the state act on
    // one emission.
    connect(header, &ChatHeader::audioCallRequested, this, [this] { Q_EMIT callRequested(false); });
    connect(header, &ChatHeader::videoCallRequested, this, [this] { Q_EMIT callRequested(true); });
    connect(this, &ChatScreen::callRequested, m_state, &ChatScreenState::startPrivateCall);
    connect(header, &ChatHeader::pulseRequested, m_state, [this] { detach(m_state->showPulseSheet()); });
    // The service is optional. Without it the header's pulse mark is not updated from here.
    if (PulseService *pulses = m_env.pulses) {
        // The bolt turns gold while a pulse with this peer runs.
        const auto showPulse = [this, pulses] {
            // The peer's name is read from the state at each call instead of being captured when
            // the connection is made.
            m_view->header()->setPulseActive(pulses->activeFor(m_state->username()).has_value());
        };
        connect(pulses, &PulseService::changed, this, showPulse);
        // changed() reports only what happens after the connection, so a pulse that is already
        // running has to be picked up by hand.
        showPulse();
    }
    connect(header, &ChatHeader::moreRequested, this, [this] {
        QToolButton *more = m_view->header()->moreButton();
        // The menu is anchored at the button's lower left corner. For a button 32 pixels high
        // whose top left is at (500, 40) on the screen, the point (0, 32) maps to (500, 72).
        detach(m_state->showHeaderMenu(more->mapToGlobal(QPoint(0, more->height()))));
        Q_EMIT overflowMenuRequested();
    });

    connect(header, &ChatHeader::avatarHoverChanged, m_state,
            [this](bool hovered) { m_state->indicators().setAvatarHovered(hovered); });

    // Above the pinned messages: the blocked notice, then the shield's warning.
    m_blockedBanner = new BlockedBanner(m_view);
    // Hidden until a render pass finds the contact blocked. The shield banner below starts the
    // same way and waits for a finding.
    m_blockedBanner->setVisible(false);
    m_view->bannerSlot()->addWidget(m_blockedBanner);
    connect(m_blockedBanner, &BlockedBanner::editRequested, m_state,
            [this] { detach(m_state->security().openTrustActions(m_state->security().manageAssessment())); });
    m_shieldBanner = new ShieldBanner(m_view);
    m_shieldBanner->setVisible(false);
    m_view->bannerSlot()->addWidget(m_shieldBanner);
    connect(m_shieldBanner, &ShieldBanner::checkRequested, m_state, [this] {
        // The finding is looked up at the moment of the click, not captured when the banner was
        // filled. If it has gone in the meantime, the click does nothing.
        if (const std::optional<ShieldFinding> finding = m_state->security().shownShieldFinding())
            detach(m_state->security().openTrustActions(finding->assessment));
    });
    connect(m_shieldBanner, &ShieldBanner::dismissRequested, m_state, [this] {
        // The dismissal is stored under the finding's key, so it is tied to that one message and
        // is not a general switch for the banner.
        if (const std::optional<ShieldFinding> finding = m_state->security().shownShieldFinding())
            m_state->security().setDismissedShieldMessageId(finding->key);
    });

    m_pinnedBanner = new PinnedMessageBanner(m_view);
    m_view->bannerSlot()->addWidget(m_pinnedBanner);
    connect(m_pinnedBanner, &PinnedMessageBanner::jumpRequested, m_state,
            [this](const QVariantMap &record) { detach(m_state->pins().jumpToMessage(record)); });
    connect(m_pinnedBanner, &PinnedMessageBanner::unpinRequested, m_state,
            [this](const QVariantMap &record) { m_state->pins().togglePinnedMessage(record); });

    MessageListView *list = m_view->list();
    connect(list, &MessageListView::offsetChanged, m_state, &ChatScreenState::handleMessageScroll);
    connect(list, &MessageListView::hoverEntered, m_state,
            [this](const QString &id) { m_state->indicators().setHoveredMessageId(id); });
    connect(list, &MessageListView::hoverLeft, m_state,
            [this](const QString &id) { m_state->indicators().clearHoveredMessageId(id); });
    connect(list, &MessageListView::actionTriggered, this, &ChatScreen::onMessageAction);
    connect(list, &MessageListView::reactionClicked, m_state,
            [this](const QVariantMap &record, const QString &emoji) { m_state->actions().sendReaction(record, emoji); });
    connect(list, &MessageListView::doubleClicked, m_state, &ChatScreenState::startReply);
    // A right click opens the menu at the pointer, a long press the centred action menu.
    connect(list, &MessageListView::contextMenuRequested, this, [this](const QVariantMap &record, const QPoint &globalPos) {
        detach(m_state->menus().showDesktopMessageContextMenu(record, globalPos));
        Q_EMIT messageMenuRequested(record, globalPos);
    });
    connect(list, &MessageListView::longPressed, this, [this](const QVariantMap &record) {
        detach(m_state->menus().showMessageActionMenu(record));
        // The long press signal carries no position, so the pointer's current place is reported
        // instead.
        Q_EMIT messageMenuRequested(record, QCursor::pos());
    });
    connect(list, &MessageListView::callRowClicked, this, [this](const QVariantMap &record) {
        Q_EMIT messageActionRequested(BubbleAction::callBack, record);
    });

    ScrollToLatestButton *button = m_view->scrollToLatest();
    connect(button, &ScrollToLatestButton::clicked, m_state, &ChatScreenState::scrollToLatestMessage);
    connect(button, &ScrollToLatestButton::hoverChanged, m_state,
            [this](bool hovered) { m_state->indicators().setScrollToLatestHovered(hovered); });

    ChatComposer *composer = m_view->composer();
    connect(composer, &ChatComposer::sendRequested, m_state, &ChatScreenState::sendMessage);
    connect(composer, &ChatComposer::cancelReplyRequested, m_state, &ChatScreenState::cancelReply);
    connect(composer, &ChatComposer::emojiToggleRequested, this, [this] {
        const bool open = !m_state->showComposerEmoji();
        // The field gives up focus when the panel opens. Escape closes the panel in eventFilter()
        // only while the field is without focus, so leaving the focus there would disable that
        // path.
        if (open)
            m_view->composer()->field()->clearFocus();
        m_state->setShowComposerEmoji(open);
    });
    connect(composer, &ChatComposer::fieldTapped, this, [this] {
        if (m_state->showComposerEmoji())
            m_state->setShowComposerEmoji(false);
    });
    // Signals run their connections in the order they were made: the screen's own attachRequested
    // goes out first, then the state is asked for its menu. The record button below is wired in
    // the same order.
    connect(composer, &ChatComposer::attachRequested, this, &ChatScreen::attachRequested);
    connect(composer, &ChatComposer::attachRequested, m_state, [this] { detach(m_state->attachments().showAttachmentMenu()); });
    connect(composer, &ChatComposer::recordRequested, this, &ChatScreen::voiceRecordRequested);
    connect(composer, &ChatComposer::recordRequested, m_state, [this] { detach(m_state->voice().toggleRecording()); });
    connect(composer, &ChatComposer::recordLongPressed, m_state, [this] { m_state->voice().startFromLongPress(); });
    // The flag tells finishRecording() whether to send: false from the cancel button, true from
    // the send button.
    connect(composer, &ChatComposer::recordingCancelRequested, m_state, [this] { detach(m_state->voice().finishRecording(false)); });
    connect(composer, &ChatComposer::recordingSendRequested, m_state, [this] { detach(m_state->voice().finishRecording(true)); });

    // Media bodies in the bubbles, and the full-screen views they open.
    m_media = std::make_shared<PrivateChatMedia>(*m_state);
    connect(list, &MessageListView::mediaPressed, this,
            [this](const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &size) {
                m_media->pressed(record, part, point, size);
            });
    // A drag goes to the same pressed() as the initial press, with the point it has reached, so
    // the media sees a drag as a run of presses. A click carries neither point nor size.
    connect(list, &MessageListView::mediaDragged, this,
            [this](const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &size) {
                m_media->pressed(record, part, point, size);
            });
    connect(list, &MessageListView::mediaClicked, this,
            [this](const QVariantMap &record, MediaPart part) { m_media->clicked(record, part); });
    connect(m_state, &ChatScreenState::mediaRepaintRequested, list->viewport(), qOverload<>(&QWidget::update));
    connect(m_media.get(), &PrivateChatMedia::repaintRequested, list->viewport(), qOverload<>(&QWidget::update));
    MediaPages pages;
    // The page builders below are handed to the state, which may outlive this screen. With the
    // guarded pointer, a builder run after that makes a page with empty button texts, and its
    // close request does nothing.
    QPointer<ChatScreen> screen(this);
    pages.imageViewer = [screen](QVariantMap record, std::function<void()> onDownload) {
        PageRequest page;
        page.build = [screen, record, onDownload]() -> QWidget * {
            const QString download = screen ? screen->m_state->chatText(QStringLiteral("download")) : QString();
            const QString close = screen ? screen->m_state->chatText(QStringLiteral("close")) : QString();
            // The viewer is created with an empty image so that the page can appear at once;
            // decodeViewerImage() supplies the picture when the worker is done.
            auto *viewer = new PrivateImageViewer(QImage(), onDownload, download, close);
            decodeViewerImage(viewer, record);
            QObject::connect(viewer, &PrivateImageViewer::closeRequested, viewer, [screen] {
                if (screen)
                    screen->m_host->closePage(QStringLiteral("private_image"));
            });
            return viewer;
        };
        return page;
    };
    pages.videoPage = [screen](std::shared_ptr<VideoSession> session, QString title, std::function<void()> onDownload) {
        PageRequest page;
        // The captured shared pointer keeps the video session alive from the request until the
        // page is built, and for as long as the request itself is kept.
        page.build = [screen, session, title, onDownload]() -> QWidget * {
            const QString download = screen ? screen->m_state->chatText(QStringLiteral("download")) : QString();
            auto *view = new PrivateVideoPage(session, title, onDownload, download);
            QObject::connect(view, &PrivateVideoPage::closeRequested, view, [screen] {
                if (screen)
                    screen->m_host->closePage(QStringLiteral("private_video"));
            });
            return view;
        };
        return page;
    };
    m_state->media().setPages(std::move(pages));
    ComposerTextEdit *field = composer->field();
    connect(field, &QPlainTextEdit::textChanged, this, &ChatScreen::onFieldEdited);
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // syncComposerFromController() moves the cursor itself. Without this check, those moves
        // would be written back to the controller halfway through the copy.
        if (m_syncingComposer)
            return;
        ComposerTextEdit *f = m_view->composer()->field();
        const QTextCursor cursor = f->textCursor();
        // During an edit the cursor moves before the text change is reported: the edit handler
        // writes both then.
        if (composerCaretPlaced(f) && f->toPlainText() == m_state->composerController().text())
            m_state->composerController().setSelection(cursor.selectionStart(), cursor.selectionEnd());
    });
    connect(&m_state->composerController(), &ChatComposerController::textChanged, this, &ChatScreen::syncComposerFromController);
    connect(&m_state->composerController(), &ChatComposerController::selectionChanged, this, [this] {
        // A selection is applied alone only while both sides hold the same text. If they differ,
        // its positions belong to text the field does not have yet, and the textChanged connection
        // above brings over both together.
        if (m_view->composer()->field()->toPlainText() == m_state->composerController().text())
            syncComposerFromController();
    });
    connect(m_view, &ChatScreenView::emojiCloseRequested, m_state, [this] { m_state->setShowComposerEmoji(false); });

    // Has to exist before the render() that ends this method, because render() cancels it without
    // a null check.
    m_renderTurn = new OncePerTurn([this] { render(); }, this);
    connect(m_state, &ChatScreenState::changed, this, [this] {
        // Changes made while the state handles a frame are gathered: five of them lead to one
        // render later in the turn. Outside a frame the render runs directly, so the widgets are
        // up to date when the signal returns.
        if (m_state->isHandlingFrame())
            m_renderTurn->request();
        else
            render();
    });
    // Each row change of the state reaches the model as that one row; the state's changed()
    // that follows renders the rest.
    m_view->model()->setDayContext(dayContext());
    m_rows = std::make_unique<PrivateChatRows>(*m_state, *m_view->model());
    connect(m_state, &ChatScreenState::composerFocusRequested, this, [this] {
        ComposerTextEdit *f = m_view->composer()->field();
        // A request that comes while the field is hidden or disabled is dropped, not kept for
        // later.
        if (f->isVisible() && f->isEnabled())
            f->setFocus(Qt::OtherFocusReason);
    });
    connect(m_state, &ChatScreenState::reactionBurstRequested, this, [this](const QString &emoji) {
        ReactionBurstOverlay::show(window(), emoji);
    });

    syncComposerFromController();
    render();
}

MessageDayContext ChatScreen::dayContext() const
{
    MessageDayContext day;
    // The current time is moved to the context's zone before the date is taken, because the day
    // can differ between zones. For example, 23:30 UTC on 4 May is 01:30 on 5 May in a zone two
    // hours ahead, so today is then 5 May.
    day.today = m_env.clock.nowLocal().toTimeZone(day.zone).date();
    day.todayText = m_state->chatText(QStringLiteral("today"));
    day.yesterdayText = m_state->chatText(QStringLiteral("yesterday"));
    day.locale = m_env.language.locale().value_or(QLocale());
    return day;
}

// Copies the state's present values into the widgets without tracking what changed, so it can run
// at any time after build() has set things up, and running it twice does no harm beyond the work.
void ChatScreen::render()
{
    // This pass draws whatever a pending turn would have drawn, so the pending one is dropped to
    // avoid a second pass for the same changes.
    m_renderTurn->cancel();
    ChatScreenState &s = *m_state;
    const QString me = s.me();
    // The bubble context is replaced only when the user or the message colour differs, or when it
    // has no text function yet, which is the case on the first pass. Other renders leave the
    // list's context alone.
    if (me != m_contextUser || !m_view->list()->bubbleContext().text
        || m_view->list()->bubbleContext().messageText != s.peer().messageTextColor()) {
        m_contextUser = me;
        BubbleContext context;
        context.currentUser = me;
        context.font = font();
        // The list keeps this function and may outlive the state. Once the state is gone, the
        // function returns the key itself in place of a text.
        QPointer<ChatScreenState> state = m_state;
        context.text = [state](const QString &key) { return state ? state->chatText(key) : key; };
        context.callTitle = callLogTitle;
        context.callStatus = callLogStatus;
        context.messageText = s.peer().messageTextColor();
        context.media = m_media;
        m_view->list()->setBubbleContext(context);
    }
    // Set again on each pass, so that "today" and "yesterday" move on after midnight and follow
    // the current language.
    m_view->model()->setDayContext(dayContext());

    ChatHeader *header = m_view->header();
    header->setPeer(s.username());
    header->setAvatarText(s.peer().contactAvatar().value_or(QString()));
    const MessageDayContext day = dayContext();
    // While the contact's presence is unknown the line stays empty, rather than claiming that the
    // contact is offline.
    const QString presence = !s.peer().contactPresenceKnown()
        ? QString()
        : formatContactStatus(s.peer().contactOnline(), s.peer().contactLastSeen(), day.today, day.zone,
                              [&s](const QString &key, const QList<std::pair<QString, QString>> &params) {
                                  return s.chatText(key, params);
                              });
    header->setStatus(s.peer().contactTyping(), s.peer().contactOnline(), presence);
    header->setTrusted(s.security().contactTrusted());
    header->setAvatarHovered(s.indicators().avatarHovered());
    m_blockedBanner->setVisible(s.security().contactBlocked());
    if (s.security().contactBlocked())
        m_blockedBanner->setTexts(s.chatText(QStringLiteral("blockedBanner")), s.chatText(QStringLiteral("edit")));
    const std::optional<ShieldFinding> finding = s.security().shownShieldFinding();
    // The fixed texts are set when a finding with another key appears; the warning and the
    // visibility are updated on each pass. m_shieldKey is emptied when there is no finding, so the
    // same finding coming back sets its texts again.
    if (finding && finding->key != m_shieldKey)
        m_shieldBanner->setTexts({.title = s.chatText(QStringLiteral("shieldCheckMessage")),
                                  .onDevice = s.chatText(QStringLiteral("analysisOnDevice")),
                                  .checkContact = s.chatText(QStringLiteral("checkContact")),
                                  .hide = s.chatText(QStringLiteral("hideWarning"))});
    m_shieldKey = finding ? finding->key : QString();
    if (finding)
        m_shieldBanner->setWarning(finding->assessment.message);
    m_shieldBanner->setVisible(finding.has_value());
    s.setLayoutWidth(width());
    m_pinnedBanner->setMessages(s.pins().pinnedMessages(), s.chatText(QStringLiteral("message")), s.chatText(QStringLiteral("unpin")));

    ChatComposer *composer = m_view->composer();
    composer->setReplyTarget(s.replyingTo(), me);
    composer->setSendingMedia(s.isSendingMedia());
    composer->setRecording(s.voice().isRecording(), s.voice().recordingDuration());
    composer->setContactTyping(s.peer().contactTyping(), s.username());

    MessageListView *list = m_view->list();
    // An empty id stands for no hovered row, and likewise for no highlighted row in the next call.
    list->setHoveredMessageId(s.indicators().hoveredMessageId().value_or(QString()));
    list->setHighlightedMessageId(s.pins().highlightedMessageId().value_or(QString()));
    // The voice players follow the state's position, rate and playing message.
    list->viewport()->update();

    ScrollToLatestButton *button = m_view->scrollToLatest();
    button->setUnseenCount(s.indicators().unseenIncomingCount());
    // An empty conversation has nothing to scroll to, so the button stays hidden there even if the
    // indicators ask for it.
    button->setShown(s.indicators().showScrollToLatest() && !s.messages().isEmpty());
    button->setToolTip(plainToolTip(s.indicators().scrollToLatestTooltip()));

    // Recording hides the panel without clearing the state's flag, so a panel that was open comes
    // back when the recording ends.
    m_view->setEmojiPanelShown(s.showComposerEmoji() && !s.voice().isRecording());
    m_view->setBackground(s.peer().backgroundPath(), s.peer().backgroundOpacity());
}

// Copies text and selection from the controller to the field. onFieldEdited() does the reverse
// under the same flag, so whichever copy starts first makes the other return at once.
void ChatScreen::syncComposerFromController()
{
    if (m_syncingComposer)
        return;
    ComposerTextEdit *field = m_view->composer()->field();
    const ChatComposerController &controller = m_state->composerController();
    m_syncingComposer = true;
    // The text is replaced only when it differs, because setPlainText() clears the undo history
    // and moves the cursor even if the text is the same.
    if (field->toPlainText() != controller.text())
        field->setPlainText(controller.text());
    const int length = int(controller.text().size());
    const int start = controller.selectionStart();
    const int end = controller.selectionEnd();
    QTextCursor cursor = field->textCursor();
    // Both ends are limited to the text, since a selection may be older than a shortened text.
    // With "hello", start 2 and end 9, the anchor goes to 2 and the caret to 5, which selects
    // "llo". The first setPosition() sets the anchor, and KeepAnchor lets the second one extend
    // from it.
    if (start >= 0 && end >= 0) {
        cursor.setPosition(std::clamp(start, 0, length));
        cursor.setPosition(std::clamp(end, 0, length), QTextCursor::KeepAnchor);
        field->setTextCursor(cursor);
        setComposerCaretPlaced(field);
    } else if (cursor.position() != length) {
        // A negative start or end means the controller has no selection. The caret then goes
        // behind the text, since setPlainText() leaves it at the beginning, and it is not marked
        // as placed.
        cursor.movePosition(QTextCursor::End);
        field->setTextCursor(cursor);
    }
    m_syncingComposer = false;
}

// Takes the user's edit from the field into the controller, text first and then selection, because
// the new positions are valid only for the new text.
void ChatScreen::onFieldEdited()
{
    if (m_syncingComposer)
        return;
    ComposerTextEdit *field = m_view->composer()->field();
    const QString text = field->toPlainText();
    m_syncingComposer = true;
    ChatComposerController &controller = m_state->composerController();
    controller.setText(text);
    const QTextCursor cursor = field->textCursor();
    controller.setSelection(cursor.selectionStart(), cursor.selectionEnd());
    m_syncingComposer = false;
    // Called after the flag is cleared, so if the state changes the controller's text in response,
    // that change still reaches the field.
    m_state->handleTextChanged(text);
}

// Cases that return are dealt with here. Those that break also reach outside listeners through
// messageActionRequested: a call back is both started by the state and reported, while opening and
// saving media are just reported.
void ChatScreen::onMessageAction(BubbleAction action, const QVariantMap &record)
{
    switch (action) {
    case BubbleAction::reply:
        m_state->startReply(record);
        return;
    case BubbleAction::heart:
        m_state->actions().sendReaction(record, QStringLiteral("❤️"));
        return;
    case BubbleAction::copy:
        m_host->setClipboardText(asText(record.value(MessageKey::text)));
        return;
    case BubbleAction::callBack:
        m_state->callBack(record);
        break;
    case BubbleAction::forward:
    case BubbleAction::forwardMedia:
        detach(m_state->forwarding().forwardMessage(record));
        return;
    case BubbleAction::edit:
        detach(m_state->forwarding().editMessage(record));
        return;
    case BubbleAction::openMedia:
    case BubbleAction::saveMedia:
        break;
    }
    Q_EMIT messageActionRequested(action, record);
}

// True means the request was used up by closing the panel. On false the caller goes on with its
// own back action.
bool ChatScreen::interceptBackRequest()
{
    if (!m_state->showComposerEmoji())
        return false;
    m_state->setShowComposerEmoji(false);
    return true;
}

bool ChatScreen::handleBack()
{
    if (m_state->showComposerEmoji()) {
        m_state->setShowComposerEmoji(false);
        return true;
    }
    // Only a page can be closed. Inside the pane there is nothing to leave, so the result is true
    // there, meaning that the screen stays.
    if (m_asPage)
        m_host->closeScreen();
    return !m_asPage;
}

void ChatScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events can come many times in the life of the screen. m_filtering pairs each
    // installation with one removal, while m_opened below limits opening and the first focus to
    // the first show.
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    if (!m_opened) {
        m_opened = true;
        // A state passed in from outside is opened by its owner.
        if (m_ownState)
            m_ownState->open();
        // The zero timer puts the focus off until the event loop runs again, after this show event
        // is done. With the screen as its context, the call is dropped if the screen is deleted
        // first.
        QTimer::singleShot(0, this, [this] { m_view->composer()->field()->setFocus(Qt::OtherFocusReason); });
    }
}

void ChatScreen::hideEvent(QHideEvent *event)
{
    // A hidden screen has to let go of the application's keys, or typing in another screen would
    // still pass through its filter.
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    QWidget::hideEvent(event);
}

// Receives the application's events while the screen is shown. Returning true swallows a key; the
// other paths hand it on unchanged. After the checks, a key either closes the emoji panel or is
// described to the state, which decides whether it belongs in the composer.
bool ChatScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !isVisible())
        return QWidget::eventFilter(watched, event);
    // The application also filters events for objects that are not widgets, such as native window
    // objects. The cast gives null for those, and they are passed on.
    auto *target = qobject_cast<QWidget *>(watched);
    // Only keys meant for this window, once (the application sees each event per receiver).
    if (!target || target->window() != window() || (target != QApplication::focusWidget() && target != window()))
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    ComposerTextEdit *field = m_view->composer()->field();
    if (key->key() == Qt::Key_Escape && m_state->showComposerEmoji() && !field->hasFocus()) {
        m_state->setShowComposerEmoji(false);
        return true;
    }
    QWidget *focus = QApplication::focusWidget();
    // Tells the state that another input is being typed in, so that its keys can be left alone.
    // Read-only fields do not count, and the composer's own field is left out because
    // composerHasFocus reports it.
    const bool editable = focus && focus != field
        && ((qobject_cast<QLineEdit *>(focus) && !static_cast<QLineEdit *>(focus)->isReadOnly())
            || (qobject_cast<QPlainTextEdit *>(focus) && !static_cast<QPlainTextEdit *>(focus)->isReadOnly())
            || (qobject_cast<QTextEdit *>(focus) && !static_cast<QTextEdit *>(focus)->isReadOnly())
            || qobject_cast<QAbstractSpinBox *>(focus));
    ChatKeyPress press;
    press.text = key->text();
    press.isRepeat = key->isAutoRepeat();
    press.control = key->modifiers() & Qt::ControlModifier;
    press.alt = key->modifiers() & Qt::AltModifier;
    press.meta = key->modifiers() & Qt::MetaModifier;
    press.composerHasFocus = field->hasFocus();
    press.editableTextHasFocus = editable;
    if (!m_state->handleWindowsTypeToPrivateChat(press))
        return QWidget::eventFilter(watched, event);
    // Marked as placed before the focus moves, so cursor movements from now on are written back to
    // the controller. Returning true then keeps the key from also reaching the widget that had the
    // focus.
    setComposerCaretPlaced(field);
    field->setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace quelto
