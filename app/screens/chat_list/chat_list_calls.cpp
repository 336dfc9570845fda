/*
 * Holds the chat list's call actions and two of its sheets. Calls are refused with a notice while
 * offline or during another call; history and contacts are gathered for display. The sheets run as
 * coroutines that suspend while open, then check that the state still exists and is shown before
 * they act on the choice.
 */
#include "base/detach.h"
#include "screens/chat_list/chat_list_screen_state.h"

#include "screens/chat_list/chat_list_pulse.h"
#include "services/connection/socket_service.h"
#include "services/pulse/pulse_service.h"
#include "ui/screen_host.h"

#include <QPointer>

#include <algorithm>

namespace quelto {

// Blank or unreadable input gives an empty text. 09:07 UTC on 5 March, shown in a zone three hours
// ahead, becomes "05.03 · 12:07". A time without an offset is read as local time.
QString ChatListScreenState::formatCallDate(const QString &time, const QTimeZone &zone)
{
    const QString text = time.trimmed();
    if (text.isEmpty())
        return {};
    const QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!instant.isValid())
        return {};
    return instant.toTimeZone(zone).toString(QStringLiteral("dd.MM · HH:mm"));
}

void ChatListScreenState::dial(const QString &peer, bool video)
{
    constexpr int kNoticeMs = 4000;
    // Checked before the running call, so a user who is offline sees the connection notice even
    // during a call.
    if (!m_environment.socket.isConnected() || !m_environment.socket.isAuthenticated()) {
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Для звонка подключитесь к серверу"), kNoticeMs));
        return;
    }
    // The hook is optional; when unset, no call counts as active.
    if (m_environment.callInProgress && m_environment.callInProgress()) {
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Звонок уже активен"), kNoticeMs));
        return;
    }
    // The call page is opened by the call host once the engine's phase changes.
    if (m_environment.startCall) {
        // dial() is no coroutine, so it hands the result of startCall to detach() instead of
        // awaiting it.
        detach(m_environment.startCall(peer, video));
    }
}

QList<QVariantMap> ChatListScreenState::callHistory() const
{
    return m_environment.callLog ? m_environment.callLog->items(currentUser()) : QList<QVariantMap>();
}

QStringList ChatListScreenState::callContacts() const
{
    QStringList names;
    // The group prefix is tested on a view, so a text is requested only for the keys that are
    // kept.
    for (qsizetype i = 0; i < _conversationKeys.size(); ++i)
        if (!_conversationKeys.viewAt(i).startsWith(kGroupPrefix))
            names.append(_conversationKeys.at(i));
    // Compares by character code, so capitals come before small letters: "Zoe" stands before
    // "adam".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    return names;
}

QCoro::Task<void> ChatListScreenState::showPulseRequests()
{
    PulseService *pulses = m_environment.pulses;
    if (!pulses)
        co_return;
    pulses->markAllSeen();
    // The state can be destroyed while the sheet is open, so `self` is tested before any member is
    // used again.
    QPointer<ChatListScreenState> self(this);
    const QVariant peer = co_await m_host.showSheet(chat_list_pulse::requestsSheet(*pulses, currentUser()));
    if (!self || !_shown())
        co_return;
    // Only a non-empty text names a chat to open; any other result ends here.
    if (peer.typeId() == QMetaType::QString && !peer.toString().isEmpty())
        co_await openChat(peer.toString());
}

QCoro::Task<void> ChatListScreenState::showCommandActions()
{
    ActionSheetRequest sheet;
    sheet.title = QStringLiteral("QUELTO COMMAND");
    sheet.actions.append(SheetAction{QStringLiteral("pulse"), QStringLiteral("bolt"), uiText(QStringLiteral("pulseRequests")),
                                     uiText(QStringLiteral("pulseSubtitle"))});
    sheet.actions.append(SheetAction{QStringLiteral("group"), QStringLiteral("groups"), uiText(QStringLiteral("createTeam")),
                                     uiText(QStringLiteral("newGroupChat"))});
    sheet.actions.append(SheetAction{QStringLiteral("refresh"), QStringLiteral("sync"), uiText(QStringLiteral("refreshConnection")),
                                     uiText(QStringLiteral("syncContactsEvents"))});
    sheet.actions.append(SheetAction{QStringLiteral("settings"), QStringLiteral("tune"), uiText(QStringLiteral("system")),
                                     uiText(QStringLiteral("velmoraSettings"))});
    QPointer<ChatListScreenState> self(this);
    const std::optional<QString> choice = co_await m_host.chooseAction(std::move(sheet));
    if (!self || !_shown() || !choice)
        co_return;
    // These ids must match the ones given to the actions above; an id without a branch does
    // nothing.
    if (*choice == QLatin1String("pulse"))
        co_await showPulseRequests();
    else if (*choice == QLatin1String("group"))
        co_await openCreateGroup();
    else if (*choice == QLatin1String("refresh"))
        co_await refreshChats();
    else if (*choice == QLatin1String("settings"))
        selectSection(2);
}

}  // namespace quelto
