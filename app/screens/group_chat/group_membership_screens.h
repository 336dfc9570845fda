#pragma once

#include <QVariantMap>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace quelto {

class GroupAddMembersScreenState;
class GroupCreateScreenState;
class GroupMemberPickState;
class ScreenHost;
class SocketService;

// The frame both membership pages share: a header, optional content above the list, the row
// "label · Выбрано: N", the checklist of users (or a progress indicator or the empty text) and
// the full-width confirm button.
class GroupMemberPickScreen : public QWidget {
    Q_OBJECT
public:
    ~GroupMemberPickScreen() override;

    QPushButton *confirmButton() const { return m_confirm; }
    QLabel *countLabel() const { return m_count; }
    // The names of the checklist rows shown, in order.
    QStringList listedUsers() const;
    // Ticks a row as a click would.
    void toggleUser(const QString &user);

protected:
    explicit GroupMemberPickScreen(QWidget *parent);
    void buildFrame(GroupMemberPickState &state, const QString &title, const QString &subtitle, QWidget *above,
                    const QString &sectionLabel, const QString &emptyText);
    virtual void renderButton() = 0;
    void showEvent(QShowEvent *event) override;

    std::unique_ptr<ScreenHost> m_host;
    GroupMemberPickState *m_pick = nullptr;
    QPushButton *m_confirm = nullptr;

private:
    void renderList();

    QLabel *m_count = nullptr;
    QStackedWidget *m_area = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
    QStringList m_shownUsers;
    bool m_opened = false;
};

// The page where the user names a new group and picks its first members.
class GroupCreateScreen final : public GroupMemberPickScreen {
    Q_OBJECT
public:
    explicit GroupCreateScreen(SocketService &socket, QWidget *parent = nullptr);
    ~GroupCreateScreen() override;
    GroupCreateScreenState &state() const { return *m_state; }
    QLineEdit *nameField() const { return m_name; }

protected:
    void renderButton() override;

private:
    std::unique_ptr<GroupCreateScreenState> m_state;
    QLineEdit *m_name = nullptr;
};

// The page where the group's creator adds members.
class GroupAddMembersScreen final : public GroupMemberPickScreen {
    Q_OBJECT
public:
    GroupAddMembersScreen(const QVariantMap &group, SocketService &socket, QWidget *parent = nullptr);
    ~GroupAddMembersScreen() override;
    GroupAddMembersScreenState &state() const { return *m_state; }

protected:
    void renderButton() override;

private:
    std::unique_ptr<GroupAddMembersScreenState> m_state;
};

}  // namespace quelto
