/*
 * Builds the group chat's header, search bar, pinned strip and members sheet out of Qt widgets. In
 * the first three, setters bring in text, visibility and enabled state, while clicks and typing go
 * out as signals, so acting on them is left to whoever connects. Parts that depend on later state
 * start hidden or disabled until a setter says otherwise. The pinned strip makes its chips anew on
 * each update, and each chip carries the message it stands for. The members sheet is a plain
 * function that fills its widgets once from the given names.
 */
#include "screens/group_chat/group_chat_widgets.h"

#include "theme/group_chat_style.h"
#include "theme/kit_style.h"
#include "widgets/elided_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/values.h"
#include "screens/conversation/header_bar_button.h"
#include "services/connection/message_record.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/dialog_kit.h"
#include "ui/avatar_widget.h"
#include "widgets/plain_text.h"

namespace quelto {

namespace {

QString labelStyle(QRgb colour, int px, bool bold)
{
    return GroupChatStyle::clearTextSheet(colour, px, bold);
}

// A circle holding the groups icon.
QLabel *groupIcon(QWidget *parent, int diameter)
{
    auto *icon = new QLabel(parent);
    icon->setTextFormat(Qt::PlainText);
    icon->setFixedSize(diameter, diameter);
    icon->setAlignment(Qt::AlignCenter);
    // The icon takes three fifths of the circle in whole pixels: 24 for a diameter of 40, and 21
    // for 36, where 108 / 5 is rounded down.
    icon->setPixmap(materialIcon(QStringLiteral("groups"), diameter * 3 / 5, QColor::fromRgba(VelmoraPalette::kOnAccent))
                        .pixmap(diameter * 3 / 5, diameter * 3 / 5));
    icon->setStyleSheet(GroupChatStyle::badgeSheet(diameter));
    return icon;
}

}  // namespace

QToolButton *groupBarButton(QWidget *parent, const QString &icon, const QString &tip, const QString &name)
{
    return headerBarButton(parent, materialIcon(icon, 22, QColor::fromRgba(VelmoraPalette::kAccent)), tip, name);
}

// Lays out one row: back button, title area, then the action buttons. Only the title area has a
// stretch factor, so it takes the spare width and the buttons stay at the right end.
GroupChatHeader::GroupChatHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("group-header"));
    setFixedHeight(ChatStyle::kHeaderHeight);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(GroupChatStyle::groundSheet(objectName(), VelmoraPalette::kSurface));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(GroupChatStyle::kHeaderPadding);
    row->setSpacing(GroupChatStyle::kHeaderSpacing);
    m_back = groupBarButton(this, QStringLiteral("arrow_back"), QStringLiteral("Назад"), QStringLiteral("group-back"));
    // The back button stays hidden until setShowBack asks for it.
    m_back->setVisible(false);
    connect(m_back, &QToolButton::clicked, this, &GroupChatHeader::backRequested);
    row->addWidget(m_back);

    m_titleArea = new QWidget(this);
    m_titleArea->setObjectName(QStringLiteral("group-title-area"));
    m_titleArea->setCursor(Qt::PointingHandCursor);
    auto *titleRow = new QHBoxLayout(m_titleArea);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(GroupChatStyle::kTitleRowSpacing);
    titleRow->addWidget(groupIcon(m_titleArea, 40));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(GroupChatStyle::kTitleLinesSpacing);
    m_title = new QLabel(m_titleArea);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("group-title"));
    m_title->setStyleSheet(labelStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kTitlePixels, true));
    m_title->setMinimumWidth(GroupChatStyle::kTitleMinWidth);
    m_subtitle = new QLabel(m_titleArea);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("group-subtitle"));
    m_subtitle->setMinimumWidth(GroupChatStyle::kTitleMinWidth);
    // Equal stretches above and below keep the title and subtitle together in the vertical middle.
    lines->addStretch();
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    lines->addStretch();
    titleRow->addLayout(lines, 1);
    row->addWidget(m_titleArea, 1);

    m_audio = groupBarButton(this, QStringLiteral("call"), QStringLiteral("Групповой голосовой звонок"), QStringLiteral("group-audio-call"));
    m_video = groupBarButton(this, QStringLiteral("videocam"), QStringLiteral("Групповой видеозвонок"), QStringLiteral("group-video-call"));
    m_search = groupBarButton(this, QStringLiteral("search"), QStringLiteral("Поиск"), QStringLiteral("group-search"));
    m_members = groupBarButton(this, QStringLiteral("info"), QStringLiteral("Участники"), QStringLiteral("group-members"));
    m_add = groupBarButton(this, QStringLiteral("person_add"), QStringLiteral("Добавить участников"), QStringLiteral("group-add-members"));
    for (QToolButton *button : {m_audio, m_video, m_search, m_members, m_add})
        row->addWidget(button);
    // Call and add buttons start hidden and appear only through setCallButtonsShown and
    // setCanAddMembers; search and members are left visible from the start.
    setCallButtonsShown(false);
    m_add->setVisible(false);
    connect(m_audio, &QToolButton::clicked, this, &GroupChatHeader::audioCallRequested);
    connect(m_video, &QToolButton::clicked, this, &GroupChatHeader::videoCallRequested);
    connect(m_search, &QToolButton::clicked, this, &GroupChatHeader::searchToggled);
    connect(m_members, &QToolButton::clicked, this, &GroupChatHeader::membersRequested);
    connect(m_add, &QToolButton::clicked, this, &GroupChatHeader::addMembersRequested);
}

