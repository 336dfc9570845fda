#include "base/detach.h"
#include "screens/chat_list/chat_list_pane.h"

#include "screens/chat_list/pulse_dock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "screens/auth/sign_in_widgets.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "screens/chat_list/chat_list_tile.h"
#include "services/connection/socket_service.h"
#include "theme/chat_list_style.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/kit_style.h"
#include "widgets/pill_button.h"
#include "widgets/velmora_brand.h"
#include "widgets/plain_text.h"

namespace quelto {
namespace {


constexpr int kBadgeTextLeft = 22;  // right of the dot
constexpr int kBadgeTextRight = 10;
constexpr int kBadgeSpacing = 6;
constexpr int kTitleGap = 12;
constexpr int kRowSpacing = 8;
// Rows kept as tiles beyond a screen on either side of the viewport.
constexpr int kSpareRows = 12;
// Makes the spare rows once the first rows have been painted.
const QEvent::Type kSpareRowsEvent = QEvent::Type(QEvent::registerEventType());

QPushButton *iconButton(const QString &icon, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setIcon(materialIcon(icon, ChatStyle::kListIconSize, QColor::fromRgba(VelmoraPalette::kOnSurface)));
    button->setIconSize(QSize(ChatStyle::kListIconSize, ChatStyle::kListIconSize));
    button->setObjectName(name);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(ChatListStyle::headerButton());
    return button;
}

}  // namespace

// --- connection badge ---

ConnectionBadge::ConnectionBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectionBadge"));
    setFixedWidth(ChatStyle::kConnectionBadgeWidth);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kBadgeTextLeft, 4, kBadgeTextRight, 4);
    row->setSpacing(kBadgeSpacing);
    m_textRoom = ChatStyle::kConnectionBadgeWidth - kBadgeTextLeft - kBadgeTextRight;
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(QStringLiteral("connectionBadgeLabel"));
    QFont font = m_label->font();
    font.setPointSize(9);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    m_label->setFont(font);
    m_counts = new QLabel(this);
    m_counts->setTextFormat(Qt::PlainText);
    m_counts->setObjectName(QStringLiteral("connectionBadgeCounts"));
    m_counts->setFont(font);
    row->addWidget(m_label);
    row->addWidget(m_counts);
    row->addStretch(1);
}

void ConnectionBadge::render(const ChatListScreenState &state)
{
    const VelmoraConnectionPhase phase = state.environment().socket.connectionPhase();
    QString label;
    QString tip;
    switch (phase) {
    case VelmoraConnectionPhase::connected:
        m_colour = QColor::fromRgba(VelmoraPalette::kOnline);
        label = state.uiText(QStringLiteral("connectedShort"));
        tip = state.uiText(QStringLiteral("serverConnectedDetails"),
                        {{QStringLiteral("people"), QString::number(state.peopleCount())},
                         {QStringLiteral("events"), QString::number(state.pulseCount())}});
        break;
    case VelmoraConnectionPhase::connecting:
    case VelmoraConnectionPhase::authenticating:
        m_colour = QColor::fromRgba(VelmoraPalette::kAccent);
        label = state.uiText(QStringLiteral("connectingShort"));
        tip = state.uiText(QStringLiteral("serverReconnecting"));
        break;
    case VelmoraConnectionPhase::disconnected:
        m_colour = QColor::fromRgba(VelmoraPalette::kListAlert);
        label = state.uiText(QStringLiteral("offlineShort"));
        tip = state.uiText(QStringLiteral("serverUnavailable"));
        break;
    }
    const bool connected = phase == VelmoraConnectionPhase::connected;
    display(m_colour, label,
            connected ? QString::number(state.peopleCount()) + QStringLiteral(" · ") + QString::number(state.pulseCount()) : QString(),
            tip);
}

void ConnectionBadge::display(const QColor &colour, const QString &label, const QString &counts, const QString &toolTip)
{
    m_colour = colour;
    const QString style = ChatListStyle::connectionText(m_colour);
    m_label->setStyleSheet(style);
    m_counts->setStyleSheet(style);
    const QFontMetrics metrics(m_label->font());
    const int labelWidth = metrics.horizontalAdvance(label);
    const int countsWidth = counts.isEmpty() ? 0 : kBadgeSpacing + metrics.horizontalAdvance(counts);
    // The counts only when the whole label fits beside them; the tooltip has them too.
    const bool showCounts = !counts.isEmpty() && labelWidth + countsWidth <= m_textRoom;
    m_label->setText(labelWidth <= m_textRoom ? label : metrics.elidedText(label, Qt::ElideRight, m_textRoom));
    m_counts->setText(counts);
    m_counts->setVisible(showCounts);
    setToolTip(plainToolTip(toolTip));
    update();
}

void ConnectionBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_colour;
    fill.setAlphaF(0.12);
    QColor edge = m_colour;
    edge.setAlphaF(0.45);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QPointF(13, height() / 2.0), 4, 4);
}

// --- list pane ---

ChatListPane::ChatListPane(ChatListScreenState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("chatListPane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    m_brand = new VelmoraBrand(false, this);
    header->addWidget(m_brand);
    header->addStretch(1);
    m_refresh = iconButton(QStringLiteral("refresh"), QStringLiteral("refreshContacts"), this);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        detach(m_state.refreshChats());
    });
    header->addWidget(m_refresh);
    // The teams filter offers a new group at every width (the command sheet only on narrow ones).
    const auto createGroup = [this] { detach(m_state.openCreateGroup()); };
    m_createGroup = iconButton(QStringLiteral("group_add"), QStringLiteral("createGroup"), this);
    connect(m_createGroup, &QPushButton::clicked, this, createGroup);
    header->addWidget(m_createGroup);
    m_settings = iconButton(QStringLiteral("settings"), QStringLiteral("systemButton"), this);
    connect(m_settings, &QPushButton::clicked, this, [this] { m_state.selectSection(2); });
    header->addWidget(m_settings);
    column->addLayout(header);
    column->addSpacing(18);

    auto *titleRow = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(QStringLiteral("COMMAND DECK"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("commandDeckTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSize(25);
    titleFont.setWeight(QFont::Black);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(KitStyle::textColour(VelmoraPalette::kOnSurface));
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("commandCenter"));
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPointSize(10);
    subtitleFont.setWeight(QFont::DemiBold);
    subtitleFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setStyleSheet(KitStyle::textColour(VelmoraPalette::kAccent));
    // The badge sits beside the title only; the line under them has the pane's whole width.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->setSpacing(kTitleGap);
    titleRow->addWidget(m_title, 1);
    m_badge = new ConnectionBadge(this);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    titles->addLayout(titleRow);
    titles->addWidget(m_subtitle);
    column->addLayout(titles);
    column->addSpacing(16);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("contact-search"));
    m_search->setFixedHeight(ChatStyle::kSearchFieldHeight);
    // The page's sheet gives text fields a minimum height of their own, which would win over the
    // fixed height when the sheet is applied: the field says its height in its sheet (inside its
    // one-pixel border), and with it the round corners fit.
    m_search->setStyleSheet(ChatListStyle::searchField());
    auto *glass = new QLabel(m_search);
    glass->setTextFormat(Qt::PlainText);
    glass->setPixmap(IconFont::instance().pixmap(QStringLiteral("search"), ChatStyle::kListIconSize,
                                                 QColor::fromRgba(VelmoraPalette::kSecondaryText), devicePixelRatioF()));
    glass->setObjectName(QStringLiteral("searchIcon"));
    glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    glass->setFixedSize(20, 20);
    glass->setAlignment(Qt::AlignCenter);
    glass->move(ChatStyle::kSearchFieldInset, (ChatStyle::kSearchFieldHeight - glass->height()) / 2);
    m_clear = new QToolButton(m_search);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setIcon(materialIcon(QStringLiteral("close"), 16, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
    m_clear->setIconSize(QSize(16, 16));
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setAutoRaise(true);
    m_clear->setFixedSize(28, 28);
    m_clear->setStyleSheet(ChatListStyle::searchClear());
    connect(m_clear, &QToolButton::clicked, this, [this] { m_state.searchController().clear(); });
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) { m_state.setSearchText(text); });
    m_search->installEventFilter(this);
    column->addWidget(m_search);
    column->addSpacing(12);

    auto *filters = new QHBoxLayout;
    filters->setSpacing(6);
    for (int i = 0; i < 3; ++i) {
        auto *segment = new QPushButton(this);
        segment->setObjectName(QStringLiteral("chat-filter-") + QString::number(i));
        segment->setCursor(Qt::PointingHandCursor);
        segment->setMinimumHeight(34);
        connect(segment, &QPushButton::clicked, this, [this, i] { m_state.setFilter(i); });
        filters->addWidget(segment, 1);
        m_filters.append(segment);
    }
    column->addLayout(filters);
    column->addSpacing(12);

    // The user's current pulse, between the filters and the rows.
    ChatListScreenState *list = &m_state;
    m_pulseDock = new PulseDock(
        m_state.pulseService(), [list] { return list->currentUser(); },
        [list] { detach(list->showPulseRequests()); }, this);
    column->addWidget(m_pulseDock);
    column->addSpacing(8);

    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingColumn = new QVBoxLayout(loading);
    m_progress = new BusyIndicator(36, loading);
    m_progress->setObjectName(QStringLiteral("chatListProgress"));
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(m_progress, 0, Qt::AlignCenter);
    loadingColumn->addStretch(2);
    m_body->addWidget(loading);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("chatListRows"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(KitStyle::transparentScroll());
    m_rowsHost = new QWidget;
    m_rowsHost->setObjectName(QStringLiteral("chatListRowsHost"));
    m_rowsHost->setStyleSheet(ChatListStyle::rowsHost());
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 16);
    m_rowsLayout->setSpacing(kRowSpacing);
    m_canvas = new QWidget(m_rowsHost);
    m_canvas->setObjectName(QStringLiteral("chatListCanvas"));
    m_canvas->installEventFilter(this);
    m_canvas->hide();
    m_rowsLayout->addWidget(m_canvas);
    m_empty = new QLabel(m_rowsHost);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setObjectName(QStringLiteral("chatListEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(ChatListStyle::emptyList());
    m_rowsLayout->addWidget(m_empty);
    m_emptyCreateGroup = pillButton(QStringLiteral("emptyCreateGroup"), QStringLiteral("group_add"), QString(), true, m_rowsHost);
    m_emptyCreateGroup->hide();
    connect(m_emptyCreateGroup, &QPushButton::clicked, this, createGroup);
    m_rowsLayout->addWidget(m_emptyCreateGroup, 0, Qt::AlignHCenter);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeTiles(); });
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);
}

