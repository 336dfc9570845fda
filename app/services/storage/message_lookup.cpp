// Finding the stored records that could be a message received again. A conversation's index is
// built when it is first needed; a long one a part per event-loop turn, so that the first message
// into a long closed conversation does not wait for a pass over all of it. Until the index covers
// the whole list, the records it does not cover yet are searched by their encoded bytes, which
// finds every record that is the message, never fewer.

#include "services/storage/storage_service.h"
#include "services/storage/storage_shared.h"

#include "base/values.h"
#include "platform/box/box_codec.h"
#include "services/connection/message_record.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace quelto {

using namespace storage_detail;

namespace storage_detail {

MessageIndex *currentIndex(Box &box, const QString &key)
{
    std::map<QString, MessageIndex> &indexes = state().messageIndexes;
    const auto it = indexes.find(key);
    return it != indexes.end() && it->second.revision == box.revision(key) ? &it->second : nullptr;
}

std::optional<QVariantMap> storedRecordAt(Box &box, const QString &key, qsizetype position)
{
    const QVariantList one = box.listRange(key, position, 1);
    if (one.isEmpty() || one.first().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return one.first().toMap();
}

}  // namespace storage_detail

namespace {

// Records are added to the index this many between looks at the clock.
constexpr qsizetype kIndexChunk = 512;

qsizetype storedCount(Box &box, const QString &key)
{
    return std::max<qsizetype>(box.listSize(key), 0);
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Adds up to `limit` of the records the index does not cover yet, in stored order, and none more
// once `until` has passed; how many it added. Records are read from their bytes, and only those
// the bytes cannot tell are decoded.
qsizetype extendIndex(Box &box, const QString &key, MessageIndex &index, qsizetype limit, Deadline until = {})
{
    const qsizetype end = index.covered + std::min(storedCount(box, key) - index.covered, limit);
    const qsizetype start = index.covered;
    while (index.covered < end) {
        MessageIndex::EncodedRun run(index);
        const auto add = [&](qsizetype position, QByteArrayView element) {
            if (!run.add(element, position)) {
                const QVariant record = box::codec::decodeListElement(element);
                if (record.typeId() == QMetaType::QVariantMap)
                    index.add(*static_cast<const QVariantMap *>(record.constData()), position);
            }
            return true;
        };
        const qsizetype added = box.visitListElements(key, index.covered, std::min(kIndexChunk, end - index.covered), add);
        if (added == 0)
            break;
        index.covered += added;
        if (until && std::chrono::steady_clock::now() >= *until)
            break;
    }
    return index.covered - start;
}

void scheduleIndexBuild();

// One part of an index still being built: records added for `time` (and at most the part's
// number of records); true when the index covers the whole list then.
bool extendIndexPart(Box &box, const QString &key, MessageIndex &index, std::chrono::milliseconds time)
{
    const State &s = state();
    extendIndex(box, key, index, s.indexSlice, std::chrono::steady_clock::now() + time);
    return index.covered >= storedCount(box, key);
}

// One turn's part of the indexes still being built, then the next turn's when some remain.
void buildIndexesPart()
{
    State &s = state();
    s.indexBuildScheduled = false;
    if (!s.chatMessages)
        return;
    Box &box = *s.chatMessages;
    while (!s.indexesBuilding.empty()) {
        const QString key = *s.indexesBuilding.begin();
        const auto it = s.messageIndexes.find(key);
        if (it == s.messageIndexes.end()) {
            s.indexesBuilding.erase(key);
            continue;
        }
        MessageIndex &index = it->second;
        // Changed by other means than those the index follows: built again from the start.
        if (index.revision != box.revision(key)) {
            index = MessageIndex();
            index.revision = box.revision(key);
            index.reserve(storedCount(box, key));
        }
        const qsizetype before = index.covered;
        if (extendIndexPart(box, key, index, StorageService::kMessageIndexTurnPart) || index.covered == before)
            s.indexesBuilding.erase(key);
        // One part a turn, whichever conversation it goes to.
        break;
    }
    if (!s.indexesBuilding.empty())
        scheduleIndexBuild();
}

void scheduleIndexBuild()
{
    State &s = state();
    if (s.indexBuildScheduled)
        return;
    if (!s.indexContext)
        s.indexContext = std::make_shared<QObject>();
    s.indexBuildScheduled = true;
    // Queued behind the events already waiting (frames, clicks), never before them nor starved
    // by them; owned by the state, so that a reset drops the part still to come.
    QMetaObject::invokeMethod(s.indexContext.get(), &buildIndexesPart, Qt::QueuedConnection);
}

// The conversation's index made current and taken a look-up's part further: a conversation of
// up to tens of thousands of records is covered whole by that part, and one without event-loop
// turns to build in is indexed whole at once; the rest of a longer one is built a part per turn
// from the next turn on, and a part with every look-up.
MessageIndex &indexFor(Box &box, const QString &key)
{
    State &s = state();
    auto it = s.messageIndexes.find(key);
    if (it == s.messageIndexes.end() || it->second.revision != box.revision(key)) {
        MessageIndex fresh;
        fresh.revision = box.revision(key);
        fresh.reserve(storedCount(box, key));
        it = s.messageIndexes.insert_or_assign(key, std::move(fresh)).first;
    }
    MessageIndex &index = it->second;
    const qsizetype missing = storedCount(box, key) - index.covered;
    if (missing <= 0)
        return index;
    if (!QCoreApplication::instance()) {
        extendIndex(box, key, index, missing);
    } else if (!extendIndexPart(box, key, index, StorageService::kMessageIndexLookUpPart)) {
        s.indexesBuilding.insert(key);
        scheduleIndexBuild();
        return index;
    }
    s.indexesBuilding.erase(key);
    return index;
}

// Byte strings of which the encoded form of any stored value whose text (asText) is `text` holds
// at least one: the text's UTF-8, and for a text that a number or a truth value reads as, that
// value as the box encodes it. None when such a value may be encoded without any of them (a list
// or a map read as JSON, bytes that are not UTF-8, reals beyond the exact integers).
std::optional<std::vector<QByteArray>> encodedFormsOf(const QString &text)
{
    if (text.isEmpty() || text.startsWith(u'{') || text.startsWith(u'[') || text.contains(QChar::ReplacementCharacter))
        return std::nullopt;
    std::vector<QByteArray> forms{text.toUtf8()};
    if (text == QLatin1String("true") || text == QLatin1String("false")) {
        forms.push_back(box::codec::encodeValue(QVariant(text == QLatin1String("true"))));
        return forms;
    }
    if (text == QLatin1String("NaN") || text == QLatin1String("Infinity") || text == QLatin1String("-Infinity"))
        return std::nullopt;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (!isNumber)
        return forms;
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (!std::isfinite(number) || std::abs(number) >= kExactIntegers)
        return std::nullopt;
    forms.push_back(box::codec::encodeValue(QVariant(number)));
    if (number == 0)
        forms.push_back(box::codec::encodeValue(QVariant(-0.0)));
    if (number == std::trunc(number))
        forms.push_back(box::codec::encodeValue(QVariant(qlonglong(number))));
    return forms;
}

qsizetype shortest(const std::vector<QByteArray> &forms)
{
    qsizetype out = std::numeric_limits<qsizetype>::max();
    for (const QByteArray &form : forms)
        out = std::min(out, form.size());
    return out;
}

// The positions among [from, end) of the records whose trimmed id is `id` (when not blank) or
// whose author, text and time are these (when not all empty), each decoded to be sure; none when
// the bytes cannot tell (see encodedFormsOf).
std::optional<std::set<qsizetype>> searchUncovered(Box &box, const QString &key, qsizetype from, qsizetype end,
                                                   const QString &id, const QString &author, const QString &text,
                                                   const QString &time)
{
    std::set<qsizetype> found;
    const auto collect = [&](const std::vector<QByteArray> &forms, const std::function<bool(const QVariantMap &)> &same) {
        for (const QByteArray &form : forms)
            for (qsizetype at = box.lastListElementContaining(key, form, end, from); at >= 0;
                 at = box.lastListElementContaining(key, form, at, from))
                if (!found.count(at))
                    if (const std::optional<QVariantMap> record = storedRecordAt(box, key, at); record && same(*record))
                        found.insert(at);
    };
    const QString wanted = id.trimmed();
    if (!wanted.isEmpty()) {
        const std::optional<std::vector<QByteArray>> forms = encodedFormsOf(wanted);
        if (!forms)
            return std::nullopt;
        collect(*forms, [&](const QVariantMap &record) { return trimmed(record.value(MessageKey::id)) == wanted; });
    }
    if (author.isEmpty() && text.isEmpty() && time.isEmpty())
        return found;
    // A record with this author, text and time holds each of them: the one that singles out the
    // fewest records is looked for.
    std::optional<std::vector<QByteArray>> best;
    for (const QString *part : {&author, &text, &time}) {
        if (part->isEmpty())
            continue;
        std::optional<std::vector<QByteArray>> forms = encodedFormsOf(*part);
        if (!forms)
            continue;
        if (!best || shortest(*forms) > shortest(*best))
            best = std::move(forms);
    }
    if (!best)
        return std::nullopt;
    collect(*best, [&](const QVariantMap &record) {
        return asText(record.value(MessageKey::from)) == author && asText(record.value(MessageKey::text)) == text
            && asText(record.value(MessageKey::time)) == time;
    });
    return found;
}

}  // namespace

QList<QVariantMap> StorageService::findMessages(const QString &me, const QString &peer, const QString &id,
                                                const QString &from, const QString &text, const QString &time)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    // Look-ups that come while the index is built take a part of it along (indexFor), so that a
    // burst of them does not search the records left for long.
    MessageIndex &index = indexFor(box, key);
    const qsizetype end = storedCount(box, key);
    QList<qsizetype> positions = index.candidates(id, from, text, time);
    if (index.covered < end) {
        const std::optional<std::set<qsizetype>> rest = searchUncovered(box, key, index.covered, end, id, from, text, time);
        if (rest) {
            positions.append(QList<qsizetype>(rest->begin(), rest->end()));
            std::sort(positions.begin(), positions.end());
            positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        } else {
            // The bytes cannot tell: the index is finished now.
            extendIndex(box, key, index, end - index.covered);
            state().indexesBuilding.erase(key);
            positions = index.candidates(id, from, text, time);
        }
    }
    QList<QVariantMap> out;
    for (const qsizetype position : std::as_const(positions))
        if (std::optional<QVariantMap> record = storedRecordAt(box, key, position))
            out.append(std::move(*record));
    return out;
}

void StorageService::setMessageIndexPart(qsizetype records)
{
    state().indexSlice = records > 0 ? records : std::numeric_limits<qsizetype>::max();
}

qsizetype StorageService::indexedMessageCount(const QString &me, const QString &peer)
{
    const QString key = chatKey(me, peer);
    const MessageIndex *index = currentIndex(chatMessagesBox(), key);
    return index ? index->covered : -1;
}

void StorageService::completeMessageIndex(const QString &me, const QString &peer)
{
    const QString key = chatKey(me, peer);
    Box &box = chatMessagesBox();
    MessageIndex &index = indexFor(box, key);
    extendIndex(box, key, index, storedCount(box, key) - index.covered);
    state().indexesBuilding.erase(key);
}

}  // namespace quelto
