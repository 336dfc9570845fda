// Group conversations of the stand-in server: creation, members, history pages, live messages,
// typing, reactions, edits and deletions, kept in the data file when there is one. Only members
// read or write a group; the sender, the membership, a message's time and what a reply quotes are
// always the server's own (the signed-in user of the connection, its clock, the stored message),
// never what a frame says. Refusals are "group_error" {groupId when known, reason}.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>

#include "features/accounts.h"
#include "features/group_calls.h"
#include "features/groups.h"
#include "features/media_store.h"
#include "features/messages.h"

#include "core/store.h"

namespace devserver {
namespace {

// Lengths here are QString sizes, so they count UTF-16 units and not letters or bytes. The refusal
// in handleCreateGroup spells out 2 and 60 in its text, so change both together.
constexpr int kMinNameLength = 2;
constexpr int kMaxNameLength = 60;
// The creator is included, which leaves room for 199 others.
constexpr int kMaxMembers = 200;
constexpr int kMaxIdLength = 64;
constexpr int kMaxTextLength = 20000;
// handleGetMessages clamps the requested page into this range: 5 becomes 20, 500 becomes 100, and
// a missing limit becomes 60.
constexpr int kMinPage = 20;
constexpr int kMaxPage = 100;
constexpr int kDefaultPage = 60;
constexpr int kMaxFileNameLength = 255;
constexpr int kMaxMimeTypeLength = 127;
// 24 hours, or 86,400,000 ms; the check in mediaRefusal accepts exactly this value and refuses one
// more.
constexpr qint64 kMaxVoiceMs = 24LL * 3600 * 1000;

const QString kGroupId = QStringLiteral("groupId");
const QString kGroup = QStringLiteral("group");
const QString kReason = QStringLiteral("reason");
const QString kMessageId = QStringLiteral("messageId");
const QString kCallId = QStringLiteral("callId");
const QString kScope = QStringLiteral("scope");
const QString kCallScope = QStringLiteral("group_call");
// A kind of record in the data file. It has the same text as kGroup, which is a field of outgoing
// frames, but the two are separate: changing this one would leave the groups already on disk
// unread.
const QString kGroupRecord = QStringLiteral("group");
const QString kGroupMessageRecord = QStringLiteral("group_message");

// The reactions handleReaction accepts. The lookup compares exact strings, so an emoji sent
// without the variation selector that its entry here carries does not match.
const QStringList &groupEmoji()
{
    static const QStringList emoji{
        QStringLiteral("❤️"), QStringLiteral("😂"), QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("😡"),
        QStringLiteral("👍"), QStringLiteral("🔥"), QStringLiteral("🎉"), QStringLiteral("👏"), QStringLiteral("🙏"),
        QStringLiteral("💯"), QStringLiteral("🤣"), QStringLiteral("😎"), QStringLiteral("😍"), QStringLiteral("🤔"),
        QStringLiteral("😭"), QStringLiteral("😱"), QStringLiteral("🤝"), QStringLiteral("👀"), QStringLiteral("💪"),
        QStringLiteral("✅"), QStringLiteral("⭐"), QStringLiteral("💔"),
    };
    return emoji;
}

// A stored message. The record is what members receive, without the reactions; those sit beside it
// and are merged in by messageOut, so a reaction changes neither the record nor the bytes counted
// for it. The other fields repeat parts of the record for lookup and paging.
struct GroupMessage {
    QJsonObject record;
    // Must change together with the record: this is the amount taken off the totals when the
    // message goes, so a stale value would leave them wrong for good.
    qint64 bytes = 0;  // the record's size as JSON
    qint64 at = 0;  // the record's time in milliseconds, for paging
    QString id;
    QString from;
    // Empty for the group's main chat. Both kinds share one list, so whoever reads a single chat
    // has to filter by this field.
    QString callId;  // set for the chat of a group call
    // Account name to emoji, which allows one reaction per account.
    QHash<QString, QString> reactions;
};

struct Group {
    QString id;
    QString name;
    // Compared exactly, case included, so names have to be in the form accountName returns before
    // they are added.
    QStringList members;  // account names, creator first
    QString createdBy;
    QList<GroupMessage> messages;  // in arrival order
    // The sum of bytes over messages, kept by Groups::count.
    qint64 historyBytes = 0;

