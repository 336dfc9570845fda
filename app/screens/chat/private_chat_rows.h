#pragma once

#include <QObject>
#include <QPointer>

#include "screens/conversation/message_row_source.h"

namespace quelto {

class ChatScreenState;
class MessageListModel;

// The private conversation as the message list reads it: the state's records shown newest first
// (a reversed list), and the state's row signals applied to the model one row at a time. The
// model reads every row once when bound; once the state is gone the list is empty.
class PrivateChatRows final : public QObject, public MessageRowSource {
    Q_OBJECT
public:
    PrivateChatRows(ChatScreenState &state, MessageListModel &model, QObject *parent = nullptr);
    ~PrivateChatRows() override;

    int messageCount() const override;
    const QVariantMap &messageAt(int index) const override;
    QString messageIdOf(const QVariantMap &record) const override;
    Order order() const override { return Order::newestFirst; }

private:
    // Either may end first (the screen's widgets, a test's state).
    QPointer<ChatScreenState> m_state;
    QPointer<MessageListModel> m_model;
};

}  // namespace quelto