void GroupChatHeader::setShowBack(bool show) { m_back->setVisible(show); }

void GroupChatHeader::setTitle(const QString &name)
{
    // A name longer than a header can show is cut before it is measured.
    const QString shown = previewPrefix(name, kShownNameLength);
    // The tooltip gets the text before it is elided, so hovering can show more of the name than
    // the label has room for.
    m_title->setToolTip(plainToolTip(shown));
    // The title is fitted to the area's width at the time of the call, less 60 pixels. An area 300
    // wide leaves 240 for the text; one 80 wide would leave 20, so the floor of 40 applies.
    m_title->setText(m_title->fontMetrics().elidedText(shown, Qt::ElideRight, std::max(40, m_titleArea->width() - 60)));
}

// The typing flag changes both colour and weight: accent and bold while someone types, secondary
// and regular otherwise. The sheet is set again on each call because either may have changed.
void GroupChatHeader::setSubtitle(const QString &text, bool typing)
{
    m_subtitle->setStyleSheet(
        labelStyle(typing ? VelmoraPalette::kAccent : VelmoraPalette::kSecondaryText, GroupChatStyle::kSubtitlePixels, typing));
    m_subtitle->setText(text);
}

// Only the icon changes here. The button emits the same searchToggled signal in both states, so
// the receiver has to know whether the search is open.
void GroupChatHeader::setSearchOpen(bool open)
{
    m_search->setIcon(materialIcon(open ? QStringLiteral("search_off") : QStringLiteral("search"), 22,
                                   QColor::fromRgba(VelmoraPalette::kAccent)));
}

void GroupChatHeader::setCanAddMembers(bool can) { m_add->setVisible(can); }

void GroupChatHeader::setCallButtonsShown(bool shown)
{
    m_audio->setVisible(shown);
    m_video->setVisible(shown);
}

// Makes the whole title area act like the members button. The icon and labels there do not handle
// the mouse, so Qt passes their events up to this widget, while the buttons handle their own
// clicks and do not end up here.
void GroupChatHeader::mouseReleaseEvent(QMouseEvent *event)
{
    // The area is a direct child of the header, so its geometry and the event position are in the
    // same coordinates. Other mouse buttons are ignored.
    if (event->button() == Qt::LeftButton && m_titleArea->geometry().contains(event->position().toPoint()))
        Q_EMIT membersRequested();
    QWidget::mouseReleaseEvent(event);
}

