#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace quelto {

// Where a conversation's message list reads its rows: the records in the order the conversation
// keeps them (oldest first), the identity each row is found by, and the end the list is anchored
// at. The conversation changes its records first and then tells the list model which row changed
// (MessageListModel::rowInserted and its siblings), so the model never compares whole lists.
class MessageRowSource {
public:
    // newestFirst: a reversed list, the newest message at the bottom and the scroll offset counted
    // from it (the private chat). oldestFirst: the oldest message at the top and the offset counted
    // from there (the group chat).
    enum class Order { newestFirst, oldestFirst };

    virtual ~MessageRowSource() = default;
    virtual int messageCount() const = 0;
    // `index` lies in [0, messageCount()).
    virtual const QVariantMap &messageAt(int index) const = 0;
    // Never empty for a row the list must find again (hover, jumps, reveal).
    virtual QString messageIdOf(const QVariantMap &record) const = 0;
    virtual Order order() const = 0;
};

// A row source over a list it holds, identified by chat::messageId. For lists that are handed
// over whole (previews, benchmarks, tests); a screen with a state of its own adapts that instead.
class MessageRecordList final : public MessageRowSource {
public:
    explicit MessageRecordList(QList<QVariantMap> records = {}, Order order = Order::newestFirst)
        : m_records(std::move(records)), m_order(order)
    {
    }

    QList<QVariantMap> &records() { return m_records; }
    const QList<QVariantMap> &records() const { return m_records; }
    void setOrder(Order order) { m_order = order; }

    int messageCount() const override { return int(m_records.size()); }
    const QVariantMap &messageAt(int index) const override { return m_records.at(index); }
    QString messageIdOf(const QVariantMap &record) const override;
    Order order() const override { return m_order; }

private:
    QList<QVariantMap> m_records;
    Order m_order;
};

}  // namespace quelto
