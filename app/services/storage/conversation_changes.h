#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace quelto {

// Says that a stored private conversation changed (a record appended or the history written
// back), right after the store holds it, so that what shows the conversation elsewhere (the
// conversation list beside the open chat) follows in the same turn. UI thread only.
class ConversationChanges final : public QObject {
    Q_OBJECT
public:
    // The one notifier of the process (never destroyed).
    static ConversationChanges &instance();

Q_SIGNALS:
    void conversationStored(const QString &me, const QString &peer);
    // A write of the conversation reached the file: what it holds is kept across a restart.
    void historyWritten(const QString &me, const QString &peer);
    // A write of the conversation failed (a full disk): the messages `ids` were not stored and
    // wait in memory to be written again; `reason` is the store's error.
    void historyWriteFailed(const QString &me, const QString &peer, const QStringList &ids, const QString &reason);
    // Every message that waited has been written.
    void unsavedMessagesWritten();
    // A box file was found damaged, or changed by another program, and kept aside; `notice` is
    // what to tell the user.
    void storageDamaged(const QString &notice);

private:
    ConversationChanges() = default;
};

}  // namespace quelto
