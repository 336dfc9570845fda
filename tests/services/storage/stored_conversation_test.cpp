// Reading a stored conversation in part: what the conversation list takes from the end of a
// history and the duplicate look-up must agree with decoding the whole history, whatever changed
// it, and a burst of changes writes each conversation once per interval.
#include "storage_test_support.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_store.h"
#include "base/clock.h"
#include "services/storage/storage_service.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFile>

#include <functional>

using quelto::StorageService;
using quelto::test::runTask;
using quelto::test::StorageFixture;

namespace {

// The same number and sender give an equal record each time, so a test can rebuild what it stored
// instead of keeping a copy. A sender other than anna writes to anna.
QVariantMap message(int i, const QString &from = QStringLiteral("boris"))
{
    // The minute is `i % 60`, padded to two digits: message 61 gets 10:01:00 and message 400 gets
    // 10:40:00. Times therefore repeat and do not follow the order of the history; the id and the
    // text are what tell records apart.
    return {{"id", QStringLiteral("m%1").arg(i)},
            {"from", from},
            {"to", from == "anna" ? "boris" : "anna"},
            {"text", QStringLiteral("text %1").arg(i)},
            {"time", QStringLiteral("2024-05-01T10:%1:00").arg(i % 60, 2, 10, QChar('0'))}};
}

// The newest record `accept` takes, found by decoding the whole conversation.
std::optional<QVariantMap> lastByFullDecode(const std::function<bool(const QVariantMap &)> &accept)
{
    // The reference the partial reads are measured against, so it must go through the full list
    // and not through another shortcut.
    const QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
    // Walks from the end, so the first record accepted is the newest by position in the list,
    // whatever its time says.
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (accept(*it))
            return *it;
    // Reached both when the conversation is empty and when no record is accepted; the partial read
    // has to answer both cases the same way.
    return std::nullopt;
}

}  // namespace

using StoredConversationTest = StorageFixture;