// The bar does no searching itself: it passes on the field's text and the button clicks as
// signals, and the result comes back through setCounter.
GroupSearchBar::GroupSearchBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("group-search-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(GroupChatStyle::kSearchBarPadding);
    row->setSpacing(GroupChatStyle::kSearchBarSpacing);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("group-search-field"));
    m_field->setPlaceholderText(QStringLiteral("Поиск по сообщениям"));
    m_field->addAction(materialIcon(QStringLiteral("search"), 18, QColor::fromRgba(VelmoraPalette::kSecondaryText)),
                       QLineEdit::LeadingPosition);
    m_field->setStyleSheet(GroupChatStyle::searchFieldSheet());
    m_counter = new QLabel(this);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setObjectName(QStringLiteral("group-search-counter"));
    m_counter->setStyleSheet(labelStyle(VelmoraPalette::kSecondaryText, GroupChatStyle::kCounterPixels, false));
    m_previous = groupBarButton(this, QStringLiteral("keyboard_arrow_up"), QStringLiteral("Предыдущее"), QStringLiteral("group-search-previous"));
    m_next = groupBarButton(this, QStringLiteral("keyboard_arrow_down"), QStringLiteral("Следующее"), QStringLiteral("group-search-next"));
    m_close = groupBarButton(this, QStringLiteral("close"), QStringLiteral("Закрыть поиск"), QStringLiteral("group-search-close"));
    row->addWidget(m_field, 1);
    row->addWidget(m_counter);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    // QLineEdit::textChanged also fires when the text is set or cleared from code, so such changes
    // are passed on just like typing.
    connect(m_field, &QLineEdit::textChanged, this, &GroupSearchBar::textChanged);
    connect(m_previous, &QToolButton::clicked, this, &GroupSearchBar::previousRequested);
    connect(m_next, &QToolButton::clicked, this, &GroupSearchBar::nextRequested);
    connect(m_close, &QToolButton::clicked, this, &GroupSearchBar::closeRequested);
    // With no query yet, the counter starts hidden and both arrows disabled.
    setCounter(QString(), false);
}

// The text and the flag are separate because a query can have a counter and still no matches:
// "0/0" stays visible while the arrows are disabled. An empty text, which searchCounterText
// returns for an empty query, hides the label.
void GroupSearchBar::setCounter(const QString &text, bool hasMatches)
{
    m_counter->setText(text);
    m_counter->setVisible(!text.isEmpty());
    m_previous->setEnabled(hasMatches);
    m_next->setEnabled(hasMatches);
}

