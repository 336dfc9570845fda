/*
 * Builds the screen's fixed widgets once, then keeps them in step with the list state by redrawing
 * from it. Clicks go to the state, its change signal comes back to scheduleRender, and the changes
 * of one turn of the event loop share one render. Conversation and section pages are built on
 * demand instead and replaced when their key or section number changes. Pulse changes take a
 * lighter path that touches just the badges. The state must exist before the widgets are built,
 * and must know the layout width before wide or narrow is chosen.
 */
#include "screens/chat_list/chat_list_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "base/values.h"
#include "base/detach.h"
#include "screens/chat_list/calls_pane.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/pulse_dock.h"
#include "services/pulse/pulse_service.h"
#include "screens/chat_list/chat_list_tile.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "theme/chat_list_style.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "theme/velmora_palette.h"
#include "ui/named_page.h"
#include "widgets/velmora_brand.h"
#include "widgets/plain_text.h"

namespace quelto {
namespace {


using ChatStyle::kBroadPaneWidth;
using ChatStyle::kBroadWindow;
using ChatStyle::kNarrowPaneWidth;

// The icons of the sections: chats, calls, settings.
const QString kSectionIcons[] = {QStringLiteral("chat_bubble"), QStringLiteral("call"), QStringLiteral("settings")};

// Makes a bare button owned by `parent`. The caller sets its size, icon and click handler, and
// places it in a layout.
QPushButton *sectionButton(const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

ChatListScreen::ChatListScreen(ChatListEnvironment environment, ChatListScreenState::Timings timings, QWidget *parent)
    : QWidget(parent), m_host(this)
{
    setObjectName(QStringLiteral("chatListScreen"));
    // The environment is moved into the state here, so later code reads it through
    // m_state->environment(). The state is also given m_host, which is declared before it in the
    // class and so is constructed earlier and destroyed later.
    m_state = std::make_unique<ChatListScreenState>(std::move(environment), m_host, timings);
    // Needs m_state, because the list pane is constructed with a reference to it.
    build();
    connect(m_state.get(), &ChatListScreenState::changed, this, &ChatListScreen::scheduleRender);
    connect(&m_state->environment().socket, &SocketService::connectionPhaseChanged, this,
            &ChatListScreen::scheduleRender);
    // The pulse badges follow the pulse service.
    if (PulseService *pulses = m_state->pulseService())
        connect(pulses, &PulseService::changed, this, &ChatListScreen::schedulePulseRender);
    m_state->setLayoutWidth(width());
    m_wide = m_state->isWide();
    m_state->start();
    // Draws at once, so the screen has its content before it is first shown. This also clears
    // m_renderScheduled, so a redraw queued while the state was starting finds nothing left to do.
    renderNow();
}

// Child widgets are otherwise destroyed by ~QWidget, which runs after the members, m_state
// included, are gone. The two pages built on demand are deleted here by hand while the state is
// still alive. Either pointer may be null, and deleting null does nothing.
ChatListScreen::~ChatListScreen()
{
    // The conversation in the right pane goes first: it may still talk to the list's services.
    delete m_paneContent.data();
    delete m_sectionPage.data();
}

// The screen is returned without a parent, so the caller has to give it one or delete it.
ChatListScreen *ChatListScreen::standard(const SignInEnvironment &signIn)
{
    return new ChatListScreen(ChatListEnvironment::standard(signIn));
}

// Creates both the wide and the narrow furniture; render() later decides which of it is visible.
// Texts and section icons are left empty here, because render() fills them in.
void ChatListScreen::build()
{
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The rail of the wide layout.
    m_rail = new QWidget(this);
    m_rail->setObjectName(QStringLiteral("chatListRail"));
    m_rail->setFixedWidth(ChatStyle::kRailWidth);
    m_rail->setAttribute(Qt::WA_StyledBackground);
    m_rail->setStyleSheet(ChatListStyle::rail());
    auto *rail = new QVBoxLayout(m_rail);
    rail->setContentsMargins(12, 22, 12, 20);
    rail->setSpacing(10);
    rail->addWidget(new VelmoraBrand(true, m_rail), 0, Qt::AlignHCenter);
    // The layout adds its own spacing of 10 to this, so the gap under the brand is 24 + 10 = 34.
    rail->addSpacing(34 - 10);
    for (int i = 0; i < 3; ++i) {
        QPushButton *button = sectionButton(QStringLiteral("nav-") + QString::number(i), m_rail);
        button->setFixedSize(ChatStyle::kRailButtonSize, ChatStyle::kRailButtonSize);
        button->setIconSize(QSize(ChatStyle::kRailIconSize, ChatStyle::kRailIconSize));
        connect(button, &QPushButton::clicked, this, [this, i] { m_state->selectSection(i); });
        // A button's place in this list is its section number, which renderSectionButtons relies
        // on.
        m_railButtons.append(button);
        // The stretch goes in before the last button, pushing settings to the bottom of the rail
        // while the first two stay under the brand.
        if (i == 2)
            rail->addStretch(1);
        rail->addWidget(button, 0, Qt::AlignHCenter);
    }
    root->addWidget(m_rail);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The chats section: list pane, divider, conversation pane.
    m_chatsSection = new QWidget(this);
    m_chatsSection->setObjectName(QStringLiteral("chatsSection"));
    auto *chats = new QHBoxLayout(m_chatsSection);
    chats->setContentsMargins(0, 0, 0, 0);
    chats->setSpacing(0);
    m_listPane = new ChatListPane(*m_state, m_chatsSection);
    chats->addWidget(m_listPane);
    m_divider = new QWidget(m_chatsSection);
    m_divider->setObjectName(QStringLiteral("chatListDivider"));
    m_divider->setFixedWidth(1);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    m_divider->setStyleSheet(KitStyle::ground(VelmoraPalette::kOutline));
    chats->addWidget(m_divider);
    m_conversationPane = new QWidget(m_chatsSection);
    m_conversationPane->setObjectName(QStringLiteral("conversationPane"));
    auto *pane = new QVBoxLayout(m_conversationPane);
    pane->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QWidget(m_conversationPane);
    m_placeholder->setObjectName(QStringLiteral("conversationPlaceholder"));
    auto *placeholder = new QVBoxLayout(m_placeholder);
    // One part of the spare height goes above and two parts below: with 300 pixels to spare, the
    // brand and texts start 100 down, a little above the middle.
    placeholder->addStretch(1);
    placeholder->addWidget(new VelmoraBrand(false, m_placeholder), 0, Qt::AlignHCenter);
    placeholder->addSpacing(18);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setTextFormat(Qt::PlainText);
    m_placeholderTitle->setObjectName(QStringLiteral("selectChat"));
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_placeholderTitle->font();
    titleFont.setPointSize(22);
    titleFont.setWeight(QFont::Bold);
    m_placeholderTitle->setFont(titleFont);
    m_placeholderTitle->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    placeholder->addWidget(m_placeholderTitle);
    m_placeholderSubtitle = new QLabel(m_placeholder);
    m_placeholderSubtitle->setTextFormat(Qt::PlainText);
    m_placeholderSubtitle->setObjectName(QStringLiteral("selectChatSubtitle"));
    m_placeholderSubtitle->setAlignment(Qt::AlignCenter);
    m_placeholderSubtitle->setWordWrap(true);
    m_placeholderSubtitle->setStyleSheet(KitStyle::textColour(VelmoraPalette::kSecondaryText));
    placeholder->addWidget(m_placeholderSubtitle);
    placeholder->addStretch(2);
    pane->addWidget(m_placeholder);
    chats->addWidget(m_conversationPane, 1);
    column->addWidget(m_chatsSection, 1);

    // The calls and settings sections.
    m_sectionHost = new QWidget(this);
    m_sectionHost->setObjectName(QStringLiteral("sectionHost"));
    auto *section = new QVBoxLayout(m_sectionHost);
    section->setContentsMargins(0, 0, 0, 0);
    // Has the same stretch as the chats section. render() shows one of the two at a time, and a
    // hidden widget takes no room in the layout, so the visible one fills the column.
    column->addWidget(m_sectionHost, 1);

    // The bottom bar of the narrow layout.
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("chatListBottomBar"));
    m_bottomBar->setAttribute(Qt::WA_StyledBackground);
    m_bottomBar->setStyleSheet(ChatListStyle::bottomBar());
    auto *bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(24, 8, 24, 10);
    // Just sections 0 and 1 have a button here; section 2, settings, has none in the bottom bar.
    for (int i = 0; i < 2; ++i) {
        auto *deck = new QToolButton(m_bottomBar);
        deck->setObjectName(QStringLiteral("mobile-command-") + QString::number(i));
        deck->setCursor(Qt::PointingHandCursor);
        deck->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        deck->setIconSize(QSize(ChatStyle::kRailIconSize, ChatStyle::kRailIconSize));
        deck->setMinimumSize(96, 52);
        connect(deck, &QToolButton::clicked, this, [this, i] { m_state->selectSection(i); });
        m_deckButtons.append(deck);
    }
    m_command = sectionButton(QStringLiteral("velmora-command-button"), m_bottomBar);
    m_command->setIcon(materialIcon(QStringLiteral("bolt"), 26, QColor::fromRgba(VelmoraPalette::kOnAccent)));
    m_command->setIconSize(QSize(26, 26));
    m_command->setToolTip(QStringLiteral("QUELTO COMMAND"));
    m_command->setFixedSize(ChatStyle::kCommandButtonSize, ChatStyle::kCommandButtonSize);
    m_command->setStyleSheet(ChatListStyle::commandButton());
    connect(m_command, &QPushButton::clicked, this, [this] {
        detach(m_state->showCommandActions());
    });
    // Equal stretches on both sides share the spare width, which keeps the command button between
    // them in the middle.
    bar->addWidget(m_deckButtons[0], 1);
    bar->addWidget(m_command, 0, Qt::AlignCenter);
    bar->addWidget(m_deckButtons[1], 1);
    column->addWidget(m_bottomBar);
    root->addLayout(column, 1);
}

// Null when the index is outside the list, as QList::value returns a default value then.
QPushButton *ChatListScreen::railButton(int index) const
{
    return m_railButtons.value(index);
}

QToolButton *ChatListScreen::deckButton(int index) const
{
    return m_deckButtons.value(index);
}

bool ChatListScreen::event(QEvent *event)
{
    // Polished just before its first layout: by then the screen has the width it opens at (the
    // width it was made with says nothing), so only the layout of that width is laid out.
    if (event->type() == QEvent::Polish) {
        m_state->setLayoutWidth(width());
        // A screen made at a narrow width and opened at a wide one is switched here. When the
        // layout stays the same, the render done by the constructor still holds.
        if (m_state->isWide() != m_wide) {
            m_wide = m_state->isWide();
            renderNow();
        }
    }
    return QWidget::event(event);
}

// Redraws when the layout flips between wide and narrow, or when the list pane needs its other
// fixed width. Other resizes are left to the Qt layouts, so dragging the window edge does not run
// render() at every step.
void ChatListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The state has to get the new width first, since isWide() is asked right after.
    m_state->setLayoutWidth(event->size().width());
    const bool wide = m_state->isWide();
    const int paneWidth = event->size().width() >= kBroadWindow ? kBroadPaneWidth : kNarrowPaneWidth;
    // The pane width is compared in the wide layout alone: in the narrow one the pane stretches
    // freely and would differ on nearly every resize.
    if (wide != m_wide || (wide && m_listPane->width() != paneWidth)) {
        m_wide = wide;
        renderNow();
    }
}

void ChatListScreen::changeEvent(QEvent *event)
{
    // Texts are read again from the state on each render, so one render translates the screen's
    // own labels. An open conversation or section page is not rebuilt by it, as its key or number
    // is unchanged.
    if (event->type() == QEvent::LanguageChange)
        renderNow();
    QWidget::changeEvent(event);
}

void ChatListScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(VelmoraPalette::kBackground));
}

