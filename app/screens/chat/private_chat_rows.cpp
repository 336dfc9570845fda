#include "screens/chat/private_chat_rows.h"

#include "screens/chat/chat_screen_state.h"
#include "screens/conversation/chat_messages.h"
#include "screens/conversation/message_list_model.h"

namespace quelto {

PrivateChatRows::PrivateChatRows(ChatScreenState &state, MessageListModel &model, QObject *parent)
    : QObject(parent), m_state(&state), m_model(&model)
{
    connect(&state, &ChatScreenState::messagesReset, &model, &MessageListModel::reload);
    connect(&state, &ChatScreenState::messageInserted, &model, &MessageListModel::rowInserted);
    connect(&state, &ChatScreenState::messageUpdated, &model, &MessageListModel::rowUpdated);
    connect(&state, &ChatScreenState::messageRemoved, &model, &MessageListModel::rowRemoved);
    model.setSource(this);
}

PrivateChatRows::~PrivateChatRows()
{
    if (m_model && m_model->source() == this) {
        if (m_state)
            disconnect(m_state, nullptr, m_model, nullptr);
        m_model->setSource(nullptr);
    }
}

int PrivateChatRows::messageCount() const { return m_state ? int(m_state->messages().size()) : 0; }

const QVariantMap &PrivateChatRows::messageAt(int index) const { return m_state->messages().at(index); }

QString PrivateChatRows::messageIdOf(const QVariantMap &record) const { return chat::messageId(record); }

}  // namespace quelto
