#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "services/connection/frame_envelope.h"

namespace quelto {

class ScreenHost;
class SocketService;

// What the group creation and add-members pages share: the registered users as a checklist
// (without the signed-in user and the names `excluded()` leaves out, each once, sorted ignoring
// case), the chosen names in the order of choosing, and one request waited for. The request's
// send result decides: an unsent request, or a connection lost while waiting, ends the waiting.
class GroupMemberPickState : public QObject {
    Q_OBJECT
public:
    static inline const QString kNoConnection = QStringLiteral("Нет соединения с сервером");

    GroupMemberPickState(SocketService &socket, ScreenHost &host, QObject *parent = nullptr);
    ~GroupMemberPickState() override;

    // Registers the frame handler and asks for the registered users (once).
    void open();
    void dispose();
    bool isShown() const;

    const QStringList &users() const { return m_users; }
    const QStringList &selectedUsers() const { return m_selectedUsers; }
    bool isSelected(const QString &user) const { return m_selectedUsers.contains(user); }
    bool loading() const { return m_loading; }
    // The request is on its way and not answered.
    bool busy() const { return m_busy; }
    // Ticks or unticks a user (not while busy).
    void setSelected(const QString &user, bool selected);
    // "Выбрано: N".
    QString selectionCountText() const;

    void handleMessage(const FrameEnvelope &frame);

Q_SIGNALS:
    void changed();

protected:
    virtual QStringList excluded() const { return {}; }
    // The page's own frames; true when taken.
    virtual bool handlePageFrame(const QString &type, const QVariantMap &data) = 0;
    // Starts waiting when `sent`, else tells why nothing happens.
    void beginRequest(bool sent);
    void endRequest();
    // Closes the page with the group.
    void finish(const QVariantMap &group);
    void showReason(const QVariantMap &data, const QString &fallback);

    SocketService &m_socket;
    ScreenHost &m_host;

private:
    void _setUsers(const QVariantList &users);

    bool m_opened = false;
    bool m_disposed = false;
    QStringList m_users;
    QStringList m_selectedUsers;
    bool m_loading = true;
    bool m_busy = false;
    QMetaObject::Connection m_phaseConnection;
};

// The group creation page: the name, the chosen members, "create_group".
class GroupCreateScreenState final : public GroupMemberPickState {
    Q_OBJECT
public:
    static constexpr int kMinNameLength = 2;
    static constexpr int kMaxNameLength = 60;
    using GroupMemberPickState::GroupMemberPickState;

    // The confirm button, with the name field's text.
    void createGroup(const QString &nameText);
    QString buttonText() const { return busy() ? QStringLiteral("Создание...") : QStringLiteral("Создать группу"); }

protected:
    bool handlePageFrame(const QString &type, const QVariantMap &data) override;
};

// The add-members page of one group (its creator's): the users not yet in it, "add_group_members".
class GroupAddMembersScreenState final : public GroupMemberPickState {
    Q_OBJECT
public:
    GroupAddMembersScreenState(QVariantMap group, SocketService &socket, ScreenHost &host, QObject *parent = nullptr);

    const QVariantMap &group() const { return m_group; }
    QString groupId() const;
    void addMembers();
    QString buttonText() const;
    bool buttonEnabled() const { return !busy() && !selectedUsers().isEmpty(); }

protected:
    QStringList excluded() const override;
    bool handlePageFrame(const QString &type, const QVariantMap &data) override;

private:
    QVariantMap m_group;
};

}  // namespace quelto
