#include "screens/group_chat/group_membership_screens.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_chat_widgets.h"
#include "screens/group_chat/group_membership_state.h"
#include "services/connection/message_record.h"
#include "theme/group_chat_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "ui/avatar_widget.h"
#include "ui/dialog_kit.h"
#include "ui/widget_screen_host.h"

namespace quelto {

namespace {

QString textStyle(QRgb colour, int px, int weight)
{
    return GroupChatStyle::textSheet(colour, px, weight);
}

// A user's row of the checklist: a click anywhere on it (the avatar, the name, the free space)
// toggles the user's box, as the box itself does; keyboard focus stays on the box.
class PickRow final : public QWidget {
public:
    explicit PickRow(QWidget *parent = nullptr) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }
    void setBox(QCheckBox *box) { m_box = box; }

protected:
    void mousePressEvent(QMouseEvent *event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        event->accept();
        if (m_box && m_box->isEnabled())
            m_box->toggle();
    }

private:
    QCheckBox *m_box = nullptr;
};

}  // namespace

GroupMemberPickScreen::GroupMemberPickScreen(QWidget *parent)
    : QWidget(parent), m_host(std::make_unique<WidgetScreenHost>(this))
{
}

GroupMemberPickScreen::~GroupMemberPickScreen() = default;

void GroupMemberPickScreen::buildFrame(GroupMemberPickState &state, const QString &title, const QString &subtitle,
                                       QWidget *above, const QString &sectionLabel, const QString &emptyText)
{
    m_pick = &state;
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(GroupChatStyle::groundSheet(objectName(), VelmoraPalette::kBackground));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(GroupChatStyle::kSheetPadding);
    column->setSpacing(GroupChatStyle::kPickSpacing);

    auto *head = new QHBoxLayout;
    QToolButton *back = groupBarButton(this, QStringLiteral("arrow_back"), QStringLiteral("Назад"), QStringLiteral("group-pick-back"));
    connect(back, &QToolButton::clicked, this, [this] { m_host->closeScreen(); });
    head->addWidget(back);
    auto *titles = new QVBoxLayout;
    auto *heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("group-pick-title"));
    heading->setStyleSheet(textStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kPickTitlePixels, GroupChatStyle::kBold));
    titles->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto *small = new QLabel(subtitle, this);
        small->setTextFormat(Qt::PlainText);
        small->setObjectName(QStringLiteral("group-pick-subtitle"));
        small->setStyleSheet(textStyle(VelmoraPalette::kSecondaryText, GroupChatStyle::kPickSubtitlePixels, GroupChatStyle::kRegular));
        titles->addWidget(small);
    }
    head->addLayout(titles, 1);
    column->addLayout(head);
    if (above)
        column->addWidget(above);

    auto *section = new QHBoxLayout;
    auto *label = new QLabel(sectionLabel, this);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(textStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kPickSectionPixels, GroupChatStyle::kDemiBold));
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setObjectName(QStringLiteral("group-pick-count"));
    m_count->setStyleSheet(textStyle(VelmoraPalette::kAccent, GroupChatStyle::kPickCountPixels, GroupChatStyle::kDemiBold));
    section->addWidget(label, 1);
    section->addWidget(m_count);
    column->addLayout(section);

    m_area = new QStackedWidget(this);
    auto *progress = new QProgressBar(m_area);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(GroupChatStyle::kLoadingBarHeight);
    m_area->addWidget(progress);
    m_empty = new QLabel(emptyText, m_area);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setObjectName(QStringLiteral("group-pick-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(textStyle(VelmoraPalette::kSecondaryText, GroupChatStyle::kPickEmptyPixels, GroupChatStyle::kRegular));
    m_area->addWidget(m_empty);
    auto *scroll = new QScrollArea(m_area);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->addStretch();
    scroll->setWidget(list);
    m_area->addWidget(scroll);
    column->addWidget(m_area, 1);

    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("group-pick-confirm"));
    m_confirm->setFixedHeight(GroupChatStyle::kConfirmButtonHeight);
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(GroupChatStyle::confirmButtonSheet());
    column->addWidget(m_confirm);

    connect(&state, &GroupMemberPickState::changed, this, [this] {
        renderList();
        renderButton();
    });
    renderList();
}

