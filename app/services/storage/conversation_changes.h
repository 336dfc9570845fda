#pragma once

#include <QObject>
#include <QString>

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

private:
    ConversationChanges() = default;
};

}  // namespace quelto
