#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_row_source.h"

namespace quelto {

// A conversation state's records as the message list reads them, and the state's row signals
// (messagesReset, messageInserted, messagesInserted, messageUpdated, messageLookChanged,
// messageRemoved, messagesRemoved, with indices into its oldest-first messages()) handed to the
// model; what server frames change is batched, so that a burst of frames reaches the list once
// per turn of the event loop. The model reads every row once when bound; once the state is gone the list is empty.
// Either may end first.
template <class State>
class StateMessageRows : public QObject, public MessageRowSource {
public:
    using IdOf = QString (*)(const QVariantMap &);

    StateMessageRows(State &state, MessageListModel &model, Order order, IdOf idOf, QObject *parent = nullptr)
        : QObject(parent), m_state(&state), m_model(&model), m_order(order), m_idOf(idOf)
    {
        connect(&state, &State::messagesReset, &model, [this] { follow()->reload(); });
        connect(&state, &State::messageInserted, &model, [this](int index) { follow()->rowInserted(index); });
        connect(&state, &State::messagesInserted, &model,
                [this](int first, int count) { follow()->rowsInserted(first, count); });
        connect(&state, &State::messageUpdated, &model, [this](int index) { follow()->rowUpdated(index); });
        connect(&state, &State::messageLookChanged, &model, [this](int index) { follow()->rowLookChanged(index); });
        connect(&state, &State::messageRemoved, &model, [this](int index) { follow()->rowRemoved(index); });
        connect(&state, &State::messagesRemoved, &model,
                [this](int first, int count) { follow()->rowsRemoved(first, count); });
        model.setSource(this);
    }
    ~StateMessageRows() override
    {
        if (m_model && m_model->source() == this) {
            if (m_state)
                QObject::disconnect(m_state, nullptr, m_model, nullptr);
            m_model->setSource(nullptr);
        }
    }

    int messageCount() const override { return m_state ? int(m_state->messages().size()) : 0; }
    const QVariantMap &messageAt(int index) const override { return m_state->messages().at(index); }
    QString messageIdOf(const QVariantMap &record) const override { return m_idOf(record); }
    Order order() const override { return m_order; }

private:
    // The model, batched while the state handles a server frame (the changes of earlier frames
    // reach it first when a change of the user's follows them).
    MessageListModel *follow() const
    {
        m_model->setBatched(m_state && m_state->isHandlingFrame());
        return m_model;
    }

    QPointer<State> m_state;
    QPointer<MessageListModel> m_model;
    Order m_order;
    IdOf m_idOf;
};

}  // namespace quelto