void GroupMemberPickScreen::renderList()
{
    m_count->setText(m_pick->selectionCountText());
    m_area->setCurrentIndex(m_pick->loading() ? 0 : m_pick->users().isEmpty() ? 1 : 2);
    if (m_shownUsers != m_pick->users()) {
        dialog_kit::clearLayout(m_rows, dialog_kit::Disposal::now, 1);
        m_shownUsers = m_pick->users();
        int at = 0;
        for (const QString &user : std::as_const(m_shownUsers)) {
            auto *row = new PickRow;
            row->setObjectName(QStringLiteral("group-pick-row"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(GroupChatStyle::kPickRowPadding);
            auto *avatar = new AvatarWidget(row, 36);
            avatar->setName(user);
            auto *name = new QLabel(user, row);
            name->setTextFormat(Qt::PlainText);
            name->setStyleSheet(textStyle(VelmoraPalette::kOnSurface, GroupChatStyle::kPickNamePixels, GroupChatStyle::kRegular));
            auto *box = new QCheckBox(row);
            box->setObjectName(QStringLiteral("group-pick-check"));
            box->setProperty("user", user);
            box->setAccessibleName(user);
            row->setBox(box);
            line->addWidget(avatar);
            line->addWidget(name, 1);
            line->addWidget(box);
            connect(box, &QCheckBox::toggled, this, [this, user](bool on) { m_pick->setSelected(user, on); });
            m_rows->insertWidget(at++, row);
        }
    }
    for (QCheckBox *box : findChildren<QCheckBox *>(QStringLiteral("group-pick-check"))) {
        const QSignalBlocker quiet(box);
        box->setChecked(m_pick->isSelected(box->property("user").toString()));
        box->setEnabled(!m_pick->busy());
    }
}

QStringList GroupMemberPickScreen::listedUsers() const { return m_shownUsers; }

void GroupMemberPickScreen::toggleUser(const QString &user)
{
    for (QCheckBox *box : findChildren<QCheckBox *>(QStringLiteral("group-pick-check")))
        if (box->property("user").toString() == user && box->isEnabled())
            box->toggle();
}

void GroupMemberPickScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        m_pick->open();
    }
}

GroupCreateScreen::GroupCreateScreen(SocketService &socket, QWidget *parent)
    : GroupMemberPickScreen(parent)
{
    setObjectName(QStringLiteral("group-create"));
    m_state = std::make_unique<GroupCreateScreenState>(socket, *m_host);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("group-create-name"));
    m_name->setPlaceholderText(QStringLiteral("Название группы"));
    m_name->setMaxLength(GroupCreateScreenState::kMaxNameLength);
    m_name->addAction(materialIcon(QStringLiteral("groups"), 18, QColor::fromRgba(VelmoraPalette::kAccent)), QLineEdit::LeadingPosition);
    m_name->setStyleSheet(GroupChatStyle::nameFieldSheet());
    buildFrame(*m_state, QStringLiteral("Новая группа"), QString(), m_name, QStringLiteral("Участники"),
               QStringLiteral("Нет доступных пользователей"));
    m_confirm->setIcon(materialIcon(QStringLiteral("group_add"), 20, QColor::fromRgba(VelmoraPalette::kOnAccent)));
    connect(m_confirm, &QPushButton::clicked, this, [this] { m_state->createGroup(m_name->text()); });
    renderButton();
}

GroupCreateScreen::~GroupCreateScreen() { m_state->dispose(); }

void GroupCreateScreen::renderButton()
{
    m_confirm->setText(m_state->buttonText());
    m_confirm->setEnabled(!m_state->busy());
    m_name->setEnabled(!m_state->busy());
}

GroupAddMembersScreen::GroupAddMembersScreen(const QVariantMap &group, SocketService &socket, QWidget *parent)
    : GroupMemberPickScreen(parent)
{
    setObjectName(QStringLiteral("group-add-members"));
    m_state = std::make_unique<GroupAddMembersScreenState>(group, socket, *m_host);
    buildFrame(*m_state, QStringLiteral("Добавить участников"), group::groupNameOf(group), nullptr,
               QStringLiteral("Новые участники"), QStringLiteral("Все зарегистрированные пользователи уже в группе"));
    m_confirm->setIcon(materialIcon(QStringLiteral("person_add"), 20, QColor::fromRgba(VelmoraPalette::kOnAccent)));
    connect(m_confirm, &QPushButton::clicked, this, [this] { m_state->addMembers(); });
    renderButton();
}

GroupAddMembersScreen::~GroupAddMembersScreen() { m_state->dispose(); }

void GroupAddMembersScreen::renderButton()
{
    m_confirm->setText(m_state->buttonText());
    m_confirm->setEnabled(m_state->buttonEnabled());
}

}  // namespace quelto
