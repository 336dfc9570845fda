/*
 * Reads and builds the keyed maps that stand for messages, groups and pins, and works out ids,
 * status order and timestamps for them. Values pass through base helpers that turn them into text,
 * mostly trimmed, so an absent key and a blank one usually end the same way. Nearly all functions
 * here are stateless; the id source alone carries its last value from one call to the next.
 */
#include "services/connection/message_record.h"

#include "base/clock.h"
#include "base/uri_component.h"
#include "base/values.h"

#include <QDateTime>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace quelto {

QString storedMessageId(const QVariantMap &record)
{
    const QString id = trimmed(record.value(MessageKey::id));
    if (!id.isEmpty())
        return id;
    // Each part is encoded before joining, so a colon inside a value cannot pass for a separator:
    // from "a", to "b", time "10:00" and text "hi" give "legacy:a:b:10%3A00:hi". The id depends on
    // the text, so a record whose text changes gets a different one.
    return QStringLiteral("legacy:") + encodeUriComponent(asText(record.value(MessageKey::from))) + QLatin1Char(':')
        + encodeUriComponent(asText(record.value(MessageKey::to))) + QLatin1Char(':')
        + encodeUriComponent(asText(record.value(MessageKey::time))) + QLatin1Char(':')
        + encodeUriComponent(asText(record.value(MessageKey::text)));
}

const QStringList &localOnlyMessageKeys()
{
    static const QStringList keys{MessageKey::localMediaPath, MessageKey::isMe,          MessageKey::status,
                                  MessageKey::readByMe,       MessageKey::isPinned,      MessageKey::e2eeError,
                                  MessageKey::requiresE2ee,   MessageKey::e2eeVersion,   MessageKey::localCallEntry,
                                  MessageKey::call,           MessageKey::notStored,     MessageKey::e2eeFailedCount,
                                  MessageKey::e2eeBurstId,    MessageKey::e2eeErrorReason, MessageKey::notEncrypted};
    return keys;
}

bool removeLocalOnlyKeys(QVariantMap &record)
{
    // One look at each key the record has (a handful) rather than a search of the record for
    // each local-only key: every page of history passes through here.
    static const QSet<QString> localOnly(localOnlyMessageKeys().cbegin(), localOnlyMessageKeys().cend());
    // Keys are copied out first because removing entries while walking the map would invalidate
    // the iterator. Up to four fit without a heap allocation; more still work.
    QVarLengthArray<QString, 4> present;
    for (auto key = record.keyBegin(); key != record.keyEnd(); ++key)
        if (localOnly.contains(*key))
            present.append(*key);
    // Only what is there: removing an absent key would still copy a shared record.
    for (const QString &key : present)
        record.remove(key);
    return !present.isEmpty();
}

std::optional<QVariantMap> replyRefForSending(const QVariant &replyTo)
{
    // Checked before conversion, so a plain string or a null value is refused outright. Both Qt
    // map kinds pass.
    if (replyTo.typeId() != QMetaType::QVariantMap && replyTo.typeId() != QMetaType::QVariantHash)
        return std::nullopt;
    const QVariantMap map = asMap(replyTo);
    const QString id = trimmed(map.value(MessageKey::id));
    const QString from = trimmed(map.value(MessageKey::from));
    const QString text = trimmed(map.value(MessageKey::text));
    if (id.isEmpty() || from.isEmpty() || text.isEmpty())
        return std::nullopt;
    // Built anew from three values, so any other key of the quoted record stays behind.
    return QVariantMap{{MessageKey::id, id}, {MessageKey::from, from}, {MessageKey::text, text}};
}

int deliveryStatusRank(const QString &status)
{
    if (status == DeliveryStatus::queued)
        return 1;
    if (status == DeliveryStatus::sending)
        return 2;
    if (status == DeliveryStatus::sent)
        return 3;
    if (status == DeliveryStatus::delivered)
        return 4;
    if (status == DeliveryStatus::read)
        return 5;
    return 0;
}

