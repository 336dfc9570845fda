#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include "screens/conversation/message_decorations.h"

namespace quelto {

// The messages of one conversation for the message list, oldest first. The screen hands it the
// whole list on every change; the model works out what changed (rows appended, a block inserted
// or removed, records edited) and reports only that, so the view keeps its place and its measured
// rows.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RecordRole = Qt::UserRole + 1,  // QVariantMap
        IdRole,                         // QString, the record's storage key
        // Invalid QVariant: no separator above this row; a QString: the slot and its label
        // (empty for a message whose time does not parse).
        DaySeparatorRole,
    };

    explicit MessageListModel(QObject *parent = nullptr);

    void setDayContext(const MessageDayContext &context);
    const MessageDayContext &dayContext() const { return m_day; }

    void setMessages(const QList<QVariantMap> &messages);
    const QList<QVariantMap> &messages() const { return m_messages; }
    QString idAt(int row) const { return m_ids.value(row); }
    // The first row holding `id`, or -1.
    int rowOfId(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The separator slot above `row` (see DaySeparatorRole); nullopt when there is none.
    std::optional<QString> daySeparatorAt(int row) const;

private:
    MessageDayContext m_day;
    QList<QVariantMap> m_messages;
    QStringList m_ids;
};

}  // namespace quelto