    bool has(const QString &user) const { return members.contains(user); }
    GroupMessage *find(const QString &messageId)
    {
        // A linear search over both the main chat and the call chats. The pointer goes into the
        // list, so it must not be used after a message is added or removed.
        for (GroupMessage &message : messages)
            if (message.id == messageId)
                return &message;
        return nullptr;
    }
};

// The state shared by the handlers, reached through server.state<Groups>(). An id has to be in
// both byId and order: the listings walk order and then look the id up in byId.
struct Groups {
    QHash<QString, Group> byId;
    // QHash has no stable order, so the order of creation is kept apart for the lists clients get.
    QStringList order;  // ids in creation order
    qint64 historyBytes = 0;  // of every group
    QHash<QString, qint64> historyBytesBySender;  // lower-cased sender -> bytes of their messages kept
    // Checked against maxGroupsPerCreator when a group is created, and rebuilt by loadGroups.
    QHash<QString, int> createdBy;                // lower-cased creator -> groups

    // Every change of what a message takes goes through here, so the totals and shares agree.
    void count(Group &group, const GroupMessage &message, qint64 bytes)
    {
        // The amount is signed: positive for a new message, negative for a removed one, the
        // difference for an edit. message.bytes and the list itself are left to the caller.
        group.historyBytes += bytes;
        historyBytes += bytes;
        const QString sender = message.from.toLower();
        // The operator[] creates a missing share at zero, and a share that falls to zero is
        // erased, so the hash does not collect senders with nothing stored. With 300 bytes held, a
        // change of -300 removes the entry.
        if ((historyBytesBySender[sender] += bytes) <= 0)
            historyBytesBySender.remove(sender);
    }
};

// Counts the UTF-8 bytes of compact JSON, not characters: {"text":"да"} has 13 characters but
// takes 15 bytes, since a Cyrillic letter takes two.
qint64 recordBytes(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact).size();
}

// Needs a non-empty list. The count comes first because it reads the sender and size of the
// message about to be removed. The data file is left to the caller, who needs the message's id for
// that before this call.
void dropOldestMessage(Groups &groups, Group &group)
{
    groups.count(group, group.messages.first(), -group.messages.first().bytes);
    group.messages.removeFirst();
}

// The data file holds a group as one record and each of its messages as another, in arrival order.
QString messageKey(const QString &groupId, const QString &messageId)
{
    // The group id comes first because loadGroups cuts the key at the first newline to find the
    // group. Ids made here are "g" and hex digits, so they hold no newline: "g1f\nm7" gives back
    // "g1f", and a newline inside a message id does no harm.
    return groupId + QLatin1Char('\n') + messageId;
}

// Writes the whole group under its id, so it is called after creation and again when members
// change. Byte totals and the count per creator are not written, as loadGroups works them out
// again.
void saveGroup(Server &server, const Group &group)
{
    server.data().put(kGroupRecord, group.id,
                      {{QStringLiteral("id"), group.id},
                       {QStringLiteral("name"), group.name},
                       {QStringLiteral("members"), QJsonArray::fromStringList(group.members)},
                       {QStringLiteral("createdBy"), group.createdBy}});
}

// Called for a new message, and again after an edit or a reaction, with the same key. The size is
// left out because loading measures the record anew.
void saveMessage(Server &server, const Group &group, const GroupMessage &message)
{
    QJsonObject reactions;
    for (auto it = message.reactions.cbegin(); it != message.reactions.cend(); ++it)
        reactions.insert(it.key(), it.value());
    server.data().put(kGroupMessageRecord, messageKey(group.id, message.id),
                      {{QStringLiteral("record"), message.record},
                       {QStringLiteral("at"), message.at},
                       {QStringLiteral("from"), message.from},
                       {kCallId, message.callId},
                       {QStringLiteral("reactions"), reactions}});
}

// Rebuilds the state from the data file. Groups must be read before messages, since a message is
// attached by looking up its group; one whose group was not loaded is skipped.
void loadGroups(Server &server)
{
    Groups &groups = server.state<Groups>();
    for (const auto &[key, record] : server.data().load(kGroupRecord)) {
        Group group;
        group.id = record.value(QStringLiteral("id")).toString();
        group.name = record.value(QStringLiteral("name")).toString();
        group.createdBy = record.value(QStringLiteral("createdBy")).toString();
        for (const QJsonValue &member : record.value(QStringLiteral("members")).toArray())
            if (!member.toString().isEmpty())
                group.members.append(member.toString());
        // Checked before anything is counted, so a skipped record leaves no trace in the totals.
        // The id must equal the key, because later saves write under the id.
        if (group.id != key || group.members.isEmpty() || groups.byId.contains(group.id))
            continue;
        // The creator is counted and the id appended before the insert, which moves the group away
        // and leaves the local one without usable contents.
        ++groups.createdBy[group.createdBy.toLower()];
        groups.order.append(group.id);
        groups.byId.insert(group.id, std::move(group));
    }
    int count = 0;
    for (const auto &[key, record] : server.data().load(kGroupMessageRecord)) {
        const auto group = groups.byId.find(key.section(QLatin1Char('\n'), 0, 0));
        GroupMessage message;
        message.record = record.value(QStringLiteral("record")).toObject();
        message.id = message.record.value(QStringLiteral("id")).toString();
        message.from = record.value(QStringLiteral("from")).toString();
        message.at = record.value(QStringLiteral("at")).toInteger();
        message.callId = record.value(kCallId).toString();
        const QJsonObject reactions = record.value(QStringLiteral("reactions")).toObject();
        for (auto it = reactions.constBegin(); it != reactions.constEnd(); ++it)
            message.reactions.insert(it.key(), it.value().toString());
        // The test for end comes first and guards the uses of group after it. A repeated id is
        // skipped because find would reach just the first of the two.
        if (group == groups.byId.end() || message.id.isEmpty() || group->find(message.id)
            || group->messages.size() >= server.state<GroupLimits>().maxMessagesPerGroup)
            continue;
        // Size, then count, then append: count adds what it is given and reads the sender, and the
        // move empties the message.
        message.bytes = recordBytes(message.record);
        groups.count(*group, message, message.bytes);
        group->messages.append(std::move(message));
        ++count;
    }
    QTextStream(stderr) << "kept groups: " << groups.order.size() << ", their messages: " << count << Qt::endl;
}

// Returns void so that a handler can refuse and leave in one statement. The group id is left out
// of the frame when it is empty, as when creating a group, where there is none yet.
void refuse(Server &server, Client &client, const QString &reason, const QString &groupId = QString())
{
    QJsonObject data{{kReason, reason}};
    if (!groupId.isEmpty())
        data.insert(kGroupId, groupId);
    server.send(client, QStringLiteral("group_error"), data);
}

// The group as clients list it. The search for the last message runs from the newest back and
// passes over call chats, so talk during a call does not show in the preview. The text is empty
// when the main chat has no messages or its newest one is media without text.
QJsonObject groupRecord(const Group &group)
{
    QString last;
    for (auto it = group.messages.crbegin(); it != group.messages.crend(); ++it) {
        if (it->callId.isEmpty()) {
            last = it->record.value(QStringLiteral("text")).toString();
            break;
        }
    }
    return QJsonObject{{QStringLiteral("id"), group.id},
                       {QStringLiteral("name"), group.name},
                       {QStringLiteral("members"), QJsonArray::fromStringList(group.members)},
                       {QStringLiteral("createdBy"), group.createdBy},
                       {QStringLiteral("lastMessage"), last}};
}

// Sends to the members as they are at this moment, so a change of the list must be made before the
// call. The name in except is compared exactly; the default leaves nobody out.
void sendToMembers(Server &server, const Group &group, const QString &type, const QJsonObject &data,
                   const QString &except = QString())
{
    for (const QString &member : group.members)
        if (member != except)
            server.sendToUser(member, type, data);
}

// Works on a copy, so the reactions reach the client without entering the stored record, whose
// size is already counted.
QJsonObject messageOut(const GroupMessage &message)
{
    QJsonObject record = message.record;
    QJsonObject reactions;
    for (auto it = message.reactions.cbegin(); it != message.reactions.cend(); ++it)
        reactions.insert(it.key(), it.value());
    record.insert(QStringLiteral("reactions"), reactions);
    return record;
}

// Why the media form of a group message is refused, or empty when it is sound: one of the four
// media types, an upload of the sender's own, a positive size, bounded names, and a positive
// voice length on voice messages only.
QString mediaRefusal(Server &server, const QString &sender, const QJsonObject &data, const QString &messageType,
                     const QString &mediaId)
{
    static const QStringList types{QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("file"),
                                   QStringLiteral("voice")};
    // The caller has trimmed and lower-cased the type. An upload sent with type "text", or with no
    // type, ends here too, since neither is in the list.
    if (!types.contains(messageType))
        return QStringLiteral("Недопустимый тип сообщения");
    const auto &stored = server.state<MediaStore>().byId;
    // constFind neither inserts an entry for an unknown id nor detaches the hash.
    const auto upload = stored.constFind(mediaId);
    // The same answer for an unknown id and another user's upload.
    if (mediaId.isEmpty() || upload == stored.cend() || upload->owner != sender)
        return QStringLiteral("Файл не найден");
    const QJsonValue size = data.value(QStringLiteral("fileSize"));
    // JSON numbers are doubles, and toInteger gives 0 for one that is not whole. A size of 10.5
    // therefore fails the comparison, while 0 and -3 pass it and fail the last test.
    if (!size.isDouble() || size.toDouble() != double(size.toInteger()) || size.toInteger() <= 0)
        return QStringLiteral("Неверный размер файла");
    // Measured after trimming because handleGroupMessage stores both values trimmed.
    if (data.value(QStringLiteral("fileName")).toString().trimmed().size() > kMaxFileNameLength
        || data.value(QStringLiteral("mimeType")).toString().trimmed().size() > kMaxMimeTypeLength)
        return QStringLiteral("Слишком длинное имя файла");
    const QJsonValue duration = data.value(QStringLiteral("voiceDurationMs"));
    // A missing or null duration is accepted, for voice messages as well; the record then simply
    // has no such field.
    if (!duration.isUndefined() && !duration.isNull()) {
        if (messageType != QLatin1String("voice"))
            return QStringLiteral("Длительность бывает только у голосовых");
        // A fraction such as 1.5 is refused as well, because toInteger turns it into 0.
        if (!duration.isDouble() || duration.toInteger() <= 0 || duration.toInteger() > kMaxVoiceMs)
            return QStringLiteral("Неверная длительность");
    }
    return {};
}

// The group a member names in the frame; null after refusing.
Group *memberGroup(Server &server, Client &client, const QJsonObject &data, const QString &user)
{
    const QString id = data.value(kGroupId).toString().trimmed();
    // The contains test matters: operator[] on a missing id would insert an empty group under it.
    // The pointer goes into the hash and holds until a group is added, which the handlers calling
    // this do not do.
    Group *group = server.state<Groups>().byId.contains(id) ? &server.state<Groups>().byId[id] : nullptr;
    // The id comes from the client and is sent back, so the echo is cut to kMaxIdLength.
    if (!group || !group->has(user)) {
        // The same answer for an unknown group and one the user is not in.
        refuse(server, client, QStringLiteral("Группа не найдена"), id.left(kMaxIdLength));
        return nullptr;
    }
    return group;
}

// Registered names of the list, canonical and each once; nullopt when one is not registered.
std::optional<QStringList> registeredNames(Server &server, const QJsonValue &value)
{
    // A value that is no array fails, but entries that are blank or not strings are skipped. The
    // result can thus be an empty list, which callers must check for themselves.
    if (!value.isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue &entry : value.toArray()) {
        const QString name = entry.toString().trimmed();
        if (name.isEmpty())
            continue;
        const QString canonical = accountName(server, name);
        // One unknown name fails the whole list, so a group is not made or extended with part of
        // the people asked for.
        if (canonical.isEmpty())
            return std::nullopt;
        // Compared in canonical form, so two spellings of one account add a single member.
        if (!names.contains(canonical))
            names.append(canonical);
    }
    return names;
}

// Local time without an offset, the same form messages carry in their "time" field.
QString nowText() { return QDateTime::currentDateTime().toString(Qt::ISODateWithMs); }

// Reads back the times this server hands out: text without an offset is taken as local time,
// matching how it was written. Returns -1 when the text cannot be parsed, which callers take as a
// refusal.
qint64 timeOf(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

void handleGetGroups(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    QJsonArray groups;
    const Groups &all = server.state<Groups>();
    for (const QString &id : all.order) {
        // On a const QHash operator[] returns a value, and the reference keeps that temporary
        // alive for the loop body. Qt's implicit sharing makes the copy cheap.
        const Group &group = all.byId[id];
        if (group.has(account->name))
            groups.append(groupRecord(group));
    }
    server.send(client, QStringLiteral("groups"), {{QStringLiteral("groups"), groups}});
}

void handleCreateGroup(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QString name = data.value(QStringLiteral("name")).toString().trimmed();
    if (name.size() < kMinNameLength || name.size() > kMaxNameLength)
        return refuse(server, client, QStringLiteral("Название группы: от 2 до 60 символов"));
    // The checks from here on run before any state changes, so a refusal leaves no half-made group
    // behind.
    std::optional<QStringList> members = registeredNames(server, data.value(QStringLiteral("members")));
    if (!members)
        return refuse(server, client, QStringLiteral("Участники должны быть зарегистрированы"));
    // The creator is taken out here and put first at the end, so naming oneself neither doubles
    // the entry nor counts as the one other member required.
    members->removeAll(account->name);
    if (members->isEmpty())
        return refuse(server, client, QStringLiteral("Выберите хотя бы одного участника"));
    // One is added for the creator: 199 others pass, 200 are refused.
    if (members->size() + 1 > kMaxMembers)
        return refuse(server, client, QStringLiteral("Слишком много участников"));
    Groups &groups = server.state<Groups>();
    const GroupLimits &limits = server.state<GroupLimits>();
    if (groups.createdBy.value(account->name.toLower()) >= limits.maxGroupsPerCreator)
        return refuse(server, client, QStringLiteral("Вы создали слишком много групп"));
    if (groups.order.size() >= limits.maxGroups)
        return refuse(server, client, QStringLiteral("Слишком много групп"));
    Group group;
    // Draws again while the id is taken, since inserting under an existing id would replace that
    // group.
    do {
        group.id = QStringLiteral("g") + QString::number(QRandomGenerator::global()->generate64(), 16);
    } while (groups.byId.contains(group.id));
    group.name = name;
    group.createdBy = account->name;
    group.members = QStringList{account->name} + *members;
    // Inserts a copy; the local group stays valid for saving and sending below.
    groups.byId.insert(group.id, group);
    groups.order.append(group.id);
    ++groups.createdBy[account->name.toLower()];
    saveGroup(server, group);
    const QJsonObject record = groupRecord(group);
    server.sendToUser(account->name, QStringLiteral("group_created"), {{kGroup, record}});
    // The creator is left out, having just received group_created for the same group.
    sendToMembers(server, group, QStringLiteral("group_updated"), {{kGroup, record}}, account->name);
}

void handleAddMembers(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    if (group->createdBy != account->name)
        return refuse(server, client, QStringLiteral("Добавлять участников может только создатель группы"), group->id);
    std::optional<QStringList> names = registeredNames(server, data.value(QStringLiteral("members")));
    if (!names || names->isEmpty())
        return refuse(server, client, QStringLiteral("Участники должны быть зарегистрированы"), group->id);
    // Built on a copy, so a refusal below leaves the group as it was. Names already present are
    // passed over. With 198 members and three new names the list reaches 201 and none of the three
    // is added.
    QStringList added = group->members;
    for (const QString &name : std::as_const(*names))
        if (!added.contains(name))
            added.append(name);
    if (added.size() > kMaxMembers)
        return refuse(server, client, QStringLiteral("Слишком много участников"), group->id);
    group->members = added;
    saveGroup(server, *group);
    // Sent after the list is replaced, so the new members get it as well and learn of the group
    // this way.
    sendToMembers(server, *group, QStringLiteral("group_updated"), {{kGroup, groupRecord(*group)}});
}

void handleGetMessages(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    // toInt falls back to the default for a value that is missing or no number, and the clamp then
    // bounds what the client did send.
    const int limit = std::clamp(data.value(QStringLiteral("limit")).toInt(kDefaultPage), kMinPage, kMaxPage);
    const QString before = data.value(QStringLiteral("before")).toString().trimmed();
    const QString callId = data.value(kCallId).toString().trimmed();
    // -1 stands both for "no bound" and for text that cannot be parsed; the test on before tells
    // the two apart.
    const qint64 beforeAt = before.isEmpty() ? -1 : timeOf(before);
    if (!before.isEmpty() && beforeAt < 0)
        return refuse(server, client, QStringLiteral("Неверное время"), group->id);
    QList<const GroupMessage *> chosen;
    // An empty callId selects the main chat, because its messages have an empty one too. The time
    // must be strictly earlier, so a client passing the time of its oldest message does not get
    // that message again.
    for (const GroupMessage &message : std::as_const(group->messages))
        if (message.callId == callId && (beforeAt < 0 || message.at < beforeAt))
            chosen.append(&message);
    // New messages already arrive with rising times; the sort covers loaded ones, and being stable
    // it keeps equal times in arrival order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto *a, const auto *b) { return a->at < b->at; });
    const bool hasMore = chosen.size() > limit;
    QJsonArray messages;
    // Takes the newest part, oldest first. With 150 chosen and a limit of 60, it sends indexes 90
    // to 149 and hasMore is true; asking before the time of index 90 gives 30 to 89, then 0 to 29
    // with hasMore false.
    for (qsizetype i = std::max<qsizetype>(0, chosen.size() - limit); i < chosen.size(); ++i)
        messages.append(messageOut(*chosen.at(i)));
    QJsonObject reply{{kGroupId, group->id}, {QStringLiteral("messages"), messages}, {QStringLiteral("hasMore"), hasMore}};
    // The bound and the call id are echoed so the reply shows which page of which chat it holds.
    if (!before.isEmpty())
        reply.insert(QStringLiteral("before"), before);
    if (!callId.isEmpty())
        reply.insert(kCallId, callId);
    server.send(client, QStringLiteral("group_messages"), reply);
}

void handleGroupMessage(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    const QString id = data.value(QStringLiteral("id")).toString().trimmed();
    // The client picks the id, and edits, reactions and the data file's key all go by it, so it
    // must be unique among the messages held in the group.
    if (id.isEmpty() || id.size() > kMaxIdLength || group->find(id))
        return refuse(server, client, QStringLiteral("Неверный идентификатор сообщения"), group->id);
    const QString text = data.value(QStringLiteral("text")).toString();
    if (text.size() > kMaxTextLength)
        return refuse(server, client, QStringLiteral("Сообщение слишком длинное"), group->id);
    const QString mediaId = data.value(QStringLiteral("mediaId")).toString().trimmed();
    if (text.trimmed().isEmpty() && mediaId.isEmpty())
        return refuse(server, client, QStringLiteral("Пустое сообщение"), group->id);
    const QString messageType = data.value(QStringLiteral("messageType")).toString().trimmed().toLower();
    // Either an upload or a type other than "text" makes it media. A type "image" without an
    // upload therefore goes through mediaRefusal and is refused there, instead of being stored as
    // plain text.
    const bool media = !mediaId.isEmpty() || (!messageType.isEmpty() && messageType != QLatin1String("text"));
    if (media) {
        if (const QString refusal = mediaRefusal(server, account->name, data, messageType, mediaId); !refusal.isEmpty())
            return refuse(server, client, refusal, group->id);
    }
    // A call's chat belongs to the call running in this group; a message naming another call (an
    // ended one, or one of another group) would sit in a history nobody reads.
    const bool callChat = data.value(kScope).toString() == kCallScope;
    // Read in either case, but it has effect just when the scope marks a call's chat.
    const QString callId = data.value(kCallId).toString().trimmed();
    if (callChat && !isRunningGroupCall(server, group->id, callId))
        return refuse(server, client, QStringLiteral("Звонок не найден"), group->id);
    // A quote is rebuilt from the stored message it names, in the same chat: a client cannot put
    // words into anyone's mouth by quoting a message that was never sent.
    const QJsonValue replyTo = data.value(QStringLiteral("replyTo"));
    const GroupMessage *quoted = nullptr;
    if (replyTo.isObject()) {
        quoted = group->find(replyTo.toObject().value(QStringLiteral("id")).toString().trimmed());
        // The quoted message must have the same callId, or none for the main chat, so talk from a
        // call cannot be quoted into the main chat or the other way round.
        if (!quoted || quoted->callId != (callChat ? callId : QString()))
            return refuse(server, client, QStringLiteral("Сообщение, на которое вы отвечаете, не найдено"), group->id);
    }
    // Copies the quoted id, sender and text now. The pointer must not be used once old messages
    // are dropped below, and a later edit or deletion of the original leaves this copy as it is.
    QJsonObject quote;
    if (quoted)
        quote = QJsonObject{{QStringLiteral("id"), quoted->id},
                            {QStringLiteral("from"), quoted->from},
                            {QStringLiteral("text"), quoted->record.value(QStringLiteral("text")).toString()}};

    GroupMessage message;
    message.id = id;
    message.from = account->name;
    // The server's clock stamps the message, never the client's; later arrivals get later times,
    // so a page of history ends between two messages and never inside a run of equal times.
    message.at = QDateTime::currentMSecsSinceEpoch();
    // If the clock stands still or goes back, the time moves on from the last message: with the
    // last at 1000 and the clock at 990, the new one gets 1001.
    if (!group->messages.isEmpty())
        message.at = std::max(message.at, group->messages.last().at + 1);
    // Formatted from the adjusted time, so that a client using it as "before" pages by the same
    // value the server compares.
    const QString time = QDateTime::fromMSecsSinceEpoch(message.at).toString(Qt::ISODateWithMs);
    QJsonObject record{{QStringLiteral("id"), id},
                       {kGroupId, group->id},
                       {QStringLiteral("from"), account->name},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("time"), time}};
    if (media) {
        // Every member of the group may fetch it, as long as they are members.
        if (auto upload = server.state<MediaStore>().byId.find(mediaId); upload != server.state<MediaStore>().byId.end())
            upload->groups.insert(group->id);
        record.insert(QStringLiteral("messageType"), messageType);
        record.insert(QStringLiteral("mediaId"), mediaId);
        for (const char *key : {"fileName", "mimeType"}) {
            const QString value = data.value(QLatin1String(key)).toString().trimmed();
            if (!value.isEmpty())
                record.insert(QLatin1String(key), value);
        }
        record.insert(QStringLiteral("fileSize"), data.value(QStringLiteral("fileSize")).toInteger());
        if (messageType == QLatin1String("voice") && data.value(QStringLiteral("voiceDurationMs")).isDouble())
            record.insert(QStringLiteral("voiceDurationMs"), data.value(QStringLiteral("voiceDurationMs")).toInteger());
    }
    if (callChat) {
        message.callId = callId;
        record.insert(kScope, kCallScope);
        record.insert(kCallId, message.callId);
    }
    if (!quote.isEmpty())
        record.insert(QStringLiteral("replyTo"), quote);
    message.record = record;
    // Measured after the last field is in, because the limits and totals cover the whole record.
    message.bytes = recordBytes(record);
    Groups &all = server.state<Groups>();
    const GroupLimits &limits = server.state<GroupLimits>();
    // The group's own history makes room by its oldest messages; the server's bound, and the
    // sender's share of it, refuse.
    qint64 freed = 0;
    // The part of the freed bytes that belongs to this sender, who gets it back when the share is
    // checked.
    qint64 freedOfSender = 0;
    qsizetype dropped = 0;
    // This loop just works out how many of the oldest messages must go; nothing is removed until
    // both checks below pass. With a limit of 1000 bytes, 950 held, a new message of 100 and the
    // oldest of 30 and 40 bytes, the sums are 1050, 1020 and 980, so two are dropped.
    for (qsizetype count = group->messages.size(); dropped < count; ++dropped) {
        if (count - dropped < limits.maxMessagesPerGroup
            && group->historyBytes - freed + message.bytes <= limits.maxHistoryBytesPerGroup)
            break;
        freed += group->messages[dropped].bytes;
        // Case is ignored here because the shares are kept under lower-cased names.
        if (group->messages[dropped].from.compare(account->name, Qt::CaseInsensitive) == 0)
            freedOfSender += group->messages[dropped].bytes;
    }
    if (all.historyBytes - freed + message.bytes > limits.maxHistoryBytes)
        return refuse(server, client, QStringLiteral("На сервере не осталось места для истории групп"), group->id);
    if (all.historyBytesBySender.value(account->name.toLower()) - freedOfSender + message.bytes > limits.maxHistoryBytesPerSender)
        return refuse(server, client, QStringLiteral("Ваши сообщения заняли всё место, отведённое вам в истории групп"), group->id);
    // Each pass deletes from the data file first, since dropOldestMessage destroys the message
    // whose id makes the key.
    while (dropped-- > 0) {
        server.data().remove(kGroupMessageRecord, messageKey(group->id, group->messages.first().id));
        dropOldestMessage(all, *group);
    }
    all.count(*group, message, message.bytes);
    group->messages.append(message);
    saveMessage(server, *group, message);
    // The sender is included and so receives the message with the server's time and quote.
    sendToMembers(server, *group, QStringLiteral("group_message"), messageOut(message));
}

void handleTyping(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    // Passed on and not stored. The typist is left out, and a missing isTyping counts as false.
    sendToMembers(server, *group, QStringLiteral("group_typing"),
                  {{kGroupId, group->id},
                   {QStringLiteral("from"), account->name},
                   {QStringLiteral("isTyping"), data.value(QStringLiteral("isTyping")).toBool()}},
                  account->name);
}

// The message a member names; null after refusing.
GroupMessage *namedMessage(Server &server, Client &client, Group &group, const QJsonObject &data)
{
    // Finds messages of call chats as well as of the main chat, so reactions, edits and deletions
    // work on both.
    GroupMessage *message = group.find(data.value(kMessageId).toString().trimmed());
    if (!message)
        refuse(server, client, QStringLiteral("Сообщение не найдено"), group.id);
    return message;
}

void handleReaction(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    const QString emoji = data.value(QStringLiteral("reaction")).toString().trimmed();
    if (!groupEmoji().contains(emoji))
        return refuse(server, client, QStringLiteral("Недопустимая реакция"), group->id);
    GroupMessage *message = namedMessage(server, client, *group, data);
    if (!message)
        return;
    // The same emoji again takes the reaction back, another one replaces it: 👍 then 🔥 leaves 🔥,
    // and 🔥 once more leaves none.
    if (message->reactions.value(account->name) == emoji)
        message->reactions.remove(account->name);
    else
        message->reactions.insert(account->name, emoji);
    saveMessage(server, *group, *message);
    // Sends the message's full set of reactions and not the change, so a client can replace what
    // it has.
    sendToMembers(server, *group, QStringLiteral("group_reaction_update"),
                  {{kGroupId, group->id}, {kMessageId, message->id}, {QStringLiteral("reactions"), messageOut(*message).value(QStringLiteral("reactions"))}});
}

void handleEdit(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    GroupMessage *message = namedMessage(server, client, *group, data);
    if (!message)
        return;
    if (message->from != account->name)
        return refuse(server, client, QStringLiteral("Изменять можно только свои сообщения"), group->id);
    const QString text = data.value(QStringLiteral("text")).toString();
    if (text.trimmed().isEmpty() || text.size() > kMaxTextLength)
        return refuse(server, client, QStringLiteral("Неверный текст"), group->id);
    // Edits a copy, so a refusal for lack of room leaves the stored message untouched. Time,
    // sender and quote stay as they were.
    QJsonObject edited = message->record;
    edited.insert(QStringLiteral("text"), text);
    edited.insert(QStringLiteral("editedAt"), nowText());
    // An edit's text is bounded as a new message's is; the history counts its new size, within
    // the bounds a new message has.
    const qint64 grown = recordBytes(edited) - message->bytes;
    const Groups &all = server.state<Groups>();
    const GroupLimits &limits = server.state<GroupLimits>();
    // An edit that does not grow skips the limits, so a message can be shortened when the history
    // is full. Unlike a new message, a growing edit does not push out old ones but is refused.
    if (grown > 0
        && (all.historyBytes + grown > limits.maxHistoryBytes || group->historyBytes + grown > limits.maxHistoryBytesPerGroup
            || all.historyBytesBySender.value(account->name.toLower()) + grown > limits.maxHistoryBytesPerSender))
        return refuse(server, client, QStringLiteral("На сервере не осталось места для истории групп"), group->id);
    message->record = edited;
    // The message and the totals move by the same amount, so a later removal takes off exactly
    // what was counted.
    message->bytes += grown;
    server.state<Groups>().count(*group, *message, grown);
    saveMessage(server, *group, *message);
    sendToMembers(server, *group, QStringLiteral("group_message_edited"),
                  {{kGroupId, group->id}, {QStringLiteral("message"), messageOut(*message)}});
}

void handleDelete(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    Group *group = memberGroup(server, client, data, account->name);
    if (!group)
        return;
    GroupMessage *message = namedMessage(server, client, *group, data);
    if (!message)
        return;
    if (message->from != account->name)
        return refuse(server, client, QStringLiteral("Удалять можно только свои сообщения"), group->id);
    // Copied because the pointer no longer refers to this message after removeIf, while the data
    // file and the notice still need its id.
    const QString id = message->id;
    // Must come before the removal, as it reads the message's sender and size.
    server.state<Groups>().count(*group, *message, -message->bytes);
    group->messages.removeIf([&](const GroupMessage &m) { return m.id == id; });
    server.data().remove(kGroupMessageRecord, messageKey(group->id, id));
    sendToMembers(server, *group, QStringLiteral("group_message_deleted"), {{kGroupId, group->id}, {kMessageId, id}});
}

}  // namespace