// Three changes in one turn set the flag once and queue one timer, so they cost one render.
void ChatListScreen::scheduleRender()
{
    if (m_renderScheduled)
        return;
    m_renderScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // The flag is checked again because renderNow() may have run in the meantime and cleared
        // it, leaving this timer nothing to draw. The timer is bound to `this`, so it does not
        // fire after the screen is destroyed.
        if (m_renderScheduled)
            renderNow();
    });
}

void ChatListScreen::schedulePulseRender()
{
    // The order of the two tests matters. With a full render queued, the function returns before
    // setting the pulse flag; setting it without starting a timer would leave it true and block
    // later pulse redraws.
    if (m_renderScheduled || std::exchange(m_pulseRenderScheduled, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Here the flag is cleared first, even when a full render is about to take over. Testing
        // m_renderScheduled first could skip the clearing, and the next pulse change would then be
        // ignored.
        if (!std::exchange(m_pulseRenderScheduled, false) || m_renderScheduled)
            return;
        renderSectionButtons();
        if (m_state->section() == 0)
            m_listPane->badge()->render(*m_state);
    });
}

void ChatListScreen::renderNow()
{
    // Cleared before drawing, so a change raised during render() can queue a fresh one instead of
    // being lost.
    m_renderScheduled = false;
    render();
}

