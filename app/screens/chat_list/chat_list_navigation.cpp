// What the conversation list shows and where it leads: the visible rows in their order, the
// sections, opening a conversation as a page or in the right pane, the options of a private
// conversation and the enlarged avatar.
#include "screens/chat_list/chat_list_screen_state.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <vector>
#include <exception>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"
#include "screens/chat_list/chat_list_dialogs.h"
#include "screens/chat_list/chat_list_store.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "ui/avatar_image.h"
#include "ui/screen_host.h"

namespace quelto {
namespace {

// Stands in for the activity of a row without a readable time: midnight of 1 January 2000, local
// time. It sorts below rows with later messages, and all undated rows tie on it, so their names
// decide.
const QDateTime &undatedActivity()
{
    static const QDateTime value(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    return value;
}

// An ISO-8601 instant; without a zone it is local time. Invalid when it does not parse.
QDateTime parseInstant(const QString &text)
{
    // The form with milliseconds is tried first, then the plain one. A text that neither reads
    // leaves the value invalid, so callers test isValid() before using it.
    QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!value.isValid())
        value = QDateTime::fromString(text, Qt::ISODate);
    return value;
}

}  // namespace

// --- rows ---

std::optional<QVariantMap> ChatListScreenState::groupForKey(const QString &key) const
{
    // A group's row key is kGroupPrefix followed by its id, and `_groupIndex` maps that id to a
    // position in `_groups`. The two have to change together, or a key would lead to another
    // group's record.
    if (!key.startsWith(kGroupPrefix))
        return std::nullopt;
    const auto found = _groupIndex.constFind(key.mid(kGroupPrefix.size()));
    if (found == _groupIndex.cend())
        return std::nullopt;
    return _groups.at(*found);
}

QString ChatListScreenState::_groupSearchText(const QString &key) const
{
    // A key whose group is no longer known is searched by the key itself.
    const std::optional<QVariantMap> group = groupForKey(key);
    return group ? asText(group->value(GroupKey::name)) : key;
}

// The row's text, its time and its place in the order all come from this message, so they agree
// about blocked authors. If a blocked contact wrote at 12:05 and the user's own message before it
// is from 11:50, the row shows and sorts by 11:50.
std::optional<QVariantMap> ChatListScreenState::lastShownMessage(const QString &peer) const
{
    const QString me = currentUser();
    if (me.isEmpty())
        return std::nullopt;
    // Read from the end of the stored list: a long conversation is not decoded for its row.
    return chat_list_store::lastMessage(me, peer, [&](const QVariantMap &message) {
        const QString author = asText(message.value(MessageKey::from));
        // What a blocked contact wrote is not shown, not even as the row's last line.
        return author == me || !m_environment.trust.isBlocked(author);
    });
}

QString ChatListScreenState::getLastMessage(const QString &peer) const
{
    const std::optional<QVariantMap> message = lastShownMessage(peer);
    return message ? asText(message->value(MessageKey::text)) : QString();
}

QString ChatListScreenState::getLastMessageTime(const QString &peer) const
{
    const std::optional<QVariantMap> message = lastShownMessage(peer);
    return message ? _shownTime(*message) : QString();
}

QString ChatListScreenState::_shownTime(const QVariantMap &message)
{
    // The time is shown in the viewer's zone: 10:00 UTC reads 13:00 at UTC+3. A time that does not
    // parse gives an empty text.
    const QDateTime time = parseInstant(asText(message.value(MessageKey::time)));
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
}

qint64 ChatListScreenState::getUnreadCount(const QString &peer) const
{
    const QString me = currentUser();
    return me.isEmpty() ? 0 : chat_list_store::unreadCount(me, peer);
}

QDateTime ChatListScreenState::lastActivity(const QString &key) const
{
    QString text;
    if (key.startsWith(kGroupPrefix)) {
        if (const std::optional<QVariantMap> group = groupForKey(key))
            text = asText(group->value(GroupKey::lastMessageTime));
    } else if (const std::optional<QVariantMap> message = lastShownMessage(key)) {
        text = asText(message->value(MessageKey::time));
    }
    // The text is still empty for an unknown group or a person without a shown message. It then
    // fails to parse and the row counts as undated, so the result is always valid and can be
    // compared.
    const QDateTime value = parseInstant(text);
    return value.isValid() ? value : undatedActivity();
}

bool ChatListScreenState::_passesFilter(QStringView key, const QString &query, QString &buffer) const
{
    // Filter 1 keeps people, filter 2 keeps groups, and 0 keeps both. `query` has to arrive
    // trimmed and lower-cased, since only the row's side is lowered here. `buffer` is scratch
    // space that the caller reuses from key to key to spare an allocation for each name.
    const bool isGroup = key.startsWith(kGroupPrefix);
    if ((_filter == 1 && isGroup) || (_filter == 2 && !isGroup))
        return false;
    if (query.isEmpty())
        return true;
    if (isGroup)
        return _groupSearchText(key.toString()).toLower().contains(query);
    return lowered(key, buffer).contains(query);
}

QSet<QString> ChatListScreenState::_storedPeers() const
{
    const QString me = currentUser();
    const QStringList peers = me.isEmpty() ? QStringList() : chat_list_store::chatUsers(me);
    return QSet<QString>(peers.cbegin(), peers.cend());
}

// Sorts the online users for visibleChats() and keeps the result in `_undatedOrder`. `storedNames`
// must hold the same names as `stored`: the cache is checked against `stored` alone. The returned
// reference is to the cache, whose content the next differing call replaces.
const ChatKeys &ChatListScreenState::_undatedOnlineOrder(const QSet<QString> &stored, const QSet<QStringView> &storedNames,
                                                         const QStringList &pinned) const
{
    // Made again only when the rows, the stored conversations or the pins changed: a filter
    // click or a search keeps it.
    UndatedOrder &cache = _undatedOrder;
    // `_keysGeneration` stands for the content of `_conversationKeys`, so it has to change
    // whenever those keys do; otherwise an outdated order is returned.
    if (cache.generation == _keysGeneration && cache.stored == stored && cache.pinned == pinned)
        return cache.keys;
    // The lowered names side by side, in one block made for the sort and let go after it.
    std::vector<quint32> positions;
    NameBlock lower;
    QString buffer;
    for (qsizetype i = 0; i < _conversationKeys.size(); ++i) {
        const QStringView key = _conversationKeys.viewAt(i);
        // This has to stay the exact opposite of the test that picks the few rows in
        // visibleChats(). If the two drift apart, a row appears twice or not at all.
        if (!key.startsWith(kGroupPrefix) && !storedNames.contains(key) && !pinned.contains(key)) {
            // positions[k] is the row whose lowered name is lower.at(k). The sort below moves only
            // the numbers k. For the rows Zed, a group, anna: positions is {0, 2}, lower is {zed,
            // anna} and order becomes {1, 0}, which appends row 2 and then row 0, giving anna,
            // Zed.
            positions.push_back(quint32(i));
            lower.append(lowered(key, buffer));
        }
    }
    std::vector<quint32> order(positions.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = quint32(k);
    // Stable, so names that differ only in case, such as Anna and anna, keep the order of their
    // rows and do not swap places from one build to the next.
    std::stable_sort(order.begin(), order.end(),
                     [&](quint32 a, quint32 b) { return lower.at(qsizetype(a)) < lower.at(qsizetype(b)); });
    ChatKeys::Builder keys(_conversationKeys);
    keys.reserve(qsizetype(order.size()));
    for (const quint32 k : order)
        keys.appendFrom(_conversationKeys, qsizetype(positions[k]));
    cache.keys = keys.take();
    cache.generation = _keysGeneration;
    cache.stored = stored;
    cache.pinned = pinned;
    return cache.keys;
}

// Merges two sorted sequences: the few rows with a pin, a stored conversation or a group, and the
// cached order of the other online users. The result has pinned rows first, in the order of the
// pins, then the latest activity, then names. People found by the search who have no row come
// last.
ChatKeys ChatListScreenState::visibleChats() const
{
    const QString query = _searchController.text().trimmed().toLower();
    const QString me = currentUser();
    const QStringList pinned = me.isEmpty() ? QStringList() : chat_list_store::pinnedChats(me);
    // Only a peer with a stored conversation has a last message to be read: a list of thousands
    // of online users reads the store for the few it holds, once each.
    const QSet<QString> stored = _storedPeers();
    // The set holds views into the strings of `stored`, which must stay alive and unchanged while
    // it is used.
    const QSet<QStringView> storedNames(stored.cbegin(), stored.cend());
    // The rows that are neither groups, stored conversations nor pinned (the online users, maybe
    // a hundred thousand) all sort as undated, by their lower-cased names: kept in that order
    // from one pass to the next. The few others are sorted here and put among them.
    //
    // The activity as an instant in milliseconds, worked out once per row: comparing local times
    // converts both on every comparison.
    struct Place {
        // The position in the list of pins, or -1 when the row is not pinned.
        qsizetype pinnedAt;
        qint64 activity;
        QStringView lower;
    };
    // A pin outweighs any activity: a chat pinned second and silent for a year still goes before
    // an unpinned one with a message from a minute ago. Two pinned rows compare by pin position
    // alone. For the others the larger instant goes first, and names settle equal instants.
    const auto before = [](const Place &a, const Place &b) {
        if (a.pinnedAt >= 0 || b.pinnedAt >= 0) {
            if (a.pinnedAt < 0 || b.pinnedAt < 0)
                return a.pinnedAt >= 0;
            return a.pinnedAt < b.pinnedAt;
        }
        if (a.activity != b.activity)
            return a.activity > b.activity;
        return a.lower < b.lower;
    };
    struct Entry {
        qsizetype pinnedAt;
        qint64 activity;
        QString lower;
        qsizetype position;
        // The view in the result points into this entry's own `lower`, so a Place is made for one
        // comparison and not kept while entries move in the sort.
        Place place() const { return {pinnedAt, activity, lower}; }
    };
    // The same instant that lastActivity() gives a row without a readable time, so an undated
    // stored conversation ties with the online users and is placed among them by name.
    const qint64 undated = undatedActivity().toMSecsSinceEpoch();
    QString buffer;
    std::vector<Entry> few;
    for (qsizetype i = 0; i < _conversationKeys.size(); ++i) {
        const QStringView key = _conversationKeys.viewAt(i);
        const bool group = key.startsWith(kGroupPrefix);
        const qsizetype pinnedAt = pinned.indexOf(key);
        if (!group && !storedNames.contains(key) && pinnedAt < 0)
            continue;
        // Filtered before the entry is made, because lastActivity() reads the store for a person's
        // row.
        if (!_passesFilter(key, query, buffer))
            continue;
        const QString text = _conversationKeys.at(i);
        few.push_back({pinnedAt, lastActivity(text).toMSecsSinceEpoch(), text.toLower(), i});
    }
    std::stable_sort(few.begin(), few.end(), [&](const Entry &a, const Entry &b) { return before(a.place(), b.place()); });

    // The conditional makes a temporary in both cases, and the reference keeps it alive to the end
    // of the method. With filter 2 no person can be shown, so the order is not worked out at all.
    const ChatKeys &many = _filter == 2 ? ChatKeys() : _undatedOnlineOrder(stored, storedNames, pinned);
    // Nothing to put among them and nothing to search: the rows are that order as it is, shared
    // rather than copied (it may hold a hundred thousand names).
    if (few.empty() && query.isEmpty())
        return many;
    ChatKeys::Builder keys(_conversationKeys);
    // With a query the number of matching online users is not known yet, so room is reserved for
    // the few alone.
    keys.reserve(qsizetype(few.size()) + (query.isEmpty() ? many.size() : 0));
    // A row of the few goes before the undated rows it sorts before; on a tie it goes first, as
    // it comes first among the rows.
    qsizetype next = 0;
    // Appends the undated rows that go before `bound`, or all that remain when it is null. `next`
    // only moves forward, so the merge is a single pass. With Boris (dated) and clara (stored,
    // undated) as the few and anna, dmitri as the many, nothing goes before Boris, anna goes
    // before clara and the last call adds dmitri: Boris, anna, clara, dmitri.
    const auto takeUndatedBefore = [&](const Entry *bound) {
        for (; next < many.size(); ++next) {
            const QStringView lower = lowered(many.viewAt(next), buffer);
            if (bound && !before(Place{-1, undated, lower}, bound->place()))
                return;
            // The query is applied here and not in the cached order, so typing does not cause a
            // new sort. A name that does not match is still passed over for good.
            if (query.isEmpty() || lower.contains(query))
                keys.appendFrom(many, next);
        }
    };
    for (const Entry &entry : few) {
        takeUndatedBefore(&entry);
        keys.appendFrom(_conversationKeys, entry.position);
    }
    takeUndatedBefore(nullptr);
    for (const QString &person : searchedPeople())
        keys.append(person);
    return keys.take();
}

// Finds registered users who match the search but have no row yet, so that a conversation can be
// started with them. Without a query, or with the groups filter, there are none.
QStringList ChatListScreenState::searchedPeople() const
{
    const QString query = _searchController.text().trimmed().toLower();
    if (query.isEmpty() || _filter == 2)
        return {};
    // Whether a name has a row: the online users are looked up in their set, the other rows
    // (a few) in their own.
    QSet<QString> rowed;
    for (qsizetype i = 0; i < _conversationKeys.size(); ++i)
        if (!_online.contains(_conversationKeys.viewAt(i)))
            rowed.insert(_conversationKeys.at(i));
    QSet<QString> seen;
    QStringList people;
    for (const QString &user : _registeredUsers)
        if (user.toLower().contains(query) && !rowed.contains(user) && !_online.contains(user) && !seen.contains(user)) {
            // `_registeredUsers` may name someone twice; the first occurrence is taken.
            seen.insert(user);
            people.append(user);
        }
    // Ignores case first and then compares the exact spelling, so that Anna and anna have a fixed
    // order although std::sort is not stable.
    std::sort(people.begin(), people.end(), [](const QString &a, const QString &b) {
        return a.toLower() < b.toLower() || (a.toLower() == b.toLower() && a < b);
    });
    // Cut after sorting, so the names kept are the first in the alphabet and not the first
    // registered.
    if (people.size() > kMaxSearchedPeople)
        people.resize(kMaxSearchedPeople);
    return people;
}

bool ChatListScreenState::savedRowVisible() const
{
    if (_filter == 2)
        return false;
    const QString query = _searchController.text().trimmed().toLower();
    if (query.isEmpty())
        return true;
    // The row is found by its title and by a list of further search words, both in the interface
    // language.
    const QString words = uiText(QStringLiteral("saved")) + QLatin1Char(' ') + uiText(QStringLiteral("savedSearchTerms"));
    return words.toLower().contains(query);
}

QString ChatListScreenState::emptyMessage() const
{
    const QString query = _searchController.text().trimmed().toLower();
    QString buffer;
    bool anyRow = false;
    // Stops at the first row that passes, which spares building and sorting the visible rows just
    // to learn whether there are any. The registered users are searched only when no row passed.
    for (qsizetype i = 0; i < _conversationKeys.size() && !anyRow; ++i)
        anyRow = _passesFilter(_conversationKeys.viewAt(i), query, buffer);
    if (anyRow || !searchedPeople().isEmpty())
        return QString();
    // A search without results is reported as such under every filter; the filter's own message is
    // for an empty query.
    if (!_searchController.text().trimmed().isEmpty())
        return uiText(QStringLiteral("nothingFound"));
    return uiText(_filter == 2 ? QStringLiteral("noGroups") : QStringLiteral("noChats"));
}

QList<ChatListRow> ChatListScreenState::rowsOf(const QStringList &keys) const
{
    QList<ChatListRow> out;
    const QString me = currentUser();
    // The pins and the stored names are read once for the whole list, not again for each row.
    const QStringList pinned = me.isEmpty() ? QStringList() : chat_list_store::pinnedChats(me);
    const QSet<QString> stored = _storedPeers();
    out.reserve(keys.size());
    for (const QString &key : keys) {
        ChatListRow row;
        row.key = key;
        if (key.startsWith(kGroupPrefix)) {
            const std::optional<QVariantMap> group = groupForKey(key);
            // A key whose group is gone is left out, so the result can be shorter than `keys` and
            // must not be matched to it by position.
            if (!group)
                continue;
            row.kind = ChatListRow::Kind::Group;
            row.group = *group;
            const QString name = asText(group->value(GroupKey::name));
            row.title = name.isEmpty() ? uiText(QStringLiteral("group")) : name;
            row.subtitle = asText(group->value(GroupKey::lastMessage));
            // A group without a last message shows its number of members instead.
            if (row.subtitle.isEmpty())
                row.subtitle = uiText(QStringLiteral("memberCount"),
                                   {{QStringLiteral("count"),
                                     QString::number(asList(group->value(GroupKey::members)).size())}});
            // Compared by id, because the selected record is a copy from when the group was opened
            // and its other fields may differ by now.
            row.selected = _selectedGroup && groupIdOf(*_selectedGroup) == groupIdOf(*group);
            row.openable = canOpenGroups();
        } else {
            row.title = key;
            row.typing = _typingUsers.contains(key);
            // Only a peer with a stored conversation has a message, a time and an unread count, so
            // the other rows cost no reads of the store.
            if (stored.contains(key)) {
                const std::optional<QVariantMap> last = lastShownMessage(key);
                // Typing takes the place of the message text only; the time and the unread count
                // stay.
                row.subtitle = row.typing ? uiText(QStringLiteral("typing")) : last ? asText(last->value(MessageKey::text)) : QString();
                row.time = last ? _shownTime(*last) : QString();
                row.unread = getUnreadCount(key);
            } else if (row.typing) {
                row.subtitle = uiText(QStringLiteral("typing"));
            }
            row.pinned = pinned.contains(key);
            // All three selections are checked, so a person's row is not highlighted together with
            // the saved messages or a group.
            row.selected = _selectedPeer == key && !_savedSelected && !_selectedGroup;
            row.online = isUserOnline(key);
            row.trusted = _trustedContacts.contains(key);
        }
        out.append(std::move(row));
    }
    return out;
}

ChatListRow ChatListScreenState::savedRow() const
{
    ChatListRow saved;
    // The row has no key; it is told apart by its kind.
    saved.kind = ChatListRow::Kind::Saved;
    saved.title = uiText(QStringLiteral("saved"));
    saved.subtitle = uiText(QStringLiteral("savedSubtitle"));
    saved.selected = _savedSelected;
    return saved;
}

QList<ChatListRow> ChatListScreenState::rows() const
{
    // Builds a full row for every visible key, so its cost grows with the list. The saved messages
    // row comes last.
    QList<ChatListRow> out = rowsOf(visibleChats().toList());
    if (savedRowVisible())
        out.append(savedRow());
    return out;
}

int ChatListScreenState::peopleCount() const
{
    // Counts the rows of people before any filter or search.
    int count = 0;
    for (qsizetype i = 0; i < _conversationKeys.size(); ++i)
        count += _conversationKeys.viewAt(i).startsWith(kGroupPrefix) ? 0 : 1;
    return count;
}

int ChatListScreenState::pulseCount() const
{
    return m_environment.pulseCount ? m_environment.pulseCount() : 0;
}

// Returns the decoded picture of a user, kept between redraws. `_avatarSources` remembers the text
// each picture was decoded from, so both maps are always written and cleared together.
QImage ChatListScreenState::avatarImage(const QString &user)
{
    const QString stored = chat_list_store::avatar(user).value_or(QString());
    if (stored.isEmpty()) {
        // Without this a picture that was removed from the store would stay in memory and could be
        // returned again.
        _avatarImages.remove(user);
        _avatarSources.remove(user);
        // Only rows on screen ask for their picture.
        wantAvatar(user);
        return QImage();
    }
    // A changed avatar has a different text and is decoded anew. The same text returns the kept
    // picture, which is null for one that could not be read.
    if (_avatarSources.contains(user) && _avatarSources.value(user) == stored)
        return _avatarImages.value(user);
    const QImage image = decodeAvatarText(stored);
    if (image.isNull())
        QUELTO_LOG(QStringLiteral("❌ Ошибка аватарки ") + user + QStringLiteral(": не удалось прочитать картинку"));
    // A broken avatar is remembered too, so that it is not decoded (and logged) on every redraw.
    _avatarImages.insert(user, image);
    _avatarSources.insert(user, stored);
    return image;
}

// --- sections and filters ---

void ChatListScreenState::selectSection(int index)
{
    // Choosing the current section again does nothing, so it does not reload the lists.
    if (index == _section || index < 0 || index > 2)
        return;
    _section = index;
    _rebuild();
    // Outside the conversations section no chat is on screen, so the connection service is told
    // that none is active.
    if (index != 0)
        m_environment.socket.setActiveChatUser(QString());
    loadChats();
    loadOnlineUsers();
}

void ChatListScreenState::setFilter(int filter)
{
    if (filter < 0 || filter > 2 || filter == _filter)
        return;
    _filter = filter;
    _rebuild();
}

void ChatListScreenState::setSearchText(const QString &text)
{
    // Only the controller's text changes here. The row methods read the query from it each time,
    // trimmed and lower-cased.
    _searchController.setText(text);
}

void ChatListScreenState::_clearSelection()
{
    // The three selections are cleared together so that at most one is set; the caller then sets
    // its own and rebuilds. Section 0 is restored because the right pane shows conversations
    // there.
    _savedSelected = false;
    _selectedGroup.reset();
    _selectedPeer.reset();
    _section = 0;
}

// --- opening conversations ---

QCoro::Task<void> ChatListScreenState::openChat(QString peer)
{
    // The peer is a parameter by value because the coroutine goes on after its caller's string may
    // be gone. A wide layout selects the peer for the right pane and ends at once; a narrow one
    // pushes a page and goes on when that page closes.
    const QString me = currentUser();
    if (me.isEmpty() || peer.isEmpty())
        co_return;
    // A failure of the store costs only the reset of the counter; the conversation opens all the
    // same.
    try {
        StorageService::clearUnreadCount(me, peer);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка сброса счётчика: ") + QString::fromUtf8(error.what()));
    }
    if (isWide()) {
        _clearSelection();
        _selectedPeer = peer;
        _rebuild();
        co_return;
    }
    _rebuild();
    // The list can be destroyed while the page is open. After each wait `self` has to be tested
    // before any member is touched, _shown() included.
    QPointer<ChatListScreenState> self(this);
    // Copied into the closure so that building the page does not depend on this object.
    const auto factory = m_environment.pages.privateChat;
    PageRequest page{Routes::privateChat, [factory, peer] { return factory(peer, true); }};
    co_await m_host.pushPage(std::move(page));
    if (!self || !_shown())
        co_return;
    // The conversation may have changed while its page covered the list, so the rows and the
    // online users are loaded again.
    loadChats();
    loadOnlineUsers();
}

void ChatListScreenState::openGroup(const QVariantMap &group)
{
    if (!canOpenGroups())
        return;
    if (isWide()) {
        _clearSelection();
        // A copy of the record as it was when tapped; later updates of `_groups` do not reach it.
        _selectedGroup = group;
        _rebuild();
        return;
    }
    const auto factory = m_environment.pages.groupChat;
    PageRequest page{Routes::groupChat, [factory, group] { return factory(group, true); }};
    // The task is let go, since nothing here depends on when the page closes.
    detach(m_host.pushPage(std::move(page)));
}

QCoro::Task<void> ChatListScreenState::openCreateGroup()
{
    const Clock &clock = m_environment.clock ? *m_environment.clock : SystemClock::instance();
    // Up to the opening instant the dialog is shown instead of the page; at that very millisecond
    // the page is already available.
    if (clock.nowMillis() < group::groupChatsOpenAt().toMSecsSinceEpoch()) {
        DialogRequest dialog = chat_list_dialogs::groupMaintenance(clock);
        co_await m_host.showDialog(std::move(dialog));
        co_return;
    }
    QPointer<ChatListScreenState> self(this);
    const auto factory = m_environment.pages.groupCreate;
    if (!factory)
        co_return;
    PageRequest page{Routes::groupCreate, [factory] { return factory(); }};
    // Waits until the page closes and takes the value it closed with.
    const QVariant result = co_await m_host.pushPage(std::move(page));
    if (!self || !_shown())
        co_return;
    // Only a map with a group id counts as a created group. Any other result, such as closing the
    // page without creating one, changes no order.
    if (result.typeId() == QMetaType::QVariantMap && !groupIdOf(result.toMap()).isEmpty())
        _putGroupFirst(result.toMap());
    // Asked for in either case. The created group has already been put first, so it need not wait
    // for the server's list.
    m_environment.socket.getGroups();
    loadChats();
}

QCoro::Task<void> ChatListScreenState::openSaved()
{
    if (isWide()) {
        _clearSelection();
        _savedSelected = true;
        _rebuild();
        co_return;
    }
    const auto factory = m_environment.pages.savedMessages;
    // The owner is read now and kept by the page's closure, so the page belongs to the user who
    // opened it.
    const QString owner = currentUser();
    PageRequest page{Routes::savedMessages, [factory, owner] { return factory(owner, true); }};
    co_await m_host.pushPage(std::move(page));
}

// Offers pinning and deleting for one conversation. It waits twice, for the choice and for the
// confirmation, and after each wait makes sure that the list still exists and is shown.
QCoro::Task<void> ChatListScreenState::showChatOptions(QString peer)
{
    const QString me = currentUser();
    const bool pinned = !me.isEmpty() && chat_list_store::pinnedChats(me).contains(peer);
    ActionSheetRequest sheet;
    sheet.actions.append(SheetAction{QStringLiteral("pin"), QStringLiteral("push_pin"),
                                     uiText(pinned ? QStringLiteral("unpinChat") : QStringLiteral("pinChat"))});
    SheetAction remove{QStringLiteral("delete"), QStringLiteral("delete"), uiText(QStringLiteral("deleteLocalHistory"))};
    remove.destructive = true;
    sheet.actions.append(remove);
    QPointer<ChatListScreenState> self(this);
    const std::optional<QString> choice = co_await m_host.chooseAction(std::move(sheet));
    // No choice means that the sheet was dismissed, and nothing is changed.
    if (!self || !_shown() || !choice)
        co_return;
    if (*choice == QLatin1String("pin")) {
        if (me.isEmpty())
            co_return;
        try {
            StorageService::togglePinChat(me, peer);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("❌ Ошибка закрепления чата: ") + QString::fromUtf8(error.what()));
        }
        // Runs even if the store failed, so the row shows the pin as the store has it.
        _rebuild();
        co_return;
    }
    if (*choice != QLatin1String("delete"))
        co_return;
    ConfirmRequest question;
    question.title = uiText(QStringLiteral("deleteChatQuestion"), {{QStringLiteral("user"), peer}});
    question.text = uiText(QStringLiteral("localHistoryWarning"));
    question.cancelLabel = uiText(QStringLiteral("cancel"));
    question.confirmLabel = uiText(QStringLiteral("delete"));
    question.destructive = true;
    const bool confirmed = co_await m_host.confirm(std::move(question));
    // Checked again, because the question was another wait. Without a confirmation nothing is
    // deleted.
    if (!self || !_shown() || !confirmed)
        co_return;
    co_await deleteChat(peer);
}

QCoro::Task<void> ChatListScreenState::deleteChat(QString peer)
{
    const QString me = currentUser();
    if (me.isEmpty())
        co_return;
    QPointer<ChatListScreenState> self(this);
    // The handler only notes the error. It is logged and shown further down, once it is known that
    // the list still exists to show it.
    std::optional<QString> failure;
    try {
        co_await StorageService::removeChat(me, peer);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !_shown())
        co_return;
    if (failure) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка удаления чата: ") + *failure);
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Ошибка удаления чата: ") + *failure));
        // The removal may have failed partway, so the rows are read again from the store.
        loadChats();
        co_return;
    }
    // Cleared only if this peer is still the selected one: another conversation may have been
    // opened during the removal, and it stays open.
    if (_selectedPeer == peer)
        _selectedPeer.reset();
    loadChats();
    m_host.showSnackBar(SnackBarRequest::error(uiText(QStringLiteral("chatDeleted"), {{QStringLiteral("user"), peer}}), 1000));
}

QCoro::Task<void> ChatListScreenState::showAvatarPreview(QString user)
{
    // Read and decoded directly, without the pictures avatarImage() keeps, and a missing avatar is
    // not asked for here.
    const QString stored = chat_list_store::avatar(user).value_or(QString());
    if (stored.isEmpty())
        co_return;
    const QImage image = decodeAvatarText(stored);
    if (image.isNull()) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка увеличения аватарки ") + user + QStringLiteral(": не удалось прочитать картинку"));
        co_return;
    }
    // The circle is 260 wide in a layout wider than 320; at 320 or less it is 220, so that it
    // fits.
    DialogRequest request = chat_list_dialogs::avatarPreview(image, user, m_layoutWidth > 320 ? 260 : 220);
    co_await m_host.showDialog(std::move(request));
}

}  // namespace quelto