// Strictly greater, so a repeated or late status changes nothing: "delivered" (4) after "read" (5)
// is refused. "failed" ranks 0 and so never replaces anything through this test, while a shown
// "failed" gives way to "queued" (1).
bool deliveryStatusRaises(const QString &shown, const QString &incoming)
{
    return deliveryStatusRank(incoming) > deliveryStatusRank(shown);
}

QString messageTypeOf(const QVariantMap &record)
{
    const QString type = trimmed(record.value(MessageKey::messageType));
    return type.isEmpty() ? QStringLiteral("text") : type;
}

QString groupIdOf(const QVariantMap &group)
{
    return trimmed(group.value(GroupKey::id));
}

QStringList groupMembersOf(const QVariantMap &group)
{
    QStringList members;
    for (const QString &name : asTextList(group.value(GroupKey::members))) {
        // Trimming serves the blank test only; a kept name retains its surrounding spaces, unlike
        // in normalizedMemberList.
        if (!name.trimmed().isEmpty())
            members.append(name);
    }
    return members;
}

bool isGroupCallChatMessage(const QVariantMap &groupMessage)
{
    return asText(groupMessage.value(MessageKey::scope)) == MessageText::groupCallScope;
}

QVariantMap pinnedMessageRef(const QString &messageId, const QString &updatedAt)
{
    return QVariantMap{{QStringLiteral("messageId"), messageId}, {QStringLiteral("updatedAt"), updatedAt}};
}

QStringList normalizedMemberList(const QStringList &members)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &member : members) {
        // Trimmed before the duplicate check, so " ann", "ann" and "" come out as one "ann". Case
        // still distinguishes names.
        const QString name = member.trimmed();
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        out.append(name);
    }
    return out;
}

bool isPlausibleMessageTime(const QVariant &time, const QDateTime &latest)
{
    const QString text = asText(time).trimmed();
    // Ten characters is a bare yyyy-MM-dd date. The upper bound turns away long text before any
    // parsing.
    if (text.size() < 10 || text.size() > 40)
        return false;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    // Microseconds after the milliseconds, as this device writes them.
    if (!parsed.isValid() && text.size() > 23)
        parsed = QDateTime::fromString(text.left(23), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return false;
    static const QDateTime earliest(QDate(2000, 1, 1), QTime(0, 0));
    return parsed >= earliest && parsed <= latest;
}

bool isPlausibleMessageTime(const QVariant &time, qint64 latestMsecs, IsoTimeReader &reader)
{
    const QString text = asText(time).trimmed();
    if (text.size() < 10 || text.size() > 40)
        return false;
    // A value from the reader settles the answer here, with both limits inclusive as in the other
    // overload. Only text it cannot read goes on to the slower QDateTime parsing below.
    if (const std::optional<qint64> msecs = reader.quickMsecs(text)) {
        static const qint64 earliest = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
        return *msecs >= earliest && *msecs <= latestMsecs;
    }
    return isPlausibleMessageTime(text, QDateTime::fromMSecsSinceEpoch(latestMsecs));
}

QString isoLocalTime(qint64 micros)
{
    qint64 millis = micros / 1000;
    qint64 restMicros = micros % 1000;
    // Division truncates toward zero, so -1500 gives -1 and -500; the correction makes that -2 ms
    // and 500 µs, the same instant.
    if (restMicros < 0) {  // before the epoch: keep the remainder positive
        restMicros += 1000;
        millis -= 1;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // Padded to three digits so the fraction keeps its place value: 1234007 µs ends in ".234" and
    // then "007", not "7".
    if (restMicros != 0)
        text += QStringLiteral("%1").arg(restMicros, 3, 10, QLatin1Char('0'));
    return text;
}

QString MessageIdSource::next()
{
    // When the clock stands still or steps back, the id counts on from the last one: two calls at
    // 1000 give 1000 and 1001. Uniqueness rests on m_last, so it holds among ids taken from the
    // same object.
    m_last = std::max(m_clock.nowMicros(), m_last + 1);
    return QString::number(m_last);
}

}  // namespace quelto