// Gives other features a copy of the group's id, name and members, which does not follow later
// changes; nullopt for an unknown id. Membership is not checked here, so that is up to the caller.
std::optional<GroupInfo> findGroup(Server &server, const QString &groupId)
{
    const Groups &groups = server.state<Groups>();
    const auto it = groups.byId.constFind(groupId);
    if (it == groups.byId.cend())
        return std::nullopt;
    return GroupInfo{it->id, it->name, it->members};
}

// In order of creation, as in the list a client gets. The name must match the stored spelling
// exactly.
QStringList groupIdsOf(Server &server, const QString &user)
{
    QStringList ids;
    const Groups &groups = server.state<Groups>();
    for (const QString &id : groups.order)
        if (groups.byId.value(id).has(user))
            ids.append(id);
    return ids;
}

}  // namespace devserver

DEVSERVER_FEATURE(groups)
{
    // Loading waits until the data file is opened, as loadGroups reads from it.
    server.onDataOpened(devserver::loadGroups);
    server.on(QStringLiteral("get_groups"), devserver::handleGetGroups);
    server.on(QStringLiteral("create_group"), devserver::handleCreateGroup);
    server.on(QStringLiteral("add_group_members"), devserver::handleAddMembers);
    server.on(QStringLiteral("get_group_messages"), devserver::handleGetMessages);
    // The same type name is used in both directions: here for what a client sends, and in
    // handleGroupMessage for the stored form sent to the members.
    server.on(QStringLiteral("group_message"), devserver::handleGroupMessage);
    server.on(QStringLiteral("group_typing"), devserver::handleTyping);
    server.on(QStringLiteral("group_reaction"), devserver::handleReaction);
    server.on(QStringLiteral("group_edit_message"), devserver::handleEdit);
    server.on(QStringLiteral("group_delete_message"), devserver::handleDelete);
}