// Runs a table of changes against one conversation and, after each, compares the partial reads
// with a full decode. No expected list is kept: the two ways of reading only have to agree with
// each other.
TEST_F(StoredConversationTest, TheListsLastMessageAndLookUpsEqualTheWholeHistoryDecoded)
{
    init();
    QList<QVariantMap> history;
    // Multiples of three come from anna, the rest from boris. The list thus ends with m399 from
    // anna, and once m400 is appended a search for anna's last message has to step back past
    // boris's.
    for (int i = 0; i < 400; ++i)
        history.append(message(i, i % 3 ? "boris" : "anna"));
    StorageService::saveMessages("anna", "boris", history);

    const auto anyone = [](const QVariantMap &) { return true; };
    const auto fromAnna = [](const QVariantMap &m) { return m.value("from") == "anna"; };
    // Accepts nothing, which forces the search from the end through to the start of the history
    // and must yield no record.
    const auto nobody = [](const QVariantMap &) { return false; };
    using Change = std::function<void()>;
    // The steps build on each other, so their order matters: later ones name ids that earlier ones
    // must have left in place. The first append names the two people in reverse and must still
    // reach the same conversation.
    const std::pair<const char *, Change> changes[] = {
        {"as saved", [] {}},
        {"after a restart", [&] { restart(); }},
        {"an append", [] { StorageService::appendMessage("boris", "anna", message(400)); }},
        {"appends across a restart",
         [&] {
             // One append falls on each side of the restart, so the second extends a list read
             // back from the file and not one still held in memory.
             StorageService::appendMessage("anna", "boris", message(401, "anna"));
             restart();
             StorageService::appendMessage("anna", "boris", message(402));
         }},
        {"the history written back with the last one edited",
         [] {
             QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
             all.last().insert("text", "edited");
             StorageService::saveMessages("anna", "boris", all);
         }},
        {"the last ones deleted",
         [] {
             QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
             // The history holds m0 to m402 here, so this drops m398 to m402 and leaves m397 as
             // the last, a record that was in the first save.
             all.remove(all.size() - 5, 5);
             StorageService::saveMessages("anna", "boris", all);
         }},
        {"a pin", [] { StorageService::updateMessagePinnedState("anna", "boris", "m390", true); }},
        {"records replaced in place, one not stored yet appended",
         [] {
             // Built with the default sender, which is also the stored one since 200 is not a
             // multiple of three; only the text differs.
             QVariantMap edited = message(200);
             edited.insert("text", "edited in place");
             StorageService::replaceMessages("anna", "boris", {edited, message(450)});
         }},
        {"one inserted before another", [] { StorageService::insertMessage("anna", "boris", message(460), "m100"); }},
        {"a message removed and another changed where they are stored",
         [] {
             using Change = StorageService::RecordChange;
             // The callback checks the id itself because it can be handed other records that
             // mention it, such as one quoting the message.
             StorageService::changeMessages("anna", "boris", "m30", [](QVariantMap &m) {
                 return m.value("id") == "m30" ? Change::remove : Change::keep;
             });
             StorageService::changeMessages("anna", "boris", "m31", [](QVariantMap &m) {
                 // The map is edited before the id is looked at, so the return value, not the
                 // edit, is what tells the store whether the record changed.
                 m.insert("text", "changed");
                 return m.value("id") == "m31" ? Change::changed : Change::keep;
             });
         }},
        {"every third removed where it is stored",
         [] {
             StorageService::removeMessagesWhere("anna", "boris", [](const QVariantMap &m) {
                 // Drops the leading letter to get the number: m450 goes, as 450 is divisible by
                 // three, while m460 stays. An id without a number would convert to 0 and be
                 // removed too.
                 return m.value("id").toString().mid(1).toInt() % 3 == 0;
             });
         }},
        {"only messages from boris left",
         [] {
             QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
             all.removeIf([](const QVariantMap &m) { return m.value("from") == "anna"; });
             StorageService::saveMessages("anna", "boris", all);
         }},
        {"the conversation removed", [] { runTask(StorageService::removeChat("anna", "boris")); }},
        {"started again by an append", [] { StorageService::appendMessage("anna", "boris", message(500)); }},
    };
    for (const auto &[name, change] : changes) {
        // The expectations do not stop the loop, so the trace names the step at which each failure
        // occurred. As the steps accumulate, look at the first one reported.
        SCOPED_TRACE(name);
        change();
        // Each lambda has a type of its own; wrapping them in the same std::function type lets
        // them share one initializer list.
        for (const auto &accept : {std::function<bool(const QVariantMap &)>(anyone), std::function<bool(const QVariantMap &)>(fromAnna),
                                   std::function<bool(const QVariantMap &)>(nobody)})
            EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris", accept), lastByFullDecode(accept));
        const QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
        // Also covers the removed conversation, where both sides are 0 and the loop below has
        // nothing to look up.
        EXPECT_EQ(StorageService::messageCount("anna", "boris"), all.size());
        // Every stored message is found again by its id, and by its author, text and time.
        for (const QVariantMap &stored : all) {
            const QList<QVariantMap> byId = StorageService::findMessages("anna", "boris", stored.value("id").toString(),
                                                                         "", "", "");
            EXPECT_TRUE(byId.contains(stored)) << stored.value("id").toString().toStdString();
            // Author and time alone would be ambiguous: m40 and m100 both come from boris at
            // 10:40:00, and their texts separate them.
            const QList<QVariantMap> byContent =
                StorageService::findMessages("anna", "boris", "", stored.value("from").toString(),
                                             stored.value("text").toString(), stored.value("time").toString());
            EXPECT_TRUE(byContent.contains(stored)) << stored.value("id").toString().toStdString();
        }
    }
}