bool ChatListPane::event(QEvent *event)
{
    if (event->type() == kSpareRowsEvent) {
        m_rowsPainted = true;
        placeTiles();
        return true;
    }
    return QWidget::event(event);
}

bool ChatListPane::eventFilter(QObject *watched, QEvent *event)
{
    // The spare rows are made once the first frame with rows is drawn, after what that frame's
    // turn of the loop still has to do.
    if (watched == m_canvas && event->type() == QEvent::Paint && !m_rowsPainted && !m_sparesPosted) {
        m_sparesPosted = true;
        QCoreApplication::postEvent(this, new QEvent(kSpareRowsEvent), Qt::LowEventPriority);
    }
    if (watched == m_canvas && event->type() == QEvent::Resize) {
        m_canvasSized = true;
        for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
            it.value()->setGeometry(0, it.key() * rowPitch(), m_canvas->width(), m_rowHeight);
        placeTiles();
    }
    // A taller viewport shows rows the tiles made for the one before may not cover.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize && m_canvasSized)
        placeTiles();
    // Tapping the search field asks who is online now, so that the search finds them.
    if (watched == m_search && event->type() == QEvent::MouseButtonPress)
        m_state.loadOnlineUsers();
    return QWidget::eventFilter(watched, event);
}

QList<ChatListTile *> ChatListPane::tiles() const
{
    return m_tiles.values();
}

ChatListTile *ChatListPane::tile(const QString &key) const
{
    for (ChatListTile *tile : m_tiles)
        if (tile->row().key == key)
            return tile;
    return nullptr;
}

