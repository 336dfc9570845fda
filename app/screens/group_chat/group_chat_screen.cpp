/*
 * Builds the widgets of a group conversation and keeps them in step with a GroupChatScreenState.
 * Both constructors end in build(), which creates the widgets, connects them and draws once. After
 * that, input goes from the widgets to the state or its controllers, and the state's changed()
 * leads back to render(), which reads the state afresh and pushes it into the widgets. The
 * composer's text is mirrored in both directions instead, with m_syncingComposer stopping the
 * echo. Popups, sheets and pages run as detached coroutines through the host. A state the screen
 * made itself is opened on the first show and disposed in the destructor; a caller's state is left
 * to the caller.
 */
#include "screens/group_chat/group_chat_screen.h"
#include "services/language/app_language.h"
#include "screens/group_chat/group_chat_policy.h"
#include "base/detach.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/conversation/chat_composer.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/list_scroll_wait.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/state_message_rows.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_call_widgets.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/conversation/inline_video_state.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "screens/group_chat/group_membership_screens.h"
#include "services/connection/socket_service.h"
#include "theme/group_chat_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/widget_screen_host.h"
#include "widgets/plain_text.h"

namespace quelto {

// The state's view of the list: offsets from the top, built rows and animations.
class GroupChatScreen::ListViewport final : public GroupMessageViewport {
public:
    explicit ListViewport(MessageListView *list) : m_list(list) {}

    bool hasPosition() const override { return listHasRows(m_list); }
    double offset() const override { return m_list ? m_list->offset() : 0.0; }
    double maxOffset() const override
    {
        if (!m_list)
            return 0.0;
        // Brings the layout up to date before asking for the limit, so that a jump to the bottom
        // right after rows changed does not aim at the old height.
        m_list->ensureLayout();
        return m_list->maxOffset();
    }
    bool isRowBuilt(const QString &messageId) const override { return listRowBuilt(m_list, messageId); }
    void jumpTo(double offset) override
    {
        if (m_list) {
            // A running animation has to stop first, or its next step would move the list away
            // from the offset set here.
            m_list->stopAnimation();
            m_list->setOffset(offset);
        }
    }
    QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) override
    {
        return animateList(m_list, offset, duration);
    }
    QCoro::Task<void> reveal(const QString &messageId, double alignment, std::chrono::milliseconds duration) override
    {
        return revealListRow(m_list, messageId, alignment, duration);
    }

private:
    // Becomes null when the list widget is destroyed, which is why the methods here test it or
    // pass it on to helpers that take the list.
    QPointer<MessageListView> m_list;
};

namespace {

QWidget *emptyState(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("group-empty"));
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = new QLabel(page);
    icon->setTextFormat(Qt::PlainText);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(materialIcon(QStringLiteral("groups"), 64, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(64, 64));
    auto *heading = new QLabel(QStringLiteral("Сообщений пока нет"), page);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(
        GroupChatStyle::textSheet(VelmoraPalette::kOnSurface, GroupChatStyle::kEmptyHeadingPixels, GroupChatStyle::kBold));
    auto *line = new QLabel(QStringLiteral("Напишите первое сообщение в группу"), page);
    line->setTextFormat(Qt::PlainText);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(GroupChatStyle::textSheet(VelmoraPalette::kSecondaryText, GroupChatStyle::kEmptyLinePixels));
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(line);
    column->addStretch();
    return page;
}

QWidget *loadingState(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("group-loading"));
    auto *column = new QVBoxLayout(page);
    auto *bar = new QProgressBar(page);
    // A range of 0 to 0 puts QProgressBar in its busy mode, since the length of the wait is
    // unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(GroupChatStyle::kLoadingBarWidth, GroupChatStyle::kLoadingBarHeight);
    column->addStretch();
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch();
    return page;
}

}  // namespace