TEST_F(StoredConversationTest, TheLastMessageOfALongHistoryDecodesOnlyItsEnd)
{
    init();
    QList<QVariantMap> history;
    for (int i = 0; i < 5000; ++i)
        history.append(message(i));
    StorageService::saveMessages("anna", "boris", history);
    // Without the restart the saved list could still be in memory, and the counters would show
    // nothing about reading from the file.
    restart();
    // The counters keep running, so differences are taken, starting after the restart to leave out
    // whatever opening the store costs.
    const quint64 before = quelto::box::codec::decodedElements();
    const quint64 wholeBefore = quelto::box::codec::decodedValues();
    EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris"), history.last());
    StorageService::appendMessage("anna", "boris", message(5000));
    EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris"), message(5000));
    // The last record alone each time, as a start reads it for every conversation.
    EXPECT_EQ(quelto::box::codec::decodedElements() - before, 2u);
    // One element was allowed for m4999 and one for m5000; the append itself may add none, and no
    // value may be decoded whole.
    EXPECT_EQ(quelto::box::codec::decodedValues(), wholeBefore);
}

TEST_F(StoredConversationTest, ABurstWritesEachConversationOncePerIntervalAndALongOneByItsChangesAlone)
{
    init();
    quelto::ManualClock clock;
    // With a manual clock the interval passes exactly where the test advances it, however slowly
    // the machine runs.
    StorageService::setHistoryWriteInterval(StorageService::kHistoryWriteIntervalMs, &clock);
    QList<QVariantMap> history;
    for (int i = 0; i < 100; ++i)
        history.append(message(i));
    StorageService::saveMessages("anna", "boris", history);
    quelto::box::Box &box = StorageService::chatMessagesBox();
    // After a quiet spell a change goes as its turn ends (to the box's writer, done soon after).
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.hasPendingWrites(); }));
    // Taken once the first save is on disk; otherwise that write would be counted as part of the
    // burst.
    const quint64 writes = box.writesDone();
    const qint64 before = box.fileLength();

    // One interval of a busy conversation, a turn every few milliseconds: messages, a receipt
    // raising a status, and now and then a message of another conversation.
    QList<QVariantMap> other;
    // Fifty turns of 4 ms make 200 ms. Every tenth turn, five in all, also adds a record to the
    // conversation with carl.
    for (int i = 100; i < 150; ++i) {
        clock.advanceMillis(4);
        history.append(message(i));
        StorageService::appendMessage("anna", "boris", message(i));
        if (i % 10 == 0) {
            const QVariantMap record{{"id", QStringLiteral("c%1").arg(i)}, {"from", "carl"}, {"to", "anna"}, {"text", "hi"}};
            other.append(record);
            StorageService::appendMessage("anna", "carl", record);
        }
        if (i == 120) {
            // Index and id agree because the history starts at m0 and is only appended to. m105 is
            // itself still waiting to be written, so the change lands on a pending append.
            history[105].insert("status", "read");
            StorageService::changeMessages("anna", "boris", "m105", [](QVariantMap &record) {
                record.insert("status", "read");
                return StorageService::RecordChange::changed;
            });
        }
        // Ends the turn, which is when a change would be written after a quiet spell; within the
        // interval it must not be.
        QCoreApplication::processEvents();
    }
    box.writeIfDue();  // 200 ms after the last write: not yet
    EXPECT_EQ(box.writesDone(), writes);
    EXPECT_EQ(box.fileLength(), before);
    // Readers have all of it at once; what acknowledges it waits.
    EXPECT_EQ(StorageService::getMessages("anna", "boris"), history);
    EXPECT_EQ(StorageService::messageWriteState("anna", "boris", "m149"), StorageService::WriteState::waiting);
    // Written before the burst: its receipt never waits for the burst's write.
    EXPECT_EQ(StorageService::messageWriteState("anna", "boris", "m99"), StorageService::WriteState::written);

    // Brings the total to 250 ms, so the interval must be longer than 200 ms and no longer than
    // this.
    clock.advanceMillis(50);
    box.writeIfDue();
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.hasPendingWrites(); }));
    // A single write carries both conversations.
    EXPECT_EQ(box.writesDone(), writes + 1);
    QFile file(box.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The new conversation's list whole; of the long one, its changes alone, in frames of their
    // own (which a reader of the file applies: see the box's journal).
    const QByteArray written = file.readAll().mid(before);
    QByteArray otherFrame;
    const QVariant otherValue(QVariantList(other.cbegin(), other.cend()));
    quelto::box::codec::appendFrame(otherFrame, StorageService::chatKey("anna", "carl"), &otherValue);
    EXPECT_TRUE(written.contains(otherFrame));
    // Adds up the 51 changes: the raised status and the fifty appended messages. The slack below
    // is 51 * 40 + 256 = 2296 bytes, meant to be too little for the hundred older records that a
    // rewrite of the whole list would bring along.
    qint64 changed = quelto::box::codec::encodeValue(history[105]).size();
    for (int i = 100; i < 150; ++i)
        changed += quelto::box::codec::encodeValue(message(i)).size();
    // Each change carries its kind and place besides (some 30 bytes).
    EXPECT_LE(written.size() - otherFrame.size(), changed + 51 * 40 + 256);
    EXPECT_EQ(StorageService::messageWriteState("anna", "boris", "m149"), StorageService::WriteState::written);

    // A message after that write waits for the next interval, unless the writes are flushed (the
    // window hides) or the store closes.
    StorageService::appendMessage("anna", "boris", message(150));
    history.append(message(150));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.writesDone(), writes + 1);
    StorageService::flushHistoryWrites();
    // Checked without waiting, so the flush has to finish its write before it returns, even though
    // the clock has not moved.
    EXPECT_EQ(box.writesDone(), writes + 2);
    EXPECT_EQ(StorageService::messageWriteState("anna", "boris", "m150"), StorageService::WriteState::written);
    {
        // Hidden or quitting: the long conversation is folded into its whole list again.
        QByteArray wholeList;
        const QVariant value(QVariantList(history.cbegin(), history.cend()));
        quelto::box::codec::appendFrame(wholeList, StorageService::chatKey("anna", "boris"), &value);
        QFile folded(box.filePath());
        ASSERT_TRUE(folded.open(QIODevice::ReadOnly));
        EXPECT_TRUE(folded.readAll().contains(wholeList));
        EXPECT_EQ(box.journalFrames(StorageService::chatKey("anna", "boris")), 0);
    }
    // Left unflushed on purpose: the restart that follows must write it while closing the store.
    StorageService::appendMessage("anna", "boris", message(151));
    history.append(message(151));
    restart();
    EXPECT_EQ(StorageService::getMessages("anna", "boris"), history);
    EXPECT_EQ(StorageService::getMessages("anna", "carl"), other);
}