void ChatListPane::render(bool narrow)
{
    m_settings->setVisible(narrow);
    m_refresh->setToolTip(plainToolTip(m_state.uiText(QStringLiteral("refreshContacts"))));
    const bool teams = m_state.filter() == 2;
    m_createGroup->setVisible(teams);
    m_createGroup->setToolTip(plainToolTip(m_state.uiText(QStringLiteral("createTeam"))));
    m_emptyCreateGroup->setText(m_state.uiText(QStringLiteral("createTeam")));
    m_settings->setToolTip(plainToolTip(m_state.uiText(QStringLiteral("system"))));
    m_subtitle->setText(m_state.uiText(QStringLiteral("commandCenter")));
    m_badge->render(m_state);
    // Before its first layout the pane's width is not its own yet; the resize that brings it fits
    // the title.
    if (!testAttribute(Qt::WA_PendingResizeEvent))
        fitTitle();
    m_search->setPlaceholderText(m_state.uiText(QStringLiteral("searchContactsChats")));
    const QString &text = m_state.searchController().text();
    if (m_search->text() != text)
        m_search->setText(text);
    m_clear->setVisible(!text.isEmpty());
    m_clear->setToolTip(plainToolTip(m_state.uiText(QStringLiteral("clearSearch"))));
    m_clear->move(m_search->width() - 36, (m_search->height() - 28) / 2);
    const QString labels[] = {QStringLiteral("overview"), QStringLiteral("people"), QStringLiteral("teams")};
    for (int i = 0; i < 3; ++i) {
        const bool selected = m_state.filter() == i;
        m_filters[i]->setText(m_state.uiText(labels[i]));
        m_filters[i]->setProperty("selected", selected);
        m_filters[i]->setStyleSheet(ChatListStyle::filterChip(selected));
    }
    m_body->setCurrentIndex(m_state.isLoading() ? 0 : 1);
    // Before the pane's first size (the screen is rendered again once it has its own) the rows
    // are sorted and measured once, by the resize that brings the size.
    m_rowsPending = !m_state.isLoading() && testAttribute(Qt::WA_PendingResizeEvent);
    if (!m_state.isLoading() && !m_rowsPending)
        renderRows();
}

void ChatListPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTitle();
    if (std::exchange(m_rowsPending, false) && !m_state.isLoading())
        renderRows();
}

void ChatListPane::fitTitle()
{
    // "COMMAND DECK" is as large as it can be up to 25 pt beside the badge's fixed slot, and whole.
    // Each size tried is a font of its own to load, so the search starts at the size the width at
    // 25 pt points to and steps from there (the title grows with its size).
    constexpr int kLargest = 25;
    constexpr int kSmallest = 9;
    const int available = width() - 32 - ChatStyle::kConnectionBadgeWidth - kTitleGap;
    const QString text = m_title->text();
    QFont font = m_title->font();
    const auto fits = [&](int size) {
        font.setPointSize(size);
        return QFontMetrics(font).horizontalAdvance(text) <= available;
    };
    int size = kLargest;
    if (!fits(size)) {
        const int widest = std::max(1, QFontMetrics(font).horizontalAdvance(text));
        size = std::clamp(int(qreal(kLargest) * std::max(0, available) / widest), kSmallest, kLargest - 1);
        if (fits(size)) {
            while (size + 1 < kLargest && fits(size + 1))
                ++size;
        } else {
            while (size > kSmallest && !fits(--size)) {
            }
        }
    }
    font.setPointSize(size);
    if (font != m_title->font())
        m_title->setFont(font);
}