// The initialisers depend on the declaration order in the class: the host is made first because
// the state takes a reference to it, and m_state and m_host then point into the owned objects.
// Destruction runs the other way round, so the state goes before the host it refers to. Moving
// these members in the header would break both.
GroupChatScreen::GroupChatScreen(const QVariantMap &group, GroupChatEnvironment environment, bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_ownHost(std::make_unique<WidgetScreenHost>(this)),
      m_ownState(std::make_unique<GroupChatScreenState>(group, environment, *m_ownHost)), m_state(m_ownState.get()),
      m_host(m_ownHost.get()), m_asPage(asPage)
{
    build();
}

// Leaves m_ownHost and m_ownState null, and showEvent() and the destructor test the latter to
// decide whether open() and dispose() are theirs to call. The destructor still uses the state, so
// both the state and the host must outlive the screen.
GroupChatScreen::GroupChatScreen(GroupChatScreenState &state, GroupChatEnvironment environment, ScreenHost &host,
                                 bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_state(&state), m_host(&host), m_asPage(asPage)
{
    build();
}

// The state may live longer than the screen, so it first loses its pointer to m_viewport, which is
// about to be destroyed. Then its signals to this object are cut and the row adapter goes, both
// before dispose(), so that a changed() emitted while closing does not run render() on a screen
// half torn down.
GroupChatScreen::~GroupChatScreen()
{
    m_state->setViewport(nullptr);
    disconnect(m_state, nullptr, this, nullptr);
    m_rows.reset();
    if (m_ownState)
        m_ownState->dispose();
}

void GroupChatScreen::build()
{
    setObjectName(QStringLiteral("group-chat"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(GroupChatStyle::groundSheet(objectName(), VelmoraPalette::kBackground));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new GroupChatHeader(this);
    m_header->setShowBack(m_asPage);
    column->addWidget(m_header);
    m_searchBar = new GroupSearchBar(this);
    m_searchBar->setVisible(false);
    column->addWidget(m_searchBar);
    m_banner = new GroupCallBanner(this);
    m_banner->setVisible(false);
    column->addWidget(m_banner);
    m_pinned = new GroupPinnedStrip(this);
    column->addWidget(m_pinned);

    m_listArea = new QStackedWidget(this);
    // The order of insertion fixes the page numbers that render() and listAreaMode() use: 0 is
    // loading, 1 is empty and the list, added further down, is 2.
    m_listArea->addWidget(loadingState(m_listArea));
    m_listArea->addWidget(emptyState(m_listArea));
    m_model = new MessageListModel(this);
    m_list = new MessageListView(m_listArea);
    m_list->setObjectName(QStringLiteral("group-message-list"));
    // A guarded pointer, because the painter is handed to the list, and the list, being a child
    // widget, is destroyed only after the members, m_ownState among them. The painter's callbacks
    // therefore check the state and fall back to an empty result.
    QPointer<GroupChatScreenState> state = m_state;
    m_painter = std::make_shared<GroupBubblePainter>([state](const QVariantMap &record, const QTimeZone &zone) {
        return state ? state->formatDate(group::messageDateTime(record, zone)) : QString();
    });
    m_list->setRowPainter(m_painter);
    connect(&m_painter->pictures(), &PictureCache::decoded, m_list->viewport(), qOverload<>(&QWidget::update));
    AppLanguageService *language = &m_env.language;
    m_painter->setRefusedPictureText([language] { return language->text(QStringLiteral("photoTooLarge")); });
    m_rows = std::make_unique<StateMessageRows<GroupChatScreenState>>(*m_state, *m_model, MessageRowSource::Order::oldestFirst,
                                                                      &group::messageIdOf);
    m_list->setModel(m_model);
    m_listArea->addWidget(m_list);
    column->addWidget(m_listArea, 1);

    m_composer = new ChatComposer(this);
    m_composer->setTrailingButtonsExternal(true);
    m_composer->field()->setPlaceholderText(QStringLiteral("Сообщение..."));
    m_composer->attachButton()->setToolTip(QStringLiteral("Вложение"));
    m_composer->emojiButton()->setToolTip(QStringLiteral("Эмодзи"));
    column->addWidget(m_composer);

    m_miniWindow = new GroupCallMiniWindow(this);
    m_miniWindow->setVisible(false);
    m_maintenance = new GroupMaintenancePage(m_asPage, this);
    m_maintenance->setVisible(false);

    m_viewport = std::make_unique<ListViewport>(m_list);
    // The state keeps this as a plain pointer that it does not own; the destructor takes it back.
    m_state->setViewport(m_viewport.get());

    connect(m_header, &GroupChatHeader::backRequested, this, [this] {
        if (m_asPage)
            m_host->closeScreen();
    });
    connect(m_header, &GroupChatHeader::membersRequested, this, &GroupChatScreen::showMembers);
    connect(m_header, &GroupChatHeader::addMembersRequested, this, &GroupChatScreen::openAddMembers);
    connect(m_header, &GroupChatHeader::searchToggled, this, [this] {
        // Reopening searches for whatever text the field still holds, so the query and the visible
        // text start out equal.
        if (m_state->search().isOpen())
            m_state->search().close();
        else
            m_state->search().open(m_searchBar->field()->text());
    });
    connect(m_searchBar, &GroupSearchBar::textChanged, &m_state->search(), &GroupSearch::setQuery);
    connect(m_searchBar, &GroupSearchBar::previousRequested, this, [this] {
        detach(m_state->search().next(false));
    });
    connect(m_searchBar, &GroupSearchBar::nextRequested, this, [this] {
        detach(m_state->search().next(true));
    });
    connect(m_searchBar, &GroupSearchBar::closeRequested, &m_state->search(), &GroupSearch::close);
    connect(&m_state->search(), &GroupSearch::fieldCleared, this, [this] {
        // Signals of the field are blocked while it is emptied, so the clearing the search asked
        // for does not come back to it as a newly typed query.
        const QSignalBlocker quiet(m_searchBar->field());
        m_searchBar->field()->clear();
        m_searchBar->field()->clearFocus();
    });
    connect(&m_state->search(), &GroupSearch::focusRequested, this, [this] {
        if (m_searchBar->isVisible())
            m_searchBar->field()->setFocus(Qt::OtherFocusReason);
    });
    connect(m_pinned, &GroupPinnedStrip::jumpRequested, this, [this](const QVariantMap &message) {
        detach(m_state->pins().jumpToMessage(message));
    });
    connect(m_pinned, &GroupPinnedStrip::unpinRequested, this, [this](const QVariantMap &message) {
        m_state->pins().togglePinnedMessage(message);
    });

    connect(m_list, &MessageListView::offsetChanged, m_state, [this] { m_state->handleHistoryScroll(); });
    connect(m_list, &MessageListView::reactionClicked, m_state,
            [this](const QVariantMap &message, const QString &emoji) { m_state->actions().sendReaction(message, emoji); });
    connect(m_list, &MessageListView::longPressed, this, &GroupChatScreen::messageLongPressed);
    connect(m_list, &MessageListView::contextMenuRequested, this, &GroupChatScreen::messageMenuRequested);
    connect(m_list, &MessageListView::doubleClicked, this, [this](const QVariantMap &record) {
        // The reply is already pending in the state when replyRequested goes out, so a listener
        // can read it from there.
        m_state->startReply(record);
        Q_EMIT replyRequested(record);
    });
    wireComposer();
    m_painter->setPlayingVoice([state] { return state ? state->voice().playingId() : std::optional<QString>(); });
    connect(m_list, &MessageListView::actionTriggered, m_state, [this](BubbleAction action, const QVariantMap &record) {
        if (action == BubbleAction::saveMedia) {
            detach(m_state->attachments().saveAttachment(record));
            return;
        }
        if (action != BubbleAction::openMedia)
            return;
        // Only pictures and voice notes are opened from here. A video is played by the
        // mediaClicked handler below, so opening media of another type does nothing at this point.
        const QString type = group::groupMessageType(record);
        if (type == QLatin1String("image")) {
            detach(m_state->media().openPicture(record));
        } else if (type == QLatin1String("voice")) {
            detach(m_state->voice().togglePlayback(record));
        }
    });
    // Videos play inside their bubbles.
    m_painter->setInlineVideos([state](const QVariantMap &record) { return state ? state->media().inlineVideo(record) : nullptr; });
    connect(m_state, &GroupChatScreenState::mediaRepaintRequested, m_list->viewport(), qOverload<>(&QWidget::update));
    // A repaint is enough for a new video frame, but a body of another size changes the height of
    // its row, so this goes through the model as a changed row.
    connect(m_state, &GroupChatScreenState::mediaResized, m_model,
            [this](const QString &id) { m_model->rowLookChanged(m_model->rowOfId(id)); });
    // Shared by press and drag, so the position follows the pointer from the first touch of the
    // seek bar. Other parts are ignored, and so is a video that has no inline state or no player
    // yet.
    const auto seekVideo = [this](const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &size) {
        if (part != MediaPart::videoSeek)
            return;
        if (InlineVideoState *video = m_state->media().inlineVideo(record); video && video->player())
            inline_video::seek(*video->player(), size, GroupBubblePainter::videoLook(), point);
    };
    connect(m_list, &MessageListView::mediaPressed, this, seekVideo);
    connect(m_list, &MessageListView::mediaDragged, this, seekVideo);
    connect(m_list, &MessageListView::mediaClicked, this, [this](const QVariantMap &record, MediaPart part) {
        if (part == MediaPart::videoDownload) {
            detach(m_state->attachments().saveAttachment(record));
        } else if (part == MediaPart::videoSurface || part == MediaPart::videoPlay) {
            if (InlineVideoState *video = m_state->media().inlineVideo(record))
                video->toggle();
        }
    });
    // The same gesture is also re-emitted above as messageLongPressed. Qt calls direct connections
    // in the order they were made, so outside listeners hear of it before the state's actions
    // start. The context menu below is connected twice in the same way.
    connect(m_list, &MessageListView::longPressed, m_state, [this](const QVariantMap &record) {
        detach(m_state->showMessageActions(record));
    });
    connect(m_list, &MessageListView::contextMenuRequested, m_state, [this](const QVariantMap &record, const QPoint &) {
        detach(m_state->showMessageActions(record));
    });
    connect(m_header, &GroupChatHeader::audioCallRequested, m_state, [this] {
        detach(m_state->callDoor().startCall(false));
    });
    connect(m_header, &GroupChatHeader::videoCallRequested, m_state, [this] {
        detach(m_state->callDoor().showOptions());
    });
    connect(m_banner, &GroupCallBanner::tapped, &m_state->callDoor(), &GroupChatCallDoor::tapBanner);
    connect(m_miniWindow, &GroupCallMiniWindow::dragged, this, [this](const QPointF &delta) {
        m_state->callDoor().dragMiniWindow(delta, QSizeF(size()));
    });
    connect(m_miniWindow, &GroupCallMiniWindow::tapped, m_state, [this] {
        detach(m_env.calls.showCallPage());
    });
    connect(m_maintenance, &GroupMaintenancePage::backRequested, this, [this] {
        if (m_asPage)
            m_host->closeScreen();
    });
    // A tick touches only the countdown, without a full render() each time.
    connect(&m_state->callDoor(), &GroupChatCallDoor::countdownTicked, this, [this] {
        m_maintenance->setCountdown(m_state->callDoor().maintenanceCountdown());
    });
    // Must exist before the first render(), which cancels it. While the state handles a frame,
    // changed() only requests a turn, so twenty frames handled in one turn of the event loop draw
    // once. Any other change is drawn at once, and the widgets are up to date when the emitting
    // call returns.
    m_renderTurn = new OncePerTurn([this] { render(); }, this);
    connect(m_state, &GroupChatScreenState::changed, this, [this] {
        if (m_state->isHandlingFrame())
            m_renderTurn->request();
        else
            render();
    });
    render();
}

QString GroupChatScreen::listAreaMode() const
{
    switch (m_listArea->currentIndex()) {
    case 0:
        return QStringLiteral("loading");
    case 1:
        return QStringLiteral("empty");
    default:
        return QStringLiteral("list");
    }
}

// Copies the whole visible state into the widgets, so it can be called at any time and any number
// of times. It finishes with placeOverlays(), which depends on the visibility set here.
void GroupChatScreen::render()
{
    // Drawing now covers everything a waiting turn would have drawn, so that turn is dropped.
    m_renderTurn->cancel();
    GroupChatScreenState &s = *m_state;
    const QString me = s.me();
    // The context is set on the first render, while its text callback is still empty, and
    // afterwards only when the signed-in user changes. The callback returns the key it is given,
    // without a lookup.
    if (me != m_list->bubbleContext().currentUser || !m_list->bubbleContext().text) {
        BubbleContext context;
        context.currentUser = me;
        context.font = font();
        context.text = [](const QString &key) { return key; };
        context.look = GroupChatPolicy::bubbleLook();
        m_list->setBubbleContext(context);
    }
    m_header->setTitle(s.groupName());
    m_header->setSubtitle(s.subtitleText(), !s.typingUsers().isEmpty());
    m_header->setSearchOpen(s.search().isOpen());
    m_header->setCanAddMembers(s.canAddMembers());
    m_searchBar->setVisible(s.search().isOpen());
    m_searchBar->setCounter(s.search().counterText(), !s.search().matchIds().isEmpty());
    m_pinned->setPinned(s.pins().pinnedMessages());
    m_list->setHighlightedMessageId(s.pins().highlightedMessageId().value_or(QString()));
    // The voice button of the playing message shows stop.
    m_list->viewport()->update();
    // Loading wins over the number of messages: page 0 shows while loading even if some are there,
    // page 1 once loading ended with none, and page 2 otherwise.
    m_listArea->setCurrentIndex(s.loading() ? 0 : s.messages().isEmpty() ? 1 : 2);
    m_composer->setReplyTarget(s.replyToMessage(), me);
    m_header->setCallButtonsShown(s.callDoor().buttonsShown());

    // The main button: a ring while sending, stop while recording, send with text, else the
    // microphone.
    const GroupMainButton role = s.mainButton();
    const bool sending = role == GroupMainButton::sending;
    m_composer->setSendingMedia(sending);
    // The two conditions are exact opposites, so one of the buttons is shown and never both. With
    // text typed during a recording, hasText() and isRecording() are both true: send is hidden and
    // the record button stays, because it is the one that stops the recording.
    m_composer->sendButton()->setVisible(s.hasText() && !s.voice().isRecording());
    m_composer->recordButton()->setVisible(!s.hasText() || s.voice().isRecording());
    m_composer->sendButton()->setEnabled(!sending);
    m_composer->recordButton()->setEnabled(!sending);
    m_composer->sendButton()->setToolTip(plainToolTip(s.mainButtonTooltip()));
    m_composer->recordButton()->setToolTip(plainToolTip(s.mainButtonTooltip()));
    m_composer->showRecordStop(s.voice().isRecording());

    m_banner->setVisible(s.callDoor().hasBanner());
    if (s.callDoor().hasBanner())
        m_banner->setContent(s.callDoor().bannerText(), s.callDoor().bannerPending());
    const bool inCall = s.callDoor().isInCall();
    m_miniWindow->setVisible(inCall);
    if (inCall) {
        const std::optional<GroupChatCallVideo> video = s.callDoor().miniWindowVideo();
        m_miniWindow->setVideo(video ? video->renderer : nullptr, video ? video->avatar : std::nullopt);
    } else {
        // Outside a call the hidden window is given no renderer, so it does not hold on to the one
        // from the last call.
        m_miniWindow->setVideo(nullptr);
    }
    const bool gate = s.callDoor().isMaintenance();
    m_maintenance->setVisible(gate);
    if (gate)
        m_maintenance->setCountdown(s.callDoor().maintenanceCountdown());
    placeOverlays();
}

// These two widgets are in no layout, so their place has to be worked out again after each render
// and resize. The inset must be set before miniWindowPlace() is asked.
void GroupChatScreen::placeOverlays()
{
    m_maintenance->setGeometry(rect());
    if (m_maintenance->isVisible())
        m_maintenance->raise();
    // The header's buttons stay within reach: the mini window keeps below the header.
    m_state->callDoor().setMiniWindowTopInset(m_header->isVisible() ? m_header->geometry().bottom() + 1 : 0);
    const QPointF place = m_state->callDoor().miniWindowPlace(QSizeF(size()));
    m_miniWindow->move(place.toPoint());
    // The maintenance page has to stay on top, so the mini window is not raised while that page
    // shows.
    if (m_miniWindow->isVisible() && !m_maintenance->isVisible())
        m_miniWindow->raise();
}

void GroupChatScreen::wireComposer()
{
    ComposerTextEdit *field = m_composer->field();
    connect(m_composer, &ChatComposer::sendRequested, m_state, [this] { m_state->sendMessage(); });
    connect(m_composer, &ChatComposer::recordRequested, m_state, [this] { m_state->pressMainButton(); });
    connect(m_composer, &ChatComposer::attachRequested, m_state, [this] {
        detach(m_state->attachments().showAttachmentMenu());
    });
    connect(m_composer, &ChatComposer::cancelReplyRequested, m_state, &GroupChatScreenState::cancelReply);
    connect(m_composer, &ChatComposer::emojiToggleRequested, this, [this] {
        PopupMenuRequest menu;
        for (const QString &emoji : group::composerEmoji())
            menu.items.append(PopupMenuItem{.value = emoji, .label = emoji});
        menu.globalPosition = m_composer->emojiButton()->mapToGlobal(QPoint(0, 0));
        menu.emojiLabels = true;
        QPointer<GroupChatScreenState> state = m_state;
        // The lambda captures nothing and takes the state as a parameter, because parameters are
        // copied into the coroutine frame while captures would die with the lambda when this
        // handler returns. The page may close while the popup is open, so the state is checked
        // again after the wait; a popup closed without a choice inserts nothing.
        auto choosing = [](QPointer<GroupChatScreenState> state, QCoro::Task<std::optional<QString>> chosen) -> QCoro::Task<void> {
            const std::optional<QString> emoji = co_await std::move(chosen);
            if (state && emoji)
                state->insertEmoji(*emoji);
        };
        detach(choosing(state, m_host->popupMenu(std::move(menu))));
    });
    connect(field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_syncingComposer)
            return;
        ComposerTextEdit *f = m_composer->field();
        const QString text = f->toPlainText();
        // With the flag up, the controller's textChanged and selectionChanged do not write back
        // into the field being edited. It is lowered before handleGroupTextChanged(), so a change
        // made to the controller there does reach the field.
        m_syncingComposer = true;
        m_state->messageController().setText(text);
        m_state->messageController().setSelection(f->textCursor().selectionStart(), f->textCursor().selectionEnd());
        m_syncingComposer = false;
        m_state->handleGroupTextChanged(text);
    });
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (m_syncingComposer)
            return;
        const QTextCursor cursor = m_composer->field()->textCursor();
        // During an edit the cursor can move before textChanged is reported. If the field holds
        // "abc" with the caret at 3 while the controller still has "ab", position 3 would lie
        // outside its text, so the move is skipped and the textChanged handler passes on text and
        // selection together.
        if (m_composer->field()->toPlainText() == m_state->messageController().text())
            m_state->messageController().setSelection(cursor.selectionStart(), cursor.selectionEnd());
    });
    connect(&m_state->messageController(), &ChatComposerController::textChanged, this, &GroupChatScreen::syncComposerFromController);
    connect(&m_state->messageController(), &ChatComposerController::selectionChanged, this,
            &GroupChatScreen::syncComposerFromController);
    connect(m_state, &GroupChatScreenState::composerFocusRequested, this, [this] {
        ComposerTextEdit *f = m_composer->field();
        if (f->isVisible() && f->isEnabled())
            f->setFocus(Qt::OtherFocusReason);
    });
}