// Each case makes a change through the store and the same change on a plain list, then compares
// the bytes in the file with the encoded list.
TEST_F(StoredConversationTest, RecordChangesDecodeOnlyTheRecordsTheyNameAndStoreWhatAPutWould)
{
    init();
    QList<QVariantMap> history;
    // Even numbers come from boris, as in the default of `message`, so the rebuilt m4990 below
    // matches the stored one except for its reaction.
    for (int i = 0; i < 5000; ++i)
        history.append(message(i, i % 2 ? "anna" : "boris"));
    history[4000].insert("replyTo", QVariantMap{{"id", "m1234"}, {"from", "boris"}, {"text", "text 1234"}});
    history[50].insert("isPinned", true);
    StorageService::saveMessages("anna", "boris", history);
    using Change = StorageService::RecordChange;
    struct Case {
        const char *name;
        std::function<void()> change;
        std::function<void(QList<QVariantMap> &)> expect;
    };
    // The cases share one history. The deletion moves m4999 to index 4998, so the insertion before
    // it goes in at `size() - 1`, while positions below 3333 stay valid for the look-ups at the
    // end.
    const Case cases[] = {
        {"a reaction to one record",
         [] {
             QVariantMap reacted = message(4990);
             reacted.insert("reactions", QVariantMap{{"anna", "👍"}});
             StorageService::replaceMessages("anna", "boris", {reacted});
         },
         [](QList<QVariantMap> &all) { all[4990].insert("reactions", QVariantMap{{"anna", "👍"}}); }},
        {"an edit, with the quote of it further on",
         [] {
             StorageService::changeMessages("anna", "boris", "m1234", [](QVariantMap &m) {
                 if (m.value("id") == "m1234") {
                     m.insert("text", "edited");
                     return Change::changed;
                 }
                 // A record without a quote gives an empty map here, whose id does not match, so
                 // it is kept.
                 QVariantMap quote = m.value("replyTo").toMap();
                 if (quote.value("id") != "m1234")
                     return Change::keep;
                 quote.insert("text", "edited");
                 // `quote` is a copy, so the edit reaches the record only when it is put back.
                 m.insert("replyTo", quote);
                 return Change::changed;
             });
         },
         [](QList<QVariantMap> &all) {
             all[1234].insert("text", "edited");
             QVariantMap quote = all[4000].value("replyTo").toMap();
             quote.insert("text", "edited");
             all[4000].insert("replyTo", quote);
         }},
        {"a deletion",
         [] {
             StorageService::changeMessages("anna", "boris", "m3333", [](QVariantMap &m) {
                 return m.value("id") == "m3333" ? Change::remove : Change::keep;
             });
         },
         [](QList<QVariantMap> &all) { all.removeAt(3333); }},
        {"a pin", [] { StorageService::updateMessagePinnedState("anna", "boris", "m2500", true); },
         [](QList<QVariantMap> &all) { all[2500].insert("isPinned", true); }},
        {"an insertion", [] { StorageService::insertMessage("anna", "boris", message(9000), "m4999"); },
         [](QList<QVariantMap> &all) { all.insert(all.size() - 1, message(9000)); }},
    };
    QList<QVariantMap> expected = history;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();  // nothing decoded, as after a start
        quelto::box::Box &box = StorageService::chatMessagesBox();
        const qint64 before = box.fileLength();
        const quint64 elements = quelto::box::codec::decodedElements();
        const quint64 values = quelto::box::codec::decodedValues();
        // Only this call lies between the counter readings and their checks; the flush comes
        // afterwards so that folding is not counted.
        c.change();
        c.expect(expected);
        // Only candidates found by their bytes are decoded, never the whole history.
        EXPECT_LT(quelto::box::codec::decodedElements() - elements, 50u);
        EXPECT_EQ(quelto::box::codec::decodedValues(), values);
        // Folded (as the window hides): the list as a put would have written it.
        StorageService::flushHistoryWrites();
        QFile file(box.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray frame;
        const QVariant value(QVariantList(expected.cbegin(), expected.cend()));
        quelto::box::codec::appendFrame(frame, StorageService::chatKey("anna", "boris"), &value);
        // The layout a put of the whole list has, at the end of the file (which a compaction
        // may have made shorter meanwhile).
        const QByteArray bytes = file.readAll();
        // Unless the file shrank, everything added since the restart must be this one frame, with
        // no separate change frames before it.
        EXPECT_TRUE(bytes.size() < before || bytes.mid(before) == frame);
        EXPECT_TRUE(bytes.endsWith(frame));
    }
    // The record itself must be found, not m4000, which also contains this id in its quote. With
    // 1234 as the last argument that position is left out, and -1 means no match.
    EXPECT_EQ(StorageService::findMessage("anna", "boris", "m1234"), 1234);
    EXPECT_EQ(StorageService::findMessage("anna", "boris", "m1234", 1234), -1);
    // Returns the pinned records together with those named, in history order: m50 pinned from the
    // start, m60 only because it is named, and m2500 pinned by a case above. An unknown id adds
    // nothing.
    const auto pinned = StorageService::findPinnedMessages("anna", "boris", {"m60", "nothing"});
    ASSERT_EQ(pinned.size(), 3);
    EXPECT_EQ(pinned[0].second.value("id"), "m50");
    EXPECT_EQ(pinned[1].second.value("id"), "m60");
    EXPECT_EQ(pinned[2].first, 2500);
    restart();
    EXPECT_EQ(StorageService::getMessages("anna", "boris"), expected);
}
