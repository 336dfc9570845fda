#include "screens/group_chat/group_chat_screen.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/conversation/chat_composer.h"
#include "screens/conversation/list_scroll_wait.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/state_message_rows.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "screens/group_chat/group_membership_screens.h"
#include "services/connection/socket_service.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/widget_screen_host.h"

namespace quelto {

// The state's view of the list: offsets from the top, built rows and animations.
class GroupChatScreen::ListViewport final : public GroupMessageViewport {
public:
    explicit ListViewport(MessageListView *list) : m_list(list) {}

    bool hasPosition() const override { return m_list && m_list->model() && m_list->model()->rowCount() > 0; }
    double offset() const override { return m_list ? m_list->offset() : 0.0; }
    double maxOffset() const override
    {
        if (!m_list)
            return 0.0;
        m_list->ensureLayout();
        return m_list->maxOffset();
    }
    bool isRowBuilt(const QString &messageId) const override
    {
        if (!m_list)
            return false;
        m_list->ensureLayout();
        return m_list->isRowBuilt(messageId);
    }
    void jumpTo(double offset) override
    {
        if (m_list) {
            m_list->stopAnimation();
            m_list->setOffset(offset);
        }
    }
    QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) override
    {
        QPointer<MessageListView> list = m_list;
        if (!list)
            co_return;
        list->animateToOffset(offset, int(duration.count()));
        co_await waitForListScroll(list, duration);
    }
    QCoro::Task<void> reveal(const QString &messageId, double alignment, std::chrono::milliseconds duration) override
    {
        QPointer<MessageListView> list = m_list;
        if (!list)
            co_return;
        list->ensureLayout();
        if (list->revealRow(messageId, alignment, int(duration.count())))
            co_await waitForListScroll(list, duration);
    }

private:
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
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(materialIcon(QStringLiteral("groups"), 64, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(64, 64));
    auto *heading = new QLabel(QStringLiteral("Сообщений пока нет"), page);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 700;").arg(VelmoraPalette::css(VelmoraPalette::kOnSurface)));
    auto *line = new QLabel(QStringLiteral("Напишите первое сообщение в группу"), page);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText)));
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
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 4);
    column->addStretch();
    column->addWidget(bar, 0, Qt::AlignCenter);
    column->addStretch();
    return page;
}

}  // namespace

