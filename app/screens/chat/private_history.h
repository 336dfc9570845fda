#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

#include "base/iso_time.h"
#include "base/once_per_turn.h"
#include "screens/chat/chat_environment.h"

namespace quelto {

class ChatScreenState;

// The stored conversation of a private chat as its state lists it, without widgets: the newest
// page loaded on opening (normalised, merged with the call-log rows, sorted), older pages as the
// list scrolls up or a jump needs them, the pinned records from further back that the banner shows,
// received records stored in one write per turn of the event loop, and changes to records the list
// does not reach, made where they are stored.
//
// It works on the state's list of messages and emits the state's message signals; the state owns
// it (ChatScreenState::history()). The rest it takes from the state's public side: the signed-in
// user, whether the page is shown, whether a server frame is being handled, the viewport.
class PrivateHistory {
public:
    // `peer`: the other side of the conversation.
    PrivateHistory(ChatScreenState &state, QList<QVariantMap> &messages, ChatStore &store, ChatCallLog &callLog,
                   QString peer);
    PrivateHistory(const PrivateHistory &) = delete;
    PrivateHistory &operator=(const PrivateHistory &) = delete;

    // Records read from the store at a time.
    static constexpr qsizetype kPageSize = 200;
    // The stored records the list keeps while it shows its newest end: when more arrive, the
    // oldest go back to the store (they are stored by then) and come again as the list scrolls up,
    // so a burst of received messages leaves as many listed as a few pages.
    static constexpr qsizetype kNewestWindow = 5 * kPageSize;

    // --- loading
    // Loads the newest page of the stored conversation (further back while its oldest page still
    // holds incoming messages not marked read) and the pinned records the banner needs; older
    // records are loaded as the list scrolls up (loadOlderMessages).
    void loadMessages();
    // Stored records older than those listed, not loaded yet.
    qsizetype olderStoredCount() const { return m_olderStored; }
    // Loads up to `count` stored records older than those listed (fewer where they are already
    // listed); the number added. One list change.
    int loadOlderMessages(qsizetype count = kPageSize);
    // Loads the older records down to the stored message with this id; whether it is listed then.
    bool loadMessagesUpTo(const QString &id);
    // The list scrolled: older records are loaded at the end of the turn when it is near its
    // oldest listed one.
    void requestOlderWhenNearTop();
    // The call-log changed: the list is read afresh with its rows.
    void refreshCallHistory();

    // --- the pinned records from further back than the list reaches (oldest first)
    const QList<QVariantMap> &olderPinned() const { return m_olderPinned; }
    // The loaded pinned records that are not listed change with `change` (false: removed).
    void changeOlderPinned(const QString &id, const std::function<bool(QVariantMap &)> &change);
    // A pin of a message the list does not reach changed: where it is stored, and the banner's copy.
    void setUnlistedPinned(const QString &id, bool pinned);

    // --- the listed records
    // False when it was already shown (or the screen is closed).
    bool addMessageIfNotExists(QVariantMap record);
    // Raises the status of an own message, listed or stored.
    void updateMessageStatus(const QString &id, const QString &status);
    // Raises the count of the undecryptable-message bubble `burstId` (listed or stored) to
    // `count`; false when there is no such bubble.
    bool countUndecryptable(const QString &burstId, int count);
    void removeMessagesWhere(const std::function<bool(const QVariantMap &)> &predicate, bool *changed);
    // The listed messages `ids` could not be stored (their write failed and waits to be tried
    // again): their bubbles say so. Marks of messages stored since are taken off.
    void markNotStored(const QStringList &ids);
    void clearStoredMarks();
    // Whether a listed record is an incoming message this device has not marked read.
    bool isUnreadIncoming(const QVariantMap &record, const QString &user) const;

    // --- storing
    // Stores the listed records at these indices where they are stored (call-log rows are never
    // stored): the store changes those records only, never the whole conversation.
    void storeMessages(const QList<int> &indices);
    // The listed message `id` changed (a reaction): stored at the end of the turn, together with
    // every other change of the turn, in one write however many frames changed it.
    void storeChangedLater(const QString &id);
    // Runs the stores that wait for the end of the turn now (closing).
    void storePending() { m_storeTurn.runPending(); }
    // Applies `change` to the stored records that name `id` (its own, a quote); for records that
    // are not listed, whose change the list cannot store. The number changed or removed.
    int changeStored(const QString &id, const std::function<ChatStore::RecordChange(QVariantMap &)> &change);
    // The message `id` where the list does not reach changes with `change`: the pinned copy
    // loaded from further back and its own stored record.
    void changeUnlisted(const QString &id, const std::function<void(QVariantMap &)> &change);
    // The reactions of the message `id` where the list does not reach: the pinned copy changes at
    // once, the stored record at the end of the turn with every other such change of the turn
    // (the latest reactions of each message), found through the store's index of ids and written
    // at once, so that a flood of reactions costs one look-up per message and one write per turn.
    void setUnlistedReactions(const QString &id, const QMap<QString, QString> &reactions);
    // Removes the peer's messages from the store (and the pinned ones not listed).
    void removeStoredPeerMessages();

private:
    // The call-log rows of this peer as list records.
    QList<QVariantMap> callHistoryMessages(const QString &me) const;
    void sortMessagesChronologically();
    // Appends the received records that wait for the end of the turn to the store.
    void storeReceived();
    int insertSorted(QVariantMap record);
    // Whether a listed record is the same message (chat::sameMessage), found through the index of
    // listed ids rather than a pass over the conversation.
    bool isListed(const QVariantMap &record) const;
    // The listed records changed other than by insertSorted: the index is built again when asked.
    void forgetListedIds() { m_listedCount = -1; }
    // A stored record as the chat shows it (pinned by the entries, reactions, own, status).
    void normalizeStored(QVariantMap &record, const QString &user) const;
    // Loads older records when the list is scrolled near its oldest listed one.
    void loadOlderWhenNearTop();
    // Lets the oldest stored records go beyond kNewestWindow while the list shows its newest end.
    void keepNewestWindow();
    void emitChanged();

    ChatScreenState &m_state;
    QList<QVariantMap> &m_messages;
    ChatStore &m_store;
    ChatCallLog &m_callLog;
    QString m_peer;
    // Reads the listed records' times while the list is shown (a local time's zone offset once
    // per hour, not once per comparison).
    IsoTimeReader m_timeReader;
    // The trimmed ids of the listed records with how often each occurs, how many records have
    // none, and the length of the list they were counted for (-1: count again).
    mutable QHash<QString, int> m_listedIds;
    mutable int m_idlessListed = 0;
    mutable qsizetype m_listedCount = -1;
    // The stored records before the listed ones (not loaded), and those of them the pinned banner
    // shows (oldest first), with the ids the pinned entries name.
    qsizetype m_olderStored = 0;
    QList<QVariantMap> m_olderPinned;
    QSet<QString> m_pinnedEntryIds;
    OncePerTurn m_olderTurn;
    // Records added at the end of the conversation in this turn, not stored yet.
    QList<QVariantMap> m_unstored;
    // Ids of listed records changed in this turn, not stored yet.
    QSet<QString> m_changedIds;
    void storeChanged();
    // The reactions of records the list does not reach, set in this turn, not stored yet.
    QHash<QString, QMap<QString, QString>> m_unlistedReactions;
    void storeUnlistedReactions();
    OncePerTurn m_storeTurn;
    // After the turn's records reached the list and the store.
    OncePerTurn m_windowTurn;
    // Whether a listed record may carry the mark of a write that failed (markNotStored).
    bool m_notStoredMarks = false;
};

}  // namespace quelto
