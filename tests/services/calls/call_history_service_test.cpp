// The call history: what each call leaves, its status lines and titles, the cap and the owners.
#include "services/calls/call_history_service.h"

#include "support/call_fixture.h"
#include "platform/box/box.h"
#include "platform/box/box_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Checks what the call history records by running calls through the real engine on fakes and
// reading the stored list back. The fixture adds a history service to the call fixture: the
// service watches the engine, takes the owner from the socket service and writes to a box in a
// temporary directory. Entries are read per owner as maps, newest first, and the static status and
// title functions turn such a map into the shown text. Writes finish later than the calls that
// cause them, so the tests wait on the change counter or the ended flag before they judge a list.
class HistoryFixture : public CallFixture {
public:
    explicit HistoryFixture(CallTimings timings = shortTimings()) : CallFixture(timings)
    {
        // The box is handed over as a callback that reads historyBox through this, so the fixture
        // must stay at one address while the service lives.
        history = std::make_unique<CallHistoryService>(CallHistoryService::Dependencies{
            .calls = *calls, .socket = harness.service(), .clock = harness.clock, .box = [this]() -> box::Box & { return *historyBox; }});
        history->initialize();
    }
    QList<QVariantMap> entries(const QString &owner = "alice") const { return history->items(owner); }
    bool waitWrites(int count) { return waitUntil([&] { return history->changes() >= count; }); }

    // The order of these members matters: the store needs the directory's path and the box needs
    // the store. Destruction runs backwards, so the history service goes first, while its box
    // still exists.
    QTemporaryDir dir;
    box::BoxStore store{dir.path()};
    box::Box *historyBox = &store.open("velmora_call_history");
    std::unique_ptr<CallHistoryService> history;
};

}  // namespace

