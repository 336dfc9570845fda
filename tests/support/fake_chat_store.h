#pragma once

#include "screens/chat/chat_environment.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace quelto::test {

// The private chat's device store in memory: conversations under the sorted pair of names,
// pinned entries, unread counters, avatars and the background settings, with counters of writes.
class InMemoryChatStore final : public ChatStore {
public:
    static QString pairKey(const QString &a, const QString &b)
    {
        return a < b ? a + QLatin1Char('_') + b : b + QLatin1Char('_') + a;
    }

    QList<QVariantMap> getMessages(const QString &me, const QString &peer) override
    {
        ++loadCount;
        return conversations.value(pairKey(me, peer));
    }
    void saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages) override
    {
        ++saveCount;
        conversations.insert(pairKey(me, peer), messages);
    }
    // A write like saveMessages, without copying the conversation (bursts of thousands append).
    void appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records) override
    {
        ++saveCount;
        conversations[pairKey(me, peer)].append(records);
    }
    QList<QVariantMap> getPinnedMessages(const QString &me, const QString &peer) override
    {
        return pinned.value(pairKey(me, peer));
    }
    void addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry) override
    {
        QList<QVariantMap> &entries = pinned[pairKey(me, peer)];
        const QString id = entry.value(QStringLiteral("messageId")).toString();
        entries.removeIf([&](const QVariantMap &e) { return e.value(QStringLiteral("messageId")).toString() == id; });
        entries.prepend(entry);
    }
    void removePinnedMessage(const QString &me, const QString &peer, const QString &messageId) override
    {
        pinned[pairKey(me, peer)].removeIf(
            [&](const QVariantMap &e) { return e.value(QStringLiteral("messageId")).toString() == messageId; });
    }
    // The other names of the stored pairs that hold `me`.
    QStringList getChatUsers(const QString &me) override
    {
        QStringList users = extraChatUsers;
        for (auto it = conversations.cbegin(); it != conversations.cend(); ++it) {
            const QStringList pair = it.key().split(QLatin1Char('_'));
            if (pair.size() == 2 && pair.contains(me))
                users.append(pair.first() == me ? pair.last() : pair.first());
        }
        return users;
    }
    void clearUnreadCount(const QString &me, const QString &peer) override
    {
        ++clearUnreadCount_;
        unread.insert(me + QLatin1Char('_') + peer, 0);
    }
    std::optional<QString> getAvatar(const QString &user) override
    {
        if (!avatars.contains(user))
            return std::nullopt;
        return avatars.value(user);
    }
    QCoro::Task<std::optional<QString>> getLightBackground() override { co_return background; }
    QCoro::Task<double> getBackgroundOpacity() override { co_return backgroundOpacity; }
    qint64 getTextColor() override { return textColor; }

    QList<QVariantMap> stored(const QString &me, const QString &peer) const { return conversations.value(pairKey(me, peer)); }

    qint64 textColor = 0xFFFFFFFFLL;
    QHash<QString, QList<QVariantMap>> conversations;
    QHash<QString, QList<QVariantMap>> pinned;
    QHash<QString, qint64> unread;
    QHash<QString, QString> avatars;
    QStringList extraChatUsers;  // chat peers listed beside the stored conversations
    std::optional<QString> background;
    double backgroundOpacity = 0.35;
    int saveCount = 0;
    int loadCount = 0;  // reads of a whole conversation
    int clearUnreadCount_ = 0;
};

// A call log the test fills; notify() tells the chat it changed.
class FakeChatCallLog final : public ChatCallLog {
public:
    QList<QVariantMap> items(const QString &me) const override { return entries.value(me); }
    void notify() { Q_EMIT changed(); }

    QHash<QString, QList<QVariantMap>> entries;
};

}  // namespace quelto::test