// Can be repeated at any time: it derives visibility, widths and texts from the state and m_wide,
// and the two page functions at the end return early when their page is still the right one.
void ChatListScreen::render()
{
    const ChatListScreenState &state = *m_state;
    const int section = state.section();
    m_rail->setVisible(m_wide);
    m_bottomBar->setVisible(!m_wide);
    m_chatsSection->setVisible(section == 0);
    m_sectionHost->setVisible(section != 0);
    m_divider->setVisible(m_wide);
    m_conversationPane->setVisible(m_wide);
    if (m_wide) {
        // Must choose the width by the same rule as resizeEvent, or that function would see a
        // mismatch and render on every resize.
        m_listPane->setFixedWidth(width() >= kBroadWindow ? kBroadPaneWidth : kNarrowPaneWidth);
    } else {
        // setFixedWidth sets both the minimum and the maximum, so both are released for the pane
        // to fill a narrow window.
        m_listPane->setMinimumWidth(0);
        m_listPane->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (section == 0)
        m_listPane->render(!m_wide);

    renderSectionButtons();
    m_placeholderTitle->setText(state.uiText(QStringLiteral("selectChat")));
    m_placeholderSubtitle->setText(state.uiText(QStringLiteral("selectChatSubtitle")));
    renderPane();
    renderSection();
}

// Tips and labels are set each time, but icons and style sheets are remade just when the selection
// or badge differs from what the button's properties record. If unread pulses go from 2 to 3, rail
// button 1 is redrawn, and deck button 1 as well if calls is the open section.
void ChatListScreen::renderSectionButtons()
{
    const ChatListScreenState &state = *m_state;
    const int section = state.section();
    // Without a pulse service the count is 0.
    const int unreadPulses = state.pulseService() ? state.pulseService()->unreadCount() : 0;
    const QString railTips[] = {QStringLiteral("chats"), QStringLiteral("calls"), QStringLiteral("settingsNav")};
    for (int i = 0; i < 3; ++i) {
        const bool selected = section == i;
        m_railButtons[i]->setToolTip(plainToolTip(state.uiText(railTips[i])));
        // Selected: the dark icon on the gold tile; else the light icon on the rail.
        // Rail button 1 carries the unread pulse badge, so it is redrawn when that count changes.
        const int badge = i == 1 ? unreadPulses : 0;
        // On the first pass the properties are unset, and an invalid QVariant differs from a
        // stored false or 0, so each button gets its icon and style then.
        if (m_railButtons[i]->property("selected") != QVariant(selected) || m_railButtons[i]->icon().isNull() ||
            m_railButtons[i]->property("pulseBadge") != QVariant(badge)) {
            m_railButtons[i]->setProperty("selected", selected);
            m_railButtons[i]->setProperty("pulseBadge", badge);
            m_railButtons[i]->setIcon(pulseBadgeIcon(kSectionIcons[i],
                                                     QColor::fromRgba(selected ? VelmoraPalette::kOnAccent : VelmoraPalette::kOnSurface),
                                                     badge, ChatStyle::kRailIconSize));
            m_railButtons[i]->setStyleSheet(ChatListStyle::railButton(selected));
        }
    }
    const QString deckLabels[] = {QStringLiteral("connection"), QStringLiteral("calls")};
    for (int i = 0; i < 2; ++i) {
        const bool selected = section == i;
        const QRgb tone = selected ? VelmoraPalette::kAccent : VelmoraPalette::kSecondaryText;
        m_deckButtons[i]->setText(state.uiText(deckLabels[i]));
        // Deck button 1 shows the pulse badge while it is selected.
        const int badge = i == 1 && selected ? unreadPulses : 0;
        if (m_deckButtons[i]->property("selected") != QVariant(selected) || m_deckButtons[i]->icon().isNull() ||
            m_deckButtons[i]->property("pulseBadge") != QVariant(badge)) {
            m_deckButtons[i]->setProperty("selected", selected);
            m_deckButtons[i]->setProperty("pulseBadge", badge);
            m_deckButtons[i]->setIcon(pulseBadgeIcon(kSectionIcons[i], QColor::fromRgba(tone), badge, ChatStyle::kRailIconSize));
            m_deckButtons[i]->setStyleSheet(ChatListStyle::deckButton(tone));
        }
    }
}

// Keeps the right pane on the selected conversation. A key names what should be there, and the
// widget is replaced when the key changes. Leaving the wide layout or the chats section empties
// the key and deletes the conversation, so coming back builds a new one.
void ChatListScreen::renderPane()
{
    const ChatListScreenState &state = *m_state;
    QString key;
    // The right pane holds a conversation only while it can be seen.
    if (m_wide && state.section() == 0) {
        // Saved messages win over a group, and a group over a peer. A group counts just when the
        // environment has a page for it. The prefixes keep the kinds apart: a peer called "saved"
        // gets "desktop_chat_saved".
        if (state.savedSelected())
            key = QStringLiteral("saved");
        else if (state.selectedGroup() && state.environment().pages.groupChat)
            key = QStringLiteral("desktop-group-") + groupIdOf(*state.selectedGroup());
        else if (state.selectedPeer())
            key = QStringLiteral("desktop_chat_") + *state.selectedPeer();
    }
    // An unchanged key is not enough: m_paneContent is a QPointer and turns null if the
    // conversation was deleted elsewhere, and then it is built again.
    if (key == m_paneKey && (key.isEmpty() || m_paneContent))
        return;
    // The old conversation is gone before the new one is constructed, so two are not alive in this
    // pane together.
    delete m_paneContent.data();
    m_paneKey = key;
    QWidget *content = nullptr;
    const ChatListPages &pages = state.environment().pages;
    if (key == QLatin1String("saved"))
        content = pages.savedMessages(state.currentUser(), false);
    else if (key.startsWith(QLatin1String("desktop-group-")))
        content = pages.groupChat(*state.selectedGroup(), false);
    else if (!key.isEmpty())
        content = pages.privateChat(*state.selectedPeer(), false);
    m_paneContent = content;
    m_placeholder->setVisible(!content);
    if (content) {
        content->setProperty("paneKey", key);
        content->setParent(m_conversationPane);
        m_conversationPane->layout()->addWidget(content);
        // setParent hides a widget, so it has to be shown again explicitly.
        content->show();
    }
}

// Expects section 1 or 2; renderSection returns before calling it for 0. A page supplied by the
// environment is preferred, with a built-in one as the fallback. The caller gives the result its
// parent.
QWidget *ChatListScreen::buildSectionPage(int section)
{
    const ChatListScreenState &state = *m_state;
    const ChatListPages &pages = state.environment().pages;
    if (section == 1)
        return pages.calls ? pages.calls(*m_state) : new CallsPane(*m_state);
    if (pages.settings) {
        // The callback may outlive the state, so it holds a QPointer and does nothing once the
        // state is gone.
        QPointer<ChatListScreenState> list(m_state.get());
        return pages.settings(state.currentUser(), [list] {
            if (list) {
                detach(list->logout());
            }
        });
    }
    return buildNamedPage(QStringLiteral("settingsSection"), state.uiText(QStringLiteral("settingsNav")), QString(), false);
}

// Keeps at most one section page alive. Going from calls to settings deletes the first and builds
// the second, and returning to chats deletes the page without a replacement, so a page's own view
// state does not survive a switch.
void ChatListScreen::renderSection()
{
    const int section = m_state->section();
    // m_sectionShown starts at 0, so nothing is built while the screen opens on chats. For another
    // section the page must also still exist, otherwise it is rebuilt.
    if (section == m_sectionShown && (section == 0 || m_sectionPage))
        return;
    delete m_sectionPage.data();
    m_sectionShown = section;
    if (section == 0)
        return;
    QWidget *page = buildSectionPage(section);
    page->setParent(m_sectionHost);
    m_sectionHost->layout()->addWidget(page);
    page->show();
    m_sectionPage = page;
}

}  // namespace quelto