TEST(CallHistory, EntriesOfFinishedCalls)
{
    const struct {
        const char *name;
        std::function<void(HistoryFixture &)> run;
        const char *outcome;  // "" for null
        bool connected;
        qint64 seconds;
        const char *status;
        const char *title;
    } cases[] = {
        {"unanswered outgoing",
         [](HistoryFixture &f) {
             // Nothing answers, so the 150 ms ring limit set in the loop below ends the call.
             f.placeCall();  // rings out
         },
         "failed", false, 0, "Нет ответа", "Исходящий аудиозвонок"},
        {"connected 75.9 s",
         [](HistoryFixture &f) {
             f.placeCall(true);
             f.connection()->fireState(PeerConnectionState::connected);
             // Moves the fake monotonic clock instead of waiting. The 75.9 s are cut to 75 whole
             // seconds, not rounded, and shown as 01:15.
             f.monotonicMicros += 75'900'000;
             runTask(f.calls->hangUp());
         },
         "completed", true, 75, "01:15", "Исходящий видеозвонок"},
        {"missed incoming video",
         [](HistoryFixture &f) {
             f.offer("m1", "bob", {{"video", true}});
             f.frame("call_end", "m1");
         },
         "missed", false, 0, "Пропущенный звонок", "Входящий видеозвонок"},
        {"expired on arrival",
         [](HistoryFixture &f) { f.offer("x1", "bob", {{"expiresAt", f.harness.clock.nowMillis() - 5}}); },
         "", false, 0, "Без соединения", "Входящий аудиозвонок"},
        {"server lost mid-call",
         [](HistoryFixture &f) {
             // Connected before the server went away, so the outcome is completed and the reason
             // is added after the length; the same loss before a connection is recorded as failed.
             f.placeCall();
             f.connection()->fireState(PeerConnectionState::connected);
             f.monotonicMicros += 12'000'000;
             f.server().end();
         },
         "completed", true, 12, "00:12 · Потеряна связь с сервером", "Исходящий аудиозвонок"},
        {"declined", [](HistoryFixture &f) {
             f.offer("d1");
             runTask(f.calls->declineIncoming());
         },
         "declined", false, 0, "Отклонён", "Входящий аудиозвонок"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallTimings timings = CallFixture::shortTimings();
        timings.ring = 150ms;
        HistoryFixture f(timings);
        c.run(f);
        ASSERT_TRUE(f.waitIdle());
        // An entry shows in the list before its last write is counted, so the ended flag and the
        // count of changes are both awaited.
        ASSERT_TRUE(waitUntil([&] {
            const auto list = f.entries();
            return list.size() == 1 && list.first().value("ended").toBool() && f.history->changes() >= 3;
        }));
        const QVariantMap entry = f.entries().first();
        EXPECT_EQ(entry.value("peer").toString(), "bob");
        // An empty expected outcome means that the key is present with a null value. A missing key
        // would be a different stored shape and fails.
        if (*c.outcome) {
            EXPECT_EQ(entry.value("outcome").toString(), c.outcome);
        } else {
            EXPECT_TRUE(entry.contains("outcome") && entry.value("outcome").isNull());
        }
        EXPECT_EQ(entry.value("connected").toBool(), c.connected);
        EXPECT_EQ(entry.value("seconds").toLongLong(), c.seconds);
        EXPECT_EQ(CallHistoryService::status(entry), QString::fromUtf8(c.status));
        EXPECT_EQ(CallHistoryService::title(entry), QString::fromUtf8(c.title));
        EXPECT_FALSE(entry.value("time").toString().isEmpty());
        // Pins the shape of an entry: a field added to or dropped from the stored map has to be
        // matched here.
        EXPECT_EQ(QStringList(entry.keys()).size(), 10);
    }
}

TEST(CallHistory, StatusLinesOfStoredEntries)
{
    // A connected entry shows its length whatever its outcome: 3725 s is 1 h, 2 min and 5 s, so
    // 01:02:05 although it says failed. A reason follows the length when it tells of a lost
    // connection, not when it is the ordinary end. Unconnected entries show a reason if they have
    // one, else a text for the outcome; an unknown or absent outcome falls back to the last text.
    const struct {
        QVariantMap entry;
        const char *status;
    } cases[] = {{{{"connected", true}, {"seconds", 3725}, {"outcome", "failed"}}, "01:02:05"},
                 // A talk that a lost connection cut off says so beside its length.
                 {{{"connected", true}, {"seconds", 75}, {"outcome", "completed"}, {"reason", "Потеряна связь с сервером"}},
                  "01:15 · Потеряна связь с сервером"},
                 {{{"connected", true}, {"seconds", 9}, {"outcome", "completed"}, {"reason", "Соединение потеряно"}},
                  "00:09 · Соединение потеряно"},
                 {{{"connected", true}, {"seconds", 9}, {"outcome", "completed"}, {"reason", "Звонок завершён"}}, "00:09"},
                 {{{"outcome", "failed"}, {"reason", "Потеряна связь с сервером"}}, "Потеряна связь с сервером"},
                 {{{"connected", true}}, "00:00"},
                 {{{"outcome", "cancelled"}}, "Отменён"},
                 {{{"outcome", "failed"}}, "Не удалось соединиться"},
                 {{{"outcome", "failed"}, {"reason", "Пользователь занят"}}, "Пользователь занят"},
                 {{{"outcome", "weird"}}, "Без соединения"},
                 {{}, "Без соединения"}};
    for (const auto &c : cases)
        EXPECT_EQ(CallHistoryService::status(c.entry), QString::fromUtf8(c.status));
}

TEST(CallHistory, CapsAtTwoHundredReplacesByIdAndKeepsOwnersApart)
{
    HistoryFixture f;
    QVariantList stored;
    // Stored newest first, so old-0 is the newest and old-199 the oldest. The string appended
    // afterwards is not a map and is passed over on reading, which leaves 200 entries.
    for (int i = 0; i < 200; ++i)
        stored.append(QVariantMap{{"id", QStringLiteral("old-%1").arg(i)}, {"peer", "bob"}});
    stored.append(QString("not a map"));
    runTask(f.historyBox->put("alice", stored));
    // A stored value of the wrong type reads as an empty history.
    runTask(f.historyBox->put("carol", QString("not a list")));
    EXPECT_EQ(f.entries("alice").size(), 200);
    EXPECT_TRUE(f.entries("carol").isEmpty());

    f.offer("new-1");
    runTask(f.calls->declineIncoming());
    ASSERT_TRUE(f.waitIdle());
    ASSERT_TRUE(waitUntil([&] { return f.entries().first().value("ended").toBool() && f.history->changes() >= 3; }));
    const auto list = f.entries();
    EXPECT_EQ(list.size(), 200);
    EXPECT_EQ(list.first().value("id").toString(), "new-1");
    EXPECT_EQ(list.last().value("id").toString(), "old-198");  // the oldest went
    // The call's entry is written more than once while the call runs; each write has to replace
    // the one with the same id, or new-1 would appear several times and push out further old
    // entries.
    int same = 0;
    for (const QVariantMap &entry : list)
        same += entry.value("id").toString() == "new-1";
    EXPECT_EQ(same, 1);

    // Another user on the same device keeps a list of their own; nobody signed in stores nothing.
    f.harness.service().setCurrentUser(QString("dave"));
    // The engine drops offers addressed to somebody else, so this one has to name the user who is
    // now signed in.
    f.offer("d-1", "bob", {{"to", "dave"}});
    runTask(f.calls->declineIncoming());
    ASSERT_TRUE(waitUntil([&] { return f.entries("dave").size() == 1; }));
    EXPECT_EQ(f.entries("alice").first().value("id").toString(), "new-1");
    f.harness.service().setCurrentUser(std::nullopt);
    // A stored list shows before its write is reported done: count from when dave's writes ended.
    ASSERT_TRUE(f.waitIdle());
    ASSERT_TRUE(waitUntil([&] { return f.entries("dave").first().value("ended").toBool() && !f.history->writing(); }));
    const int before = f.history->changes();
    f.offer("n-1");
    runTask(f.calls->declineIncoming());
    ASSERT_TRUE(f.waitIdle());
    // There is no event to wait for when nothing should happen, so a short spin gives an unwanted
    // write the time to show up.
    spinFor(50);
    EXPECT_EQ(f.history->changes(), before);
}
