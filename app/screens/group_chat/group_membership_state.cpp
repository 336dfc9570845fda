#include "screens/group_chat/group_membership_state.h"

#include <algorithm>

#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

GroupMemberPickState::GroupMemberPickState(SocketService &socket, ScreenHost &host, QObject *parent)
    : QObject(parent), m_socket(socket), m_host(host)
{
}

GroupMemberPickState::~GroupMemberPickState()
{
    if (m_opened && !m_disposed)
        dispose();
}

void GroupMemberPickState::open()
{
    if (m_opened)
        return;
    m_opened = true;
    m_socket.addMessageHandler(this, &GroupMemberPickState::handleMessage);
    m_phaseConnection = connect(&m_socket, &SocketService::connectionPhaseChanged, this, [this](VelmoraConnectionPhase phase) {
        if (m_busy && phase != VelmoraConnectionPhase::connected && isShown()) {
            endRequest();
            m_host.showSnackBar(SnackBarRequest::plain(kNoConnection));
        }
    });
    m_socket.getRegisteredUsers();
}

void GroupMemberPickState::dispose()
{
    if (!m_opened || m_disposed)
        return;
    m_disposed = true;
    m_socket.removeMessageHandler(this, &GroupMemberPickState::handleMessage);
    disconnect(m_phaseConnection);
}

bool GroupMemberPickState::isShown() const { return m_opened && !m_disposed && m_host.isShown(); }

void GroupMemberPickState::setSelected(const QString &user, bool selected)
{
    if (m_busy || user.isEmpty() || selected == m_selectedUsers.contains(user))
        return;
    if (selected)
        m_selectedUsers.append(user);
    else
        m_selectedUsers.removeAll(user);
    Q_EMIT changed();
}

QString GroupMemberPickState::selectionCountText() const
{
    return QStringLiteral("Выбрано: ") + QString::number(m_selectedUsers.size());
}

void GroupMemberPickState::handleMessage(const FrameEnvelope &frame)
{
    if (!isShown())
        return;
    const QVariantMap &data = frame.data();
    if (frame.type() == QLatin1String("registered_users")) {
        const QVariant users = data.value(QStringLiteral("users"));
        if (users.typeId() == QMetaType::QVariantList || users.typeId() == QMetaType::QStringList)
            _setUsers(users.toList());
        return;
    }
    handlePageFrame(frame.type(), data);
}

void GroupMemberPickState::_setUsers(const QVariantList &users)
{
    const QString me = m_socket.currentUserName();
    const QStringList left = excluded();
    QStringList names;
    for (const QVariant &entry : users) {
        const QString name = trimmed(entry);
        if (!name.isEmpty() && name != me && !left.contains(name) && !names.contains(name))
            names.append(name);
    }
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    m_users = names;
    m_loading = false;
    Q_EMIT changed();
}

void GroupMemberPickState::beginRequest(bool sent)
{
    if (!sent) {
        m_host.showSnackBar(SnackBarRequest::plain(kNoConnection));
        return;
    }
    m_busy = true;
    Q_EMIT changed();
}

void GroupMemberPickState::endRequest()
{
    m_busy = false;
    Q_EMIT changed();
}

void GroupMemberPickState::finish(const QVariantMap &group)
{
    endRequest();
    m_host.closeScreen(group);
}

void GroupMemberPickState::showReason(const QVariantMap &data, const QString &fallback)
{
    const QString reason = trimmed(data.value(QStringLiteral("reason")));
    m_host.showSnackBar(SnackBarRequest::plain(reason.isEmpty() ? fallback : reason));
}

// --- creation ---

void GroupCreateScreenState::createGroup(const QString &nameText)
{
    if (busy() || !isShown())
        return;
    const QString name = nameText.trimmed();
    if (name.size() < kMinNameLength) {
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Введите название группы")));
        return;
    }
    if (selectedUsers().isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Выберите хотя бы одного участника")));
        return;
    }
    beginRequest(m_socket.createGroup(name, selectedUsers()));
}

bool GroupCreateScreenState::handlePageFrame(const QString &type, const QVariantMap &data)
{
    if (type == QLatin1String("group_created")) {
        const QVariant group = data.value(QStringLiteral("group"));
        if (group.typeId() != QMetaType::QVariantMap)
            return false;
        finish(group.toMap());
        return true;
    }
    if (type == QLatin1String("group_error")) {
        endRequest();
        showReason(data, QStringLiteral("Не удалось создать группу"));
        return true;
    }
    return false;
}

// --- adding members ---

GroupAddMembersScreenState::GroupAddMembersScreenState(QVariantMap group, SocketService &socket, ScreenHost &host,
                                                       QObject *parent)
    : GroupMemberPickState(socket, host, parent), m_group(std::move(group))
{
}

QString GroupAddMembersScreenState::groupId() const { return groupIdOf(m_group); }

QStringList GroupAddMembersScreenState::excluded() const { return group::groupMembersOf(m_group); }

QString GroupAddMembersScreenState::buttonText() const
{
    if (busy())
        return QStringLiteral("Добавление...");
    if (selectedUsers().isEmpty())
        return QStringLiteral("Выберите участников");
    return QStringLiteral("Добавить (") + QString::number(selectedUsers().size()) + QLatin1Char(')');
}

void GroupAddMembersScreenState::addMembers()
{
    if (busy() || !isShown() || groupId().isEmpty() || selectedUsers().isEmpty())
        return;
    beginRequest(m_socket.addGroupMembers(groupId(), selectedUsers()));
}

bool GroupAddMembersScreenState::handlePageFrame(const QString &type, const QVariantMap &data)
{
    if (type == QLatin1String("group_updated")) {
        const QVariant group = data.value(QStringLiteral("group"));
        if (group.typeId() != QMetaType::QVariantMap || asText(group.toMap().value(GroupKey::id)) != groupId())
            return false;
        finish(group.toMap());
        return true;
    }
    if (type == QLatin1String("group_error")) {
        endRequest();
        showReason(data, QStringLiteral("Не удалось добавить участников"));
        return true;
    }
    return false;
}

}  // namespace quelto