// Writes the controller's text and selection into the field, for changes that did not start there,
// such as an inserted emoji. The flag keeps the field's own signals from sending them back.
void GroupChatScreen::syncComposerFromController()
{
    if (m_syncingComposer)
        return;
    ComposerTextEdit *field = m_composer->field();
    const ChatComposerController &controller = m_state->messageController();
    m_syncingComposer = true;
    // The text is replaced only when it differs, because setPlainText() also clears the undo
    // history and moves the caret.
    if (field->toPlainText() != controller.text())
        field->setPlainText(controller.text());
    const int length = int(controller.text().size());
    QTextCursor cursor = field->textCursor();
    // A negative end means there is no selection, and the caret goes to the end of the text.
    // Otherwise both ends are limited to the text: with "hey" and a selection from 1 to 5, the
    // anchor is at 1 and the caret at 3. Lengths and cursor positions both count UTF-16 units, so
    // an emoji may take two or more.
    if (controller.selectionStart() >= 0 && controller.selectionEnd() >= 0) {
        cursor.setPosition(std::clamp(controller.selectionStart(), 0, length));
        cursor.setPosition(std::clamp(controller.selectionEnd(), 0, length), QTextCursor::KeepAnchor);
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    field->setTextCursor(cursor);
    m_syncingComposer = false;
}

void GroupChatScreen::showMembers()
{
    const QString name = m_state->groupName();
    const QStringList members = m_state->members();
    const QString creator = group::groupCreatorOf(m_state->group());
    SheetRequest sheet;
    sheet.name = QStringLiteral("groupMembers");
    // Captures copies, so the sheet shows the name and members as they were when it was requested,
    // and building it does not need the screen.
    sheet.build = [name, members, creator](QWidget *parent, const CloseWith &) {
        return buildGroupMembersSheet(parent, name, members, creator);
    };
    detach(m_host->showSheet(std::move(sheet)));
}

void GroupChatScreen::openAddMembers()
{
    const QVariantMap group = m_state->group();
    SocketService *socket = &m_env.socket;
    PageRequest page{QStringLiteral("groupAddMembers"), [group, socket] { return new GroupAddMembersScreen(group, *socket); }};
    QPointer<GroupChatScreen> self(this);
    QPointer<GroupChatScreenState> state = m_state;
    // Built like the emoji coroutine, without captures and with a guarded state. Only a result
    // that is a map is adopted as the new group; a page closed without one leaves the group as it
    // was.
    auto waiting = [](QPointer<GroupChatScreenState> state, QCoro::Task<QVariant> result) -> QCoro::Task<void> {
        const QVariant value = co_await std::move(result);
        if (state && value.typeId() == QMetaType::QVariantMap)
            state->adoptGroup(value.toMap());
    };
    detach(waiting(state, m_host->pushPage(std::move(page))));
}

void GroupChatScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget reappears, but the opening steps belong to the
    // first one. The flag is set before open(), so a show event caused by opening cannot start it
    // again.
    if (!m_opened) {
        m_opened = true;
        if (m_ownState)
            m_ownState->open();
    }
}

void GroupChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_header->setTitle(m_state->groupName());
    placeOverlays();
}

}  // namespace quelto
