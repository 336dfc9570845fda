/*
 * Plays the group page's view of the call engine, with answers taken from public fields and
 * requests kept in lists. begin() and watch() share request(), which finishes at once or parks on
 * a completion until finishRequests(). showCallPage() parks the same way until closeCallPages().
 * This lets a test look at the page while a request or call page is still pending.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include "screens/group_chat/group_chat_environment.h"
#include "ui/completion.h"

namespace quelto::test {

// The group call engine as the group page sees it: its fields are set by the test, its
// operations are recorded. begin/watch complete at once unless `holdRequests` is set (then
// finishRequests() completes them); showCallPage() waits until the test closes the page.
class FakeGroupChatCalls final : public GroupChatCalls {
public:
    struct Begin {
        QString groupId, name;
        bool video = false;
    };
    struct Watch {
        QString groupId, name, callId;
    };

    bool isAvailable = true;
    // Keyed by group id; a group missing here has no call, and call() returns nullopt for it.
    QHash<QString, GroupChatCallInfo> calls;
    GroupChatCallPhase currentPhase = GroupChatCallPhase::idle;
    QString ownGroupId;
    QSet<QString> pendingJoins;
    QList<GroupChatCallVideo> remotes;
    std::optional<GroupChatCallVideo> local;
    // Looked at when a request starts, so switching it off later does not release those already
    // held.
    bool holdRequests = false;

    QStringList requested;
    QList<Begin> begins;
    QList<Watch> watches;
    int callPagesShown = 0;

    bool available() const override { return isAvailable; }
    void requestState(const QString &groupId) override { requested.append(groupId); }
    std::optional<GroupChatCallInfo> call(const QString &groupId) const override
    {
        if (!calls.contains(groupId))
            return std::nullopt;
        return calls.value(groupId);
    }
    GroupChatCallPhase phase() const override { return currentPhase; }
    QString groupId() const override { return ownGroupId; }
    bool isJoinPending(const QString &groupId) const override { return pendingJoins.contains(groupId); }

    QCoro::Task<void> begin(QString groupId, QString name, bool video) override
    {
        // Recorded before the wait, so a test sees the request while it is still held. The phase
        // and ownGroupId do not change; the test sets them.
        begins.append({groupId, name, video});
        co_await request();
    }
    QCoro::Task<void> watch(QString groupId, QString name, QString callId) override
    {
        watches.append({groupId, name, callId});
        co_await request();
    }
    QList<GroupChatCallVideo> remoteRenderers() const override { return remotes; }
    std::optional<GroupChatCallVideo> localRenderer() const override { return local; }

    QCoro::Task<void> showCallPage() override
    {
        ++callPagesShown;
        Completion<bool> closed;
        // The list holds a copy of the handle that the coroutine waits on, and completing that
        // copy resumes it.
        m_openPages.append(closed);
        co_await closed.wait();
    }

    // Counts pages still waiting, whereas callPagesShown keeps the total: after two pages are
    // shown and closed, this gives 0 and the total stays 2.
    int openCallPages() const
    {
        int open = 0;
        for (const Completion<bool> &page : m_openPages)
            open += page.isDone() ? 0 : 1;
        return open;
    }
    // Closes every call page shown so far.
    void closeCallPages()
    {
        // The list is swapped out first, because completing a page can resume code that opens
        // another; that one lands in the fresh list and stays open.
        for (const Completion<bool> &page : std::exchange(m_openPages, {}))
            page.complete(true);
    }
    void finishRequests()
    {
        // Swapped out for the same reason: a request started by resumed code is held for the next
        // call.
        for (const Completion<bool> &pending : std::exchange(m_held, {}))
            pending.complete(true);
    }
    // A call with these roles, by user.
    static GroupChatCallInfo callWith(const QString &id, const QMap<QString, QString> &roles)
    {
        return GroupChatCallInfo{id, roles};
    }

private:
    QCoro::Task<void> request()
    {
        // Without holding, the task ends here with no suspension, so the caller carries on
        // directly.
        if (!holdRequests)
            co_return;
        Completion<bool> done;
        m_held.append(done);
        co_await done.wait();
    }

    QList<Completion<bool>> m_openPages;
    QList<Completion<bool>> m_held;
};

}  // namespace quelto::test