GroupChatScreen::GroupChatScreen(const QVariantMap &group, GroupChatEnvironment environment, bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_ownHost(std::make_unique<WidgetScreenHost>(this)),
      m_ownState(std::make_unique<GroupChatScreenState>(group, environment, *m_ownHost)), m_state(m_ownState.get()),
      m_host(m_ownHost.get()), m_asPage(asPage)
{
    build();
}

GroupChatScreen::GroupChatScreen(GroupChatScreenState &state, GroupChatEnvironment environment, ScreenHost &host,
                                 bool asPage, QWidget *parent)
    : QWidget(parent), m_env(environment), m_state(&state), m_host(&host), m_asPage(asPage)
{
    build();
}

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
    setStyleSheet(QStringLiteral("#group-chat { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kBackground)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new GroupChatHeader(this);
    m_header->setShowBack(m_asPage);
    column->addWidget(m_header);
    m_searchBar = new GroupSearchBar(this);
    m_searchBar->setVisible(false);
    column->addWidget(m_searchBar);
    m_pinned = new GroupPinnedStrip(this);
    column->addWidget(m_pinned);

    m_listArea = new QStackedWidget(this);
    m_listArea->addWidget(loadingState(m_listArea));
    m_listArea->addWidget(emptyState(m_listArea));
    m_model = new MessageListModel(this);
    m_list = new MessageListView(m_listArea);
    m_list->setObjectName(QStringLiteral("group-message-list"));
    QPointer<GroupChatScreenState> state = m_state;
    m_painter = std::make_shared<GroupBubblePainter>([state](const QVariantMap &record) {
        return state ? state->_formatDate(state->_messageDateTime(record)) : QString();
    });
    m_list->setRowPainter(m_painter);
    m_rows = std::make_unique<StateMessageRows<GroupChatScreenState>>(*m_state, *m_model, MessageRowSource::Order::oldestFirst,
                                                                      &group::messageIdOf);
    m_list->setModel(m_model);
    m_listArea->addWidget(m_list);
    column->addWidget(m_listArea, 1);

    m_composer = new ChatComposer(this);
    m_composer->attachButton()->setVisible(false);
    m_composer->recordButton()->setVisible(false);
    column->addWidget(m_composer);

    m_viewport = std::make_unique<ListViewport>(m_list);
    m_state->setViewport(m_viewport.get());

    connect(m_header, &GroupChatHeader::backRequested, this, [this] {
        if (m_asPage)
            m_host->closeScreen();
    });
    connect(m_header, &GroupChatHeader::membersRequested, this, &GroupChatScreen::showMembers);
    connect(m_header, &GroupChatHeader::addMembersRequested, this, &GroupChatScreen::openAddMembers);
    connect(m_header, &GroupChatHeader::searchToggled, this, [this] {
        if (m_state->searchOpen())
            m_state->_closeSearch();
        else
            m_state->_openSearch(m_searchBar->field()->text());
    });
    connect(m_searchBar, &GroupSearchBar::textChanged, m_state, &GroupChatScreenState::_onSearchChanged);
    connect(m_searchBar, &GroupSearchBar::previousRequested, this, [this] {
        [[maybe_unused]] QCoro::Task<void> moving = m_state->_nextSearchMatch(false);
    });
    connect(m_searchBar, &GroupSearchBar::nextRequested, this, [this] {
        [[maybe_unused]] QCoro::Task<void> moving = m_state->_nextSearchMatch(true);
    });
    connect(m_searchBar, &GroupSearchBar::closeRequested, m_state, &GroupChatScreenState::_closeSearch);
    connect(m_state, &GroupChatScreenState::searchFieldCleared, this, [this] {
        const QSignalBlocker quiet(m_searchBar->field());
        m_searchBar->field()->clear();
        m_searchBar->field()->clearFocus();
    });
    connect(m_state, &GroupChatScreenState::searchFocusRequested, this, [this] {
        if (m_searchBar->isVisible())
            m_searchBar->field()->setFocus(Qt::OtherFocusReason);
    });
    connect(m_pinned, &GroupPinnedStrip::jumpRequested, this, [this](const QVariantMap &message) {
        [[maybe_unused]] QCoro::Task<void> jumping = m_state->_jumpToMessage(message);
    });
    connect(m_pinned, &GroupPinnedStrip::unpinRequested, this, [this](const QVariantMap &message) {
        [[maybe_unused]] QCoro::Task<void> toggling = m_state->_togglePinnedMessage(message);
    });

    connect(m_list, &MessageListView::offsetChanged, m_state, [this] { m_state->_handleHistoryScroll(); });
    connect(m_list, &MessageListView::reactionClicked, m_state, &GroupChatScreenState::_sendReaction);
    connect(m_list, &MessageListView::longPressed, this, &GroupChatScreen::messageLongPressed);
    connect(m_list, &MessageListView::contextMenuRequested, this, &GroupChatScreen::messageMenuRequested);
    connect(m_list, &MessageListView::doubleClicked, this, [this](const QVariantMap &record) {
        m_state->setReplyToMessage(record);
        Q_EMIT replyRequested(record);
    });
    connect(m_composer, &ChatComposer::sendRequested, this, [this] {
        const QString text = m_composer->field()->toPlainText();
        if (text.trimmed().isEmpty() || m_state->sending())
            return;
        m_state->_sendMessage(text);
        if (m_state->sending())
            m_composer->setText(QString());
    });
    connect(m_composer, &ChatComposer::cancelReplyRequested, m_state, [this] { m_state->setReplyToMessage(std::nullopt); });
    connect(m_state, &GroupChatScreenState::changed, this, &GroupChatScreen::render);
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

void GroupChatScreen::render()
{
    GroupChatScreenState &s = *m_state;
    const QString me = s.me();
    if (me != m_list->bubbleContext().currentUser || !m_list->bubbleContext().text) {
        BubbleContext context;
        context.currentUser = me;
        context.font = font();
        context.text = [](const QString &key) { return key; };
        m_list->setBubbleContext(context);
    }
    m_header->setTitle(s._groupName());
    m_header->setSubtitle(s.subtitleText(), !s.typingUsers().isEmpty());
    m_header->setSearchOpen(s.searchOpen());
    m_header->setCanAddMembers(s.canAddMembers());
    m_searchBar->setVisible(s.searchOpen());
    m_searchBar->setCounter(s.searchCounterText(), !s.searchMatchIds().isEmpty());
    m_pinned->setPinned(s._pinnedMessages());
    m_list->setHighlightedMessageId(s.highlightedMessageId().value_or(QString()));
    m_listArea->setCurrentIndex(s.loading() ? 0 : s.messages().isEmpty() ? 1 : 2);
    m_composer->setReplyTarget(s.replyToMessage(), me);
    m_composer->sendButton()->setEnabled(!s.sending());
}

void GroupChatScreen::showMembers()
{
    const QString name = m_state->_groupName();
    const QStringList members = m_state->_members();
    const QString creator = group::groupCreatorOf(m_state->group());
    SheetRequest sheet;
    sheet.name = QStringLiteral("groupMembers");
    sheet.build = [name, members, creator](QWidget *parent, const CloseWith &) {
        return buildGroupMembersSheet(parent, name, members, creator);
    };
    [[maybe_unused]] QCoro::Task<QVariant> shown = m_host->showSheet(std::move(sheet));
}

void GroupChatScreen::openAddMembers()
{
    const QVariantMap group = m_state->group();
    SocketService *socket = &m_env.socket;
    PageRequest page{QStringLiteral("groupAddMembers"), [group, socket] { return new GroupAddMembersScreen(group, *socket); }};
    QPointer<GroupChatScreen> self(this);
    QPointer<GroupChatScreenState> state = m_state;
    auto waiting = [](QPointer<GroupChatScreenState> state, QCoro::Task<QVariant> result) -> QCoro::Task<void> {
        const QVariant value = co_await std::move(result);
        if (state && value.typeId() == QMetaType::QVariantMap)
            state->adoptGroup(value.toMap());
    };
    [[maybe_unused]] QCoro::Task<void> adopting = waiting(state, m_host->pushPage(std::move(page)));
}

void GroupChatScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        if (m_ownState)
            m_ownState->open();
    }
}

void GroupChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_header->setTitle(m_state->_groupName());
}

}  // namespace quelto