void ChatListPane::renderRows()
{
    // A press on a row is answered by that row's release: a row made again meanwhile would not
    // know of the press, so the rows wait until it has ended (a message arriving every few
    // milliseconds elsewhere would otherwise lose every click).
    if (std::any_of(m_tiles.cbegin(), m_tiles.cend(), [](const ChatListTile *tile) { return tile->isPressed(); })) {
        m_rowsAfterPress = true;
        return;
    }
    m_rowsAfterPress = false;
    // The tiles are made again from the new rows; only the rows near the viewport get one.
    for (ChatListTile *tile : std::as_const(m_tiles)) {
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    m_keys = m_state.visibleChats();
    m_savedRow = m_state.savedRowVisible();
    const int count = rowCount();
    if (count > 0) {
        // Every row is as tall as its tile asks to be, whatever it says: measured on the first.
        const QList<ChatListRow> first = rowsAt({0});
        if (!first.isEmpty()) {
            ChatListTile *probe = makeTile(first.first());
            probe->ensurePolished();
            m_rowHeight = std::max(probe->sizeHint().height(), probe->minimumSizeHint().height());
            delete probe;
        }
    }
    m_canvas->setVisible(count > 0);
    m_canvas->setFixedHeight(count == 0 ? 0 : count * rowPitch() - kRowSpacing);
    // Before the list has had its first size (the first build, before the window is laid out),
    // tiles made now would be for a viewport it does not have; the resize that brings the size
    // places them.
    if (m_canvasSized)
        placeTiles();
    const QString empty = m_state.emptyMessage();
    m_empty->setText(empty);
    m_empty->setVisible(!empty.isEmpty());
    // "No groups yet. Create the first one." comes with the way to do it.
    m_emptyCreateGroup->setVisible(!empty.isEmpty() && m_state.filter() == 2
                                   && m_state.searchController().text().trimmed().isEmpty());
}

int ChatListPane::rowPitch() const
{
    return m_rowHeight + kRowSpacing;
}

ChatListTile *ChatListPane::makeTile(const ChatListRow &row)
{
    const QImage picture = row.kind == ChatListRow::Kind::Private ? m_state.avatarImage(row.key) : QImage();
    auto *tile = new ChatListTile(row, picture, m_canvas);
    connect(tile, &ChatListTile::pressEnded, this, [this] {
        if (m_rowsAfterPress && !m_state.isLoading())
            renderRows();
    });
    const QString key = row.key;
    const QVariantMap group = row.group;
    switch (row.kind) {
    case ChatListRow::Kind::Private:
        connect(tile, &ChatListTile::tapped, this, [this, key] {
            detach(m_state.openChat(key));
        });
        connect(tile, &ChatListTile::longPressed, this, [this, key] {
            detach(m_state.showChatOptions(key));
        });
        connect(tile, &ChatListTile::avatarLongPressed, this, [this, key] {
            detach(m_state.showAvatarPreview(key));
        });
        break;
    case ChatListRow::Kind::Group:
        connect(tile, &ChatListTile::tapped, this, [this, group] { m_state.openGroup(group); });
        break;
    case ChatListRow::Kind::Saved:
        connect(tile, &ChatListTile::tapped, this, [this] {
            detach(m_state.openSaved());
        });
        break;
    }
    return tile;
}

QList<ChatListRow> ChatListPane::rowsAt(const QList<int> &places) const
{
    QStringList keys;
    keys.reserve(places.size());
    bool saved = false;
    for (int place : places) {
        if (place < m_keys.size())
            keys.append(m_keys.at(place));
        else
            saved = true;
    }
    QList<ChatListRow> rows = m_state.rowsOf(keys);
    if (saved)
        rows.append(m_state.savedRow());
    return rows;
}

void ChatListPane::placeTiles()
{
    const int count = rowCount();
    if (count == 0 || m_rowHeight <= 0)
        return;
    // The rows within a screen (and a few rows more) above and below the viewport.
    const int pitch = rowPitch();
    const int viewHeight = std::max(m_scroll->viewport()->height(), pitch);
    // The scroll bar may not have taken a new height of the rows yet: what it will show then.
    const int extent = count * pitch - kRowSpacing;
    const int viewTop = std::clamp(m_scroll->verticalScrollBar()->value() - m_canvas->y(), 0, std::max(0, extent - viewHeight));
    const int margin = m_rowsPainted ? viewHeight + kSpareRows * pitch : 0;
    const int first = std::clamp((viewTop - margin) / pitch, 0, count - 1);
    const int last = std::clamp((viewTop + viewHeight + margin) / pitch, first, count - 1);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    QList<int> places;
    for (int place = first; place <= last; ++place)
        if (!m_tiles.contains(place))
            places.append(place);
    if (places.isEmpty())
        return;
    const QList<ChatListRow> rows = rowsAt(places);
    // A key whose row cannot be made any more (its group went) leaves its place empty until the
    // next rendering, which comes with the change.
    qsizetype next = 0;
    for (int place : places) {
        if (next >= rows.size())
            break;
        const ChatListRow &row = rows.at(next);
        const bool savedPlace = place >= m_keys.size();
        if (savedPlace ? row.kind != ChatListRow::Kind::Saved : row.key != m_keys.viewAt(place))
            continue;
        ++next;
        ChatListTile *tile = makeTile(row);
        tile->setGeometry(0, place * pitch, m_canvas->width(), m_rowHeight);
        tile->show();
        m_tiles.insert(place, tile);
    }
}

}  // namespace quelto