// Sets up the fixed parts of the strip: pin icon, count and a scroll area that moves sideways
// only. The chips come later from setPinned, which puts them into m_rowLayout.
GroupPinnedStrip::GroupPinnedStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("group-pinned-strip"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(GroupChatStyle::pinnedStripSheet(objectName()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(GroupChatStyle::kPinnedStripPadding);
    row->setSpacing(GroupChatStyle::kPinnedStripSpacing);
    auto *pin = new QLabel(this);
    pin->setTextFormat(Qt::PlainText);
    pin->setPixmap(materialIcon(QStringLiteral("push_pin"), 18, QColor::fromRgba(VelmoraPalette::kAccent)).pixmap(18, 18));
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setObjectName(QStringLiteral("group-pinned-count"));
    m_count->setStyleSheet(labelStyle(VelmoraPalette::kAccent, GroupChatStyle::kPinnedCountPixels, true));
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFixedHeight(GroupChatStyle::kPinnedStripHeight);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the scroll area resize the row to fill the view, so the stretch in it has room to push
    // the chips to the left.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(KitStyle::transparentScrollAndContent());
    // The row is created without a parent; setWidget below hands it to the scroll area, which then
    // owns it.
    m_row = new QWidget;
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(GroupChatStyle::kPinnedChipsSpacing);
    // This stretch stays behind the chips: setPinned inserts them from index 0, in front of it.
    m_rowLayout->addStretch();
    m_scroll->setWidget(m_row);
    row->addWidget(pin);
    row->addWidget(m_count);
    row->addWidget(m_scroll, 1);
    setVisible(false);
}

// Replaces all chips with one for each given message, in the given order. An empty list hides the
// whole strip.
void GroupPinnedStrip::setPinned(const QList<QVariantMap> &pinned)
{
    dialog_kit::clearLayout(m_rowLayout, dialog_kit::Disposal::now, 1);
    setVisible(!pinned.isEmpty());
    m_count->setText(QString::number(pinned.size()));
    int at = 0;
    for (const QVariantMap &message : pinned) {
        auto *chip = new QFrame(m_row);
        chip->setObjectName(QStringLiteral("group-pinned-chip"));
        chip->setMaximumWidth(kChipMaxWidth);
        chip->setStyleSheet(GroupChatStyle::pinnedChipSheet(chip->objectName()));
        auto *chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(GroupChatStyle::kPinnedChipPadding);
        chipRow->setSpacing(GroupChatStyle::kPinnedChipSpacing);
        auto *open = new QPushButton(chip);
        open->setObjectName(QStringLiteral("group-pinned-open"));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        const QString from = trimmed(message.value(MessageKey::from));
        QString text = trimmed(message.value(MessageKey::text));
        // A message whose trimmed text is empty, such as one without a caption, gets a general
        // word instead. With the sender "Аня" the chip reads "Аня: Сообщение"; with no sender the
        // prefix and its colon are left out.
        if (text.isEmpty())
            text = QStringLiteral("Сообщение");
        const QString shown = from.isEmpty() ? text : from + QStringLiteral(": ") + text;
        // The full text is kept beside the elided one on the button, so chipTexts can return it
        // uncut.
        open->setProperty("chipText", shown);
        // The text is cut to 50 pixels less than the chip's greatest width, since the unpin
        // button, padding and spacing share the chip with it.
        open->setText(open->fontMetrics().elidedText(shown, Qt::ElideRight, kChipMaxWidth - 50));
        open->setStyleSheet(GroupChatStyle::pinnedChipTextSheet());
        auto *close = new QToolButton(chip);
        close->setObjectName(QStringLiteral("group-pinned-unpin"));
        close->setIcon(materialIcon(QStringLiteral("close"), 14, QColor::fromRgba(VelmoraPalette::kSecondaryText)));
        close->setToolTip(QStringLiteral("Открепить"));
        close->setAutoRaise(true);
        chipRow->addWidget(open, 1);
        chipRow->addWidget(close);
        // Each handler holds its own copy of the message, so the signal carries it as it was when
        // the chip was made, even after the caller's list has changed.
        connect(open, &QPushButton::clicked, this, [this, message] { Q_EMIT jumpRequested(message); });
        connect(close, &QToolButton::clicked, this, [this, message] { Q_EMIT unpinRequested(message); });
        // The rising position keeps the chips in list order, where appending would put them after
        // the stretch.
        m_rowLayout->insertWidget(at++, chip);
    }
}

// Reads the chips back from the layout from left to right, so the order matches the last setPinned
// call.
QStringList GroupPinnedStrip::chipTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (QWidget *chip = m_rowLayout->itemAt(i)->widget())
            if (auto *open = chip->findChild<QPushButton *>(QStringLiteral("group-pinned-open")))
                texts.append(open->property("chipText").toString());
    return texts;
}

// Builds the sheet from the names as they are at the call; later membership changes do not reach
// it. The heading joins the group name and the member count, as in "Team • 3".
QWidget *buildGroupMembersSheet(QWidget *parent, const QString &name, const QStringList &members, const QString &creator)
{
    auto *sheet = new QWidget(parent);
    sheet->setObjectName(QStringLiteral("group-members-sheet"));
    // The height is capped, so a long member list scrolls inside the sheet while the heading and
    // divider stay in place.
    sheet->setMaximumHeight(GroupChatStyle::kMembersSheetMaxHeight);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(GroupChatStyle::kSheetPadding);
    column->setSpacing(GroupChatStyle::kMembersSpacing);
    auto *head = new QHBoxLayout;
    head->addWidget(groupIcon(sheet, 36));
    auto *title = new QLabel(name + QStringLiteral(" • ") + QString::number(members.size()), sheet);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("group-members-title"));
    title->setStyleSheet(labelStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kMembersTitlePixels, true));
    head->addWidget(title, 1);
    column->addLayout(head);
    auto *divider = new QFrame(sheet);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(GroupChatStyle::dividerSheet());
    column->addWidget(divider);
    auto *scroll = new QScrollArea(sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent, like the row in the pinned strip; setWidget below gives it to the
    // scroll area.
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const QString &member : members) {
        auto *row = new QHBoxLayout;
        // The avatar and labels are parented to the list because a QHBoxLayout is not a widget and
        // cannot be their parent.
        auto *avatar = new AvatarWidget(list, 36);
        avatar->setName(member);
        auto *label = new QLabel(member, list);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("group-member-name"));
        label->setStyleSheet(labelStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kMemberPixels, false));
        row->addWidget(avatar);
        row->addWidget(label, 1);
        // The creator is found by exact comparison of names, so a difference in case or spacing
        // means no mark. If no member equals the creator, the list simply has none.
        if (member == creator) {
            auto *mark = new QLabel(QStringLiteral("создатель"), list);
            mark->setTextFormat(Qt::PlainText);
            mark->setObjectName(QStringLiteral("group-member-creator"));
            mark->setStyleSheet(labelStyle(VelmoraPalette::kAccent, GroupChatStyle::kCreatorMarkPixels, true));
            row->addWidget(mark);
        }
        rows->addLayout(row);
    }
    // Spare height goes below the last member, so a few rows are not spread over the sheet.
    rows->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    return sheet;
}

}  // namespace quelto
