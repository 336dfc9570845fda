// The local store: boxes and their keys, the copy of older box files, the embedded-media migration
// and the appearance preferences.
#include "services/storage/storage_test_support.h"

#include "platform/box/box_file.h"
#include "platform/box/box_store.h"
#include "platform/box_test_support.h"
#include "services/connection/message_record.h"
#include "support/error_kind.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using quelto::ErrorKind;
using quelto::StorageService;
using quelto::storedMessageId;
using quelto::box::BoxStore;
using quelto::test::runTask;
using quelto::test::StorageFixture;

namespace {

// Drives the static StorageService against box files in the fixture's support and documents
// folders. A typical test calls init(), acts through the service or puts raw values straight into
// a box, and reads back; restart() then shows what reached the disk. Tests of older data write it
// with a separate BoxStore before init(), in a block of its own, so that store is gone before the
// service opens the files. Records made by the helper share author, receiver and time, so only id
// and text tell them apart.
QVariantMap message(const QString &id, const QString &text)
{
    return {{"id", id}, {"from", "anna"}, {"to", "boris"}, {"text", text}, {"time", "2024-05-01T10:00:00"}};
}

// Qt reports the file's owner and the current user as separate bits, and both may be set for one's
// own file, so both are allowed here.
constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

}  // namespace

using StorageServiceTest = StorageFixture;

TEST_F(StorageServiceTest, InitOpensTheSixBoxesInAPrivateFolder)
{
    init();
    EXPECT_TRUE(StorageService::isInitialized());
    const QFileInfo folder(supportPath());
    // No bit for group or others may be left: a folder with mode 0700 gives 0, one with 0750 would
    // leave ReadGroup and ExeGroup.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther |
                                      QFile::WriteGroup | QFile::WriteOther),
              0);
    for (const QString &name : StorageService::boxNames()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(BoxStore::instance().isOpen(name));
        // The lock file is held to the same permissions as the data file beside it.
        for (const QString &file : {name + ".box", name + ".lock"}) {
            const QFileInfo info(supportPath(file));
            EXPECT_TRUE(info.exists());
            // Masks out what the owner may have and expects nothing more: 0600 gives 0, while 0644
            // would leave the read bits of group and others. An owner's execute bit would fail
            // too.
            EXPECT_EQ(info.permissions() & ~kOwnerOnlyFile, 0);
        }
    }
    // The names are also the file names on disk, so a renamed box would no longer find its stored
    // data. The comparison includes their order.
    EXPECT_EQ(StorageService::boxNames(),
              QStringList({"chat_messages", "avatars", "unread_messages", "velmora_outbox", "velmora_saved_messages",
                           "velmora_call_history"}));
    // Compares addresses: the accessor must hand out the very box of the shared store, since a
    // second object for the same file would not see its changes.
    EXPECT_EQ(&StorageService::savedMessagesBox(), BoxStore::instance().box("velmora_saved_messages"));
    EXPECT_EQ(&StorageService::callHistoryBox(), BoxStore::instance().box("velmora_call_history"));
}

TEST_F(StorageServiceTest, OlderBoxFilesAreCopiedFromTheDocumentsFolderOnce)
{
    {
        // Only these two boxes exist in the documents folder; the other four have nothing to copy
        // and are simply created.
        BoxStore older(documentsPath());
        older.open("chat_messages").put("anna_boris", QVariantList{message("1", "old history")});
        older.open("avatars").put("anna", "old avatar");
    }
    {
        // Gives avatars a file in the support folder already, so the copy has to skip that box and
        // still take chat_messages, which is missing there.
        BoxStore current(supportPath());
        current.open("avatars").put("anna", "current avatar");
    }
    init();
    EXPECT_EQ(StorageService::getMessages("anna", "boris").size(), 1);
    EXPECT_EQ(StorageService::getAvatar("anna"), QString("current avatar"));  // an existing box is kept
    EXPECT_TRUE(QFileInfo::exists(documentsPath("chat_messages.box")));     // the source stays
    // The copy gets owner-only permissions of its own, whatever the source file had.
    EXPECT_EQ(QFileInfo(supportPath("chat_messages.box")).permissions() & ~kOwnerOnlyFile, 0);
    EXPECT_FALSE(QFileInfo::exists(supportPath("chat_messages.box.copying")));

    // Once copied, later changes in the documents folder are not copied again.
    StorageService::saveMessages("anna", "boris", {});
    // The history is now empty here while the documents folder still holds one message, so a
    // repeated copy would show up as that message coming back.
    restart();
    EXPECT_TRUE(StorageService::getMessages("anna", "boris").isEmpty());
}

// A copy of an older box file that fails leaves the older file as it was, does not stop the start
// and is tried again at the next one; what was written meanwhile is kept, the older records first.
TEST_F(StorageServiceTest, AFailedCopyOfAnOlderFileIsTriedAgainAtTheNextStart)
{
    const QString olderChats = documentsPath("chat_messages.box");
    // The copy passes through this path, which is why the full disk is simulated on it. It must be
    // gone after a failed start as well as after a good one.
    const QString staging = supportPath("older-boxes.copying");
    const struct {
        const char *name;
        std::function<void()> breakIt;  // after the older boxes are written
        std::function<void()> mendIt;   // before the next start; empty: it cannot be mended
    } cases[] = {
        {"a full disk",
         [&] { quelto::box::faults::inject(staging, quelto::box::faults::Kind::DiskFull); },
         [] { quelto::box::faults::clear(); }},
        {"an unreadable source",
         [&] {
             // The real file is moved aside first, so that mending can put the same bytes back.
             ASSERT_TRUE(QFile::rename(olderChats, olderChats + ".moved"));
             ASSERT_TRUE(QDir().mkpath(olderChats));  // a folder cannot be read as a file
         },
         [&] {
             // The folder has to go before the rename, because QFile::rename does not overwrite an
             // existing target.
             ASSERT_TRUE(QDir(olderChats).removeRecursively());
             ASSERT_TRUE(QFile::rename(olderChats + ".moved", olderChats));
         }},
        {"frames this version cannot read",
         [&] {
             // The extra frame goes after the readable ones. The history before it could still be
             // decoded, but the box is not brought over in part.
             QFile file(olderChats);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(quelto::box::test::frame(quelto::box::test::textKey("later") + QByteArray(1, char(0x40)) + "?"));
         },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is closed before its folders are deleted under it, and each case then starts
        // from nothing.
        StorageService::resetForTests();
        for (const QString &folder : {supportPath(), documentsPath()})
            ASSERT_TRUE(QDir(folder).removeRecursively());
        {
            BoxStore older(documentsPath());
            older.open("chat_messages").put("anna_boris", QVariantList{message("1", "old history")});
            // This box and avatars are intact in all the cases, so they show what one failing box
            // does to the others.
            older.open("velmora_outbox").put("anna", QVariantList{message("q1", "never sent")});
            older.open("avatars").put("anna", "old avatar");
        }
        c.breakIt();
        // Taken after breakIt, so the comparison below covers the file in its broken state and
        // shows that the start changed nothing in it.
        const QByteArray olderBytes = quelto::box::test::readFile(olderChats);

        init();  // does not stop
        EXPECT_TRUE(StorageService::getMessages("anna", "boris").isEmpty());
        EXPECT_EQ(quelto::box::test::readFile(olderChats), olderBytes);  // left as it was
        // The marker records that a copy is still due. It stays through failed starts and goes
        // once the copy has succeeded.
        EXPECT_TRUE(QFileInfo::exists(supportPath("older-boxes.pending")));
        EXPECT_FALSE(QFileInfo::exists(staging));
        // Only the case with unreadable frames has no mendIt. There the failure concerns a single
        // box, so the other two must have arrived at this first start.
        if (!c.mendIt) {
            // Brought over: the boxes whose copies open.
            EXPECT_EQ(StorageService::getAvatar("anna"), QString("old avatar"));
            EXPECT_EQ(StorageService::getOutboxMessages("anna").size(), 1);
        }
        // The user goes on meanwhile.
        StorageService::saveMessages("anna", "boris", {message("2", "new")});
        // A key the older file does not have: bringing the older history in later must add to the
        // box, not replace it.
        runTask(StorageService::chatMessagesBox().put("carl_dora", QVariantList{message("3", "another")}));
        // The older outbox holds q1 for the same user, so this entry later tests how two queues
        // under one key are joined.
        StorageService::saveOutboxMessage("anna", message("q2", "queued now"));
        // Puts the queued entry on disk now instead of leaving the write pending.
        StorageService::outboxBox().flush();

        // Has to come before the restart, since it is the start that tries the copy again.
        if (c.mendIt)
            c.mendIt();
        restart();
        QStringList texts;
        for (const QVariantMap &record : StorageService::getMessages("anna", "boris"))
            texts.append(record.value("text").toString());
        // Nothing was mended, so the second start fails in the same way: the new history stands
        // alone, and the marker stays for another try.
        if (!c.mendIt) {
            EXPECT_EQ(texts, QStringList({"new"}));
            EXPECT_TRUE(QFileInfo::exists(supportPath("older-boxes.pending")));
            continue;
        }
        // Both stores had a list under anna_boris; the older records come first and the one
        // written meanwhile follows.
        EXPECT_EQ(texts, QStringList({"old history", "new"}));
        EXPECT_EQ(StorageService::getMessages("carl", "dora").size(), 1);
        QStringList queued;
        for (const QVariantMap &record : StorageService::getOutboxMessages("anna"))
            queued.append(record.value("id").toString());
        // The queue is joined in the same order, so a message that was never sent keeps its place
        // before one queued later.
        EXPECT_EQ(queued, QStringList({"q1", "q2"}));
        EXPECT_EQ(StorageService::getAvatar("anna"), QString("old avatar"));
        EXPECT_FALSE(QFileInfo::exists(supportPath("older-boxes.pending")));
        EXPECT_FALSE(QFileInfo::exists(staging));

        // Done: the next start copies nothing again.
        StorageService::saveMessages("anna", "boris", {});
        // With the marker gone the emptied history stays empty; another copy would bring "old
        // history" back.
        restart();
        EXPECT_TRUE(StorageService::getMessages("anna", "boris").isEmpty());
    }
}

TEST_F(StorageServiceTest, AnOlderBoxFileNeverReplacesALeftoverCompactionFile)
{
    {
        BoxStore older(documentsPath());
        older.open("chat_messages").put("anna_boris", QVariantList{message("1", "old history")});
        older.open("avatars").put("anna", "old avatar");
    }
    {
        // A compaction that got as far as its new file: the box's newest state.
        BoxStore current(supportPath());
        // Two messages here against one in the documents folder, so the size of the history tells
        // which file was used.
        current.open("chat_messages").put("anna_boris", QVariantList{message("1", "old history"), message("2", "newer")});
    }
    // Leaves the support folder without chat_messages.box, which is also how a box that was never
    // copied looks. The start has to notice the .boxc file before it decides to copy.
    ASSERT_TRUE(QFile::rename(supportPath("chat_messages.box"), supportPath("chat_messages.boxc")));

    init();
    const QList<QVariantMap> history = StorageService::getMessages("anna", "boris");
    // An ASSERT, because the next line reads the second element and must not run on a shorter
    // list.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[1].value("text"), QVariant("newer"));
    // Opening the box has used up the leftover file, so a later start cannot take it for newer
    // data.
    EXPECT_FALSE(QFileInfo::exists(supportPath("chat_messages.boxc")));
    EXPECT_EQ(StorageService::getAvatar("anna"), QString("old avatar"));  // other boxes are still copied
}

TEST_F(StorageServiceTest, AWritePastAFileSizeLimitFailsAndWaitsInMemoryInsteadOfEndingTheProcess)
{
    // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. A handler
    // or an ignore inherited from the test runner would hide that, so the default is restored
    // before init().
    std::signal(SIGXFSZ, SIG_DFL);  // as in a fresh process
    init();
    StorageService::saveMessages("anna", "boris", {message("1", "kept")});
    StorageService::chatMessagesBox().flush();  // the turn's write
    const QString boxFile = supportPath("chat_messages.box");
    // Measured after the flush, so it is the length of a file with no write outstanding.
    const qint64 before = QFileInfo(boxFile).size();

    // The limit holds for the whole process, and an unprivileged process cannot raise a lowered
    // hard limit again. A child takes it, so the later tests can write freely.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Leaves room for 16 more bytes, far too few for a record with a text of 1000 characters,
        // while the existing content still fits.
        const rlimit limit{rlim_t(before + 16), rlim_t(before + 16)};
        // _exit skips exit handlers and static destructors, which in the child would act on state
        // copied from the parent.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        StorageService::saveMessages("anna", "boris", {message("1", "kept"), message("2", QString(1000, u'x'))});
        // Forces the write to be tried now, under the limit, before the result is judged.
        StorageService::chatMessagesBox().flush();
        // Refused by the file, kept in memory to be written again once it fits.
        const QList<QVariantMap> history = StorageService::getMessages("anna", "boris");
        // The length has to equal `before` exactly: the system may accept the first 16 bytes
        // before it refuses, and such a torn piece must not stay at the end of the file.
        const bool waits = history.size() == 2 && QFileInfo(boxFile).size() == before &&
                           StorageService::chatMessagesBox().hasPendingWrites();
        _exit(waits ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked first, because the exit status means something only for a child that ended by
    // itself. Death by signal is the very outcome this test guards against.
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write was neither refused nor kept, 2: no limit could be set";
}

TEST_F(StorageServiceTest, HistoriesAreStoredUnderTheSharedChatKey)
{
    init();
    QVariantMap withFile = message("1", "photo");
    // The blanks around the path do not matter: it still names a file, so both embedded copies are
    // dropped on saving.
    withFile.insert("localMediaPath", " /media/1.jpg ");
    withFile.insert("mediaData", "AAAA");
    withFile.insert("voiceData", "BBBB");
    QVariantMap blankPath = message("2", "voice");
    // A blank path names no file. The embedded voice data is then the only copy and has to be
    // kept.
    blankPath.insert("localMediaPath", "  ");
    blankPath.insert("voiceData", "CCCC");
    // Saved as boris and anna but read as anna and boris: the key puts the two names in one order,
    // so both calls reach anna_boris.
    StorageService::saveMessages("boris", "anna", {withFile, blankPath});

    EXPECT_EQ(StorageService::chatKey("boris", "anna"), QString("anna_boris"));
    EXPECT_TRUE(StorageService::chatMessagesBox().contains("anna_boris"));
    QList<QVariantMap> read = StorageService::getMessages("anna", "boris");  // at once, before any restart
    ASSERT_EQ(read.size(), 2);
    EXPECT_FALSE(read[0].contains("mediaData"));
    EXPECT_FALSE(read[0].contains("voiceData"));
    EXPECT_EQ(read[1].value("voiceData"), QVariant("CCCC"));

    // The returned list belongs to the caller. Editing it must not reach the stored history, which
    // still says "photo".
    read[0].insert("text", "changed by a caller");
    EXPECT_EQ(StorageService::getMessages("anna", "boris")[0].value("text"), QVariant("photo"));

    // The first reading may have come from memory; this one comes from the file, with the names
    // swapped again.
    restart();
    read = StorageService::getMessages("boris", "anna");
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].value("id"), QVariant("1"));
    EXPECT_EQ(read[1].value("id"), QVariant("2"));
}

TEST_F(StorageServiceTest, AppendedMessagesAreFoundByIdOrContentWhateverChangedTheHistory)
{
    init();
    const auto ids = [](const QList<QVariantMap> &records) {
        QStringList out;
        for (const QVariantMap &record : records)
            out << record.value("id").toString();
        return out;
    };
    QVariantMap withFile = message("2", "photo");
    withFile.insert("localMediaPath", "/media/2.jpg");
    withFile.insert("mediaData", "AAAA");
    StorageService::saveMessages("anna", "boris", {message("1", "hello")});
    // The names are swapped against the save above, so the record must join the same history.
    // Appending drops embedded data just as saving does.
    StorageService::appendMessage("boris", "anna", withFile);
    // The id is stored with its blanks; only the comparison trims, which the second find case
    // relies on.
    StorageService::appendMessage("anna", "boris", message(" 3 ", "again"));

    const QList<QVariantMap> stored = StorageService::getMessages("anna", "boris");
    EXPECT_EQ(ids(stored), QStringList({"1", "2", " 3 "}));
    EXPECT_FALSE(stored[1].contains("mediaData"));  // in a file already
    EXPECT_EQ(StorageService::storedMessages("anna", "boris").size(), 3);

    struct FindCase {
        const char *name;
        QString id, from, text, time;
        QStringList found;  // every record that could be it, maybe more
    };
    const QString at = "2024-05-01T10:00:00";
    // A record matches by id or by author, text and time together. In "by either", id 2 names the
    // second record and the content names the first, and they come back in stored order: 1, 2.
    const FindCase cases[] = {
        {"by id", "2", "nobody", "other", at, {"2"}},
        {"by the trimmed id", "3", "nobody", "other", at, {" 3 "}},
        {"by author, text and time", "", "anna", "hello", at, {"1"}},
        {"by either", "2", "anna", "hello", at, {"1", "2"}},
        {"another time", "", "anna", "hello", "2024-05-01T10:00:01", {}},
        {"a blank id is no id", "  ", "nobody", "photo", at, {}},
    };
    for (const FindCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(StorageService::findMessages("anna", "boris", c.id, c.from, c.text, c.time)), c.found);
    }

    // A history written whole, edited in place or removed is indexed afresh.
    StorageService::saveMessages("anna", "boris", {message("4", "new")});
    // Id 1 belonged to the replaced history, so an index left from before would still look for it.
    // Only the content matches now, and it names record 4.
    EXPECT_EQ(ids(StorageService::findMessages("anna", "boris", "1", "anna", "new", at)), QStringList({"4"}));
    // Pinning edits the record in place, and the append comes straight after. The next look-up
    // must find 4 by content and 5 by id, so neither step may lose the other's record.
    ASSERT_TRUE(StorageService::updateMessagePinnedState("anna", "boris", "4", true));
    StorageService::appendMessage("anna", "boris", message("5", "later"));
    EXPECT_EQ(ids(StorageService::findMessages("anna", "boris", "5", "anna", "new", at)), QStringList({"4", "5"}));
    EXPECT_TRUE(StorageService::getMessages("anna", "boris")[0].value("isPinned").toBool());
    runTask(StorageService::removeChat("anna", "boris"));
    EXPECT_TRUE(StorageService::findMessages("anna", "boris", "5", "anna", "new", at).isEmpty());

    // Starts a new history under a removed key. After the restart it holds 6 alone, so none of the
    // removed records came back from the file.
    StorageService::appendMessage("anna", "boris", message("6", "after"));
    restart();
    EXPECT_EQ(ids(StorageService::getMessages("anna", "boris")), QStringList({"6"}));
}

TEST_F(StorageServiceTest, StoredValuesOfTheWrongKindReadAsEmpty)
{
    init();
    // Written past the service, straight into the boxes, since its own methods would not store
    // such values.
    StorageService::chatMessagesBox().put("anna_boris", "not a list");
    // A list is read element by element: the map is kept, the text and the number are passed over.
    StorageService::chatMessagesBox().put("anna_carl", QVariantList{message("1", "kept"), "skipped", 5});
    // A counter stored as text is not converted: "3" reads as 0, not as 3.
    StorageService::unreadMessagesBox().put("anna_boris", "3");
    // A single map is no queue here, unlike pinned messages, where one map is still read as a list
    // of one.
    StorageService::outboxBox().put("anna", QVariantMap{{"id", "1"}});
    StorageService::avatarsBox().put("pinned_anna_chats", 7);
    EXPECT_TRUE(StorageService::getMessages("anna", "boris").isEmpty());
    EXPECT_EQ(StorageService::getMessages("anna", "carl").size(), 1);
    EXPECT_EQ(StorageService::getUnreadCount("anna", "boris"), 0);
    EXPECT_TRUE(StorageService::getOutboxMessages("anna").isEmpty());
    EXPECT_TRUE(StorageService::getPinnedChats("anna").isEmpty());
    StorageService::avatarsBox().put("carl", 42);
    EXPECT_EQ(StorageService::getAvatar("carl"), QString("42"));  // an avatar of another kind reads as its text
}

TEST_F(StorageServiceTest, ChatUsersFollowTheKeyOrderAndSkipKeysThatDoNotSplitInTwo)
{
    init();
    // For anna, "x_y_anna" splits into three parts and is skipped, and "carl_dora" does not name
    // her. "anna_boris" and "boris_anna" both give boris, listed once, and "anna_anna" gives anna
    // herself. Key order puts anna before boris although boris was stored first.
    for (const QString key : {"x_y_anna", "carl_dora", "anna_boris", "anna_anna", "boris_anna"})
        StorageService::chatMessagesBox().put(key, QVariantList{});
    EXPECT_EQ(StorageService::getChatUsers("anna"), QStringList({"anna", "boris"}));
    EXPECT_EQ(StorageService::getChatUsers("x_y"), QStringList());  // a name with "_" is never found
    EXPECT_EQ(StorageService::getChatUsers("dora"), QStringList({"carl"}));
}

TEST_F(StorageServiceTest, PinnedStateIsFoundByIdOrByLegacyId)
{
    init();
    // This record has no id. storedMessageId makes one from the record, and the pin call further
    // down has to recognise it; the brackets, blanks and Cyrillic letter exercise that.
    QVariantMap legacy{{"from", "anna"}, {"to", "boris"}, {"time", "10:00"}, {"text", "hi (ok)! ж"}};
    // Two records share id 1, and a pin must reach both, as the loop at the end checks.
    StorageService::saveMessages("anna", "boris", {message("1", "a"), legacy, message("1", "duplicate id")});

    const qint64 before = StorageService::chatMessagesBox().fileLength();
    // The return value says whether something changed. A state already set, a blank id and a chat
    // that does not exist all give false.
    EXPECT_FALSE(StorageService::updateMessagePinnedState("anna", "boris", "1", false));  // already not pinned
    EXPECT_FALSE(StorageService::updateMessagePinnedState("anna", "boris", " ", true));
    EXPECT_FALSE(StorageService::updateMessagePinnedState("anna", "carl", "1", true));
    EXPECT_EQ(StorageService::chatMessagesBox().fileLength(), before);  // nothing written

    // User names and ids are trimmed before the look-up, so this call finds both records with id
    // 1.
    EXPECT_TRUE(StorageService::updateMessagePinnedState(" anna ", "boris", " 1 ", true));
    EXPECT_TRUE(StorageService::updateMessagePinnedState("anna", "boris", storedMessageId(legacy), true));
    restart();
    const QList<QVariantMap> read = StorageService::getMessages("anna", "boris");
    ASSERT_EQ(read.size(), 3);
    for (const QVariantMap &m : read)
        EXPECT_EQ(m.value("isPinned"), QVariant(true));
}

TEST_F(StorageServiceTest, RemovingAChatTakesItsCounterAndPinWithIt)
{
    init();
    StorageService::saveMessages("anna", "boris", {message("1", "a")});
    StorageService::incrementUnreadCount("anna", "boris");
    // Counts in the other direction, under a key of its own, so that the removal can be seen to
    // leave it alone.
    StorageService::incrementUnreadCount("boris", "anna");
    StorageService::savePinnedChats("anna", {"carl", "boris"});
    // Called from anna's side: the shared history goes, but only her own counter and her own pin.
    runTask(StorageService::removeChat("anna", "boris"));
    EXPECT_TRUE(StorageService::getMessages("anna", "boris").isEmpty());
    EXPECT_FALSE(StorageService::unreadMessagesBox().contains("anna_boris"));
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 1);  // the other direction is not mine
    EXPECT_EQ(StorageService::getPinnedChats("anna"), QStringList({"carl"}));
    restart();
    // Asks for the key and not for the messages, because an empty list left behind would also read
    // as no messages.
    EXPECT_FALSE(StorageService::chatMessagesBox().contains("anna_boris"));
}

TEST_F(StorageServiceTest, AvatarsNeverOverwritePinLists)
{
    init();
    // The name is neither trimmed nor lower-cased, so "Anna " and "anna" are two different users
    // here.
    StorageService::saveAvatar("Anna ", "AAAA");
    EXPECT_EQ(StorageService::getAvatar("Anna "), QString("AAAA"));  // the name exactly as given
    EXPECT_EQ(StorageService::getAvatar("anna"), std::nullopt);
    // An empty avatar reads the same as none at all.
    StorageService::saveAvatar("empty", "");
    EXPECT_EQ(StorageService::getAvatar("empty"), std::nullopt);

    StorageService::savePinnedChats("anna", {"boris"});
    // Avatars and pin lists share one box, and this user name equals the key of anna's pin list.
    // Saving, reading and removing under it must all leave that list alone.
    StorageService::saveAvatar("pinned_anna_chats", "AAAA");
    EXPECT_EQ(StorageService::getPinnedChats("anna"), QStringList({"boris"}));
    EXPECT_EQ(StorageService::getAvatar("pinned_anna_chats"), std::nullopt);
    runTask(StorageService::removeAvatar("pinned_anna_chats"));
    EXPECT_EQ(StorageService::getPinnedChats("anna"), QStringList({"boris"}));

    runTask(StorageService::removeAvatar("Anna "));
    EXPECT_EQ(StorageService::getAvatar("Anna "), std::nullopt);

    // A name the box format cannot hold is refused, not cut.
    const QStringList keys = StorageService::avatarsBox().textKeys();
    EXPECT_THROW_KIND(StorageService::saveAvatar(QString(300, u'a'), "AAAA"), ErrorKind::box);
    // An unchanged key list shows that no entry was added under a shortened name either.
    EXPECT_EQ(StorageService::avatarsBox().textKeys(), keys);
}

TEST_F(StorageServiceTest, PinnedChatsToggleAtTheFront)
{
    init();
    // A new pin goes to the front, so after carl is pinned the list reads carl, boris.
    StorageService::togglePinChat("anna", "boris");
    StorageService::togglePinChat("anna", "carl");
    EXPECT_EQ(StorageService::getPinnedChats("anna"), QStringList({"carl", "boris"}));
    // A second toggle takes the pin away again, whatever its place in the list.
    StorageService::togglePinChat("anna", "carl");
    StorageService::togglePinChat("anna", "boris");
    EXPECT_EQ(StorageService::getPinnedChats("anna"), QStringList());
    EXPECT_TRUE(StorageService::avatarsBox().contains("pinned_anna_chats"));  // an empty list stays stored
    StorageService::avatarsBox().put("pinned_boris_chats", QVariantList{"anna", 5});  // older untyped list
    // Elements that are not texts are turned into text instead of being skipped: the number 5
    // reads as "5".
    EXPECT_EQ(StorageService::getPinnedChats("boris"), QStringList({"anna", "5"}));
}

TEST_F(StorageServiceTest, PinnedMessagesAreNewestFirstAndTheLastRemovalDeletesTheKey)
{
    init();
    const auto entry = [](const QString &id, int at) { return QVariantMap{{"messageId", id}, {"updatedAt", at}}; };
    StorageService::addPinnedMessage("anna", "boris", entry("1", 1));
    StorageService::addPinnedMessage("boris", "anna", entry("2", 2));  // same chat key
    // Trimmed, this is id 1 again, so it replaces the first entry instead of adding a third. With
    // updatedAt 3 it now stands before entry 2.
    StorageService::addPinnedMessage("anna", "boris", entry(" 1 ", 3));
    StorageService::addPinnedMessage("anna", "boris", entry("  ", 4));  // no id: ignored
    QList<QVariantMap> pins = StorageService::getPinnedMessages("anna", "boris");
    ASSERT_EQ(pins.size(), 2);
    EXPECT_EQ(pins[0].value("updatedAt"), QVariant(3));
    EXPECT_EQ(pins[1].value("messageId"), QVariant("2"));

    StorageService::removePinnedMessage("anna", "boris", " 1");
    // Takes the last entry away. The key is deleted with it, whereas an emptied list of pinned
    // chats stays stored.
    StorageService::removePinnedMessage("anna", "boris", "2");
    EXPECT_TRUE(StorageService::getPinnedMessages("anna", "boris").isEmpty());
    EXPECT_FALSE(StorageService::avatarsBox().contains("pinned_message_anna_boris"));

    StorageService::avatarsBox().put("pinned_message_anna_carl", entry("9", 9));  // one map, as older versions kept it
    // The names are the other way round than in the key, so the single map has to be found through
    // the shared chat key.
    pins = StorageService::getPinnedMessages("carl", "anna");
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0].value("messageId"), QVariant("9"));
}

TEST_F(StorageServiceTest, UnreadCountersHaveADirection)
{
    init();
    EXPECT_EQ(StorageService::getUnreadCount("anna", "boris"), 0);
    // Each direction has its own key, so two increments for anna and boris leave the count for
    // boris and anna at 0.
    StorageService::incrementUnreadCount("anna", "boris");
    StorageService::incrementUnreadCount("anna", "boris");
    EXPECT_EQ(StorageService::getUnreadCount("anna", "boris"), 2);
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 0);
    restart();
    EXPECT_EQ(StorageService::getUnreadCount("anna", "boris"), 2);
    StorageService::clearUnreadCount("anna", "boris");
    EXPECT_EQ(StorageService::getUnreadCount("anna", "boris"), 0);
    // Clearing stores a zero under the key and does not delete it; removing the chat is what
    // deletes it.
    EXPECT_TRUE(StorageService::unreadMessagesBox().contains("anna_boris"));
}

TEST_F(StorageServiceTest, TheOutboxKeepsOneEntryPerIdInTheOrderAdded)
{
    init();
    // Both the user and the id are trimmed for comparison, so this entry and the later one with id
    // "1" are the same message.
    StorageService::saveOutboxMessage(" anna ", message(" 1 ", "first try"));
    StorageService::saveOutboxMessage("anna", message("2", "second"));
    // Replaces the first entry and goes to the end of the queue, which then reads 2, 1.
    StorageService::saveOutboxMessage("anna", message("1", "again"));
    // Without a user, or with a blank id as in the next call, there is nothing to file the entry
    // under, and it is dropped without an error.
    StorageService::saveOutboxMessage("", message("3", "no user"));
    StorageService::saveOutboxMessage("anna", message(" ", "no id"));
    QList<QVariantMap> queue = StorageService::getOutboxMessages("anna ");
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0].value("id"), QVariant("2"));
    EXPECT_EQ(queue[1].value("text"), QVariant("again"));
    EXPECT_TRUE(StorageService::getOutboxMessages(" ").isEmpty());

    // An id that is not queued must not cause a write, and the file length would show one.
    const qint64 before = StorageService::outboxBox().fileLength();
    StorageService::updateOutboxStatus("anna", "missing", "sending");
    EXPECT_EQ(StorageService::outboxBox().fileLength(), before);
    StorageService::updateOutboxStatus("anna", " 2 ", "sending");
    restart();
    queue = StorageService::getOutboxMessages("anna");
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0].value("status"), QVariant("sending"));
    // Only the entry named by the id gets a status; its neighbour in the same list is written back
    // without one.
    EXPECT_FALSE(queue[1].contains("status"));

    StorageService::outboxBox().put("carl", QVariantList{QVariantMap{{"id", " "}}, message("5", "x")});
    EXPECT_EQ(StorageService::getOutboxMessages("carl").size(), 1);  // entries without an id are never returned

    StorageService::removeOutboxMessage("anna", "1");
    // Empties the queue, and the key goes with the last entry.
    StorageService::removeOutboxMessage("anna", " 2");
    EXPECT_FALSE(StorageService::outboxBox().contains("anna"));
}

TEST_F(StorageServiceTest, EmbeddedMediaMovesIntoFiles)
{
    // Older data: embedded media in stored histories.
    {
        BoxStore store(supportPath());
        QVariantMap photo = message("1", "photo");
        photo.insert("mediaData", "AAAA");
        QVariantMap broken = message("2", "voice");
        // The mover below recognises this text and throws, so one record of the list succeeds and
        // the next one fails.
        broken.insert("voiceData", "not base64");
        // Four elements of which one is not a map: since the photo changes the list, it is written
        // back with three.
        store.open("chat_messages").put("anna_boris", QVariantList{photo, broken, "junk", message("3", "plain")});
        // Also holds a non-map element, but nothing to move. It keeps its two elements, which
        // shows that the list was not rewritten.
        store.open("chat_messages").put("anna_carl", QVariantList{message("4", "plain"), "junk"});
        store.open("chat_messages").put("anna_dora", "not a list");
    }
    QStringList offered;
    // Stands in for the step that writes media to files: init() hands it a record and stores the
    // record it returns.
    init([&](QVariantMap m) -> QCoro::Task<QVariantMap> {
        offered << m.value("id").toString();
        // A failure has to stay with its record: the start goes on, and the photo moved before it
        // is still stored.
        if (m.value("voiceData") == "not base64")
            throw std::runtime_error("bad Base64");
        m.insert("localMediaPath", "/cache/" + m.value("id").toString());
        m.remove("mediaData");
        co_return m;
    });
    EXPECT_EQ(offered, QStringList({"1", "2"}));  // only records with embedded media

    const QList<QVariantMap> boris = StorageService::getMessages("anna", "boris");
    ASSERT_EQ(boris.size(), 3);  // the changed list was written back without its non-map element
    EXPECT_EQ(boris[0].value("localMediaPath"), QVariant("/cache/1"));
    EXPECT_FALSE(boris[0].contains("mediaData"));
    EXPECT_EQ(boris[1].value("voiceData"), QVariant("not base64"));  // a failed move leaves the record as it was
    // An unchanged list is not rewritten.
    EXPECT_EQ(StorageService::chatMessagesBox().get("anna_carl").toList().size(), 2);
    // A value that is not a list holds no records to offer, and it is left as it is instead of
    // being emptied.
    EXPECT_EQ(StorageService::chatMessagesBox().get("anna_dora"), QVariant("not a list"));

    // At the second start only record 2 still carries embedded data, as its move failed, so it is
    // offered again. Record 1 has its path from the first start and must keep it.
    restart([&](QVariantMap m) -> QCoro::Task<QVariantMap> {
        offered << m.value("id").toString();
        co_return m;  // moves nothing
    });
    EXPECT_EQ(StorageService::getMessages("anna", "boris")[0].value("localMediaPath"), QVariant("/cache/1"));
    EXPECT_EQ(offered.last(), QString("2"));
}

TEST_F(StorageServiceTest, AppearancePreferences)
{
    init();
    // Nothing has been saved yet, so these are the defaults, and a missing picture reads as none,
    // not as an empty path.
    EXPECT_EQ(StorageService::getBackground(), std::nullopt);
    EXPECT_EQ(StorageService::getLightBackground(), std::nullopt);
    EXPECT_FALSE(StorageService::isLightWallpaperEnabled());
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 0.35);
    // Opaque white. The value does not fit a signed 32-bit integer, hence the wider literal.
    EXPECT_EQ(StorageService::getTextColor(), 0xFFFFFFFFLL);

    StorageService::saveBackground("/pictures/sea.jpg");
    // The saved picture serves light mode only once the switch is on. It is still off here; after
    // the switch and a restart the same path is returned.
    EXPECT_EQ(StorageService::getLightBackground(), std::nullopt);
    StorageService::setLightWallpaperEnabled(true);
    StorageService::saveTextColor(0xFF112233LL);
    StorageService::saveBackgroundOpacity(-0.2);
    // The raw preference is read to show that the value was already limited on saving, from -0.2
    // to 0. A missing preference would give -1 and fail.
    EXPECT_DOUBLE_EQ(preferences->getDouble("chat_background_opacity").value_or(-1), 0.0);
    // Written past the service, so only the limit applied on reading can bring 1.7 down to 1.
    preferences->setDouble("chat_background_opacity", 1.7);
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 1.0);
    StorageService::saveBackgroundOpacity(0.5);

    restart();
    EXPECT_EQ(StorageService::getBackground(), QString("/pictures/sea.jpg"));
    EXPECT_EQ(StorageService::getLightBackground(), QString("/pictures/sea.jpg"));
    EXPECT_EQ(StorageService::getTextColor(), 0xFF112233LL);
    EXPECT_DOUBLE_EQ(StorageService::getBackgroundOpacity(), 0.5);

    // An empty path counts as no picture, even though the preference exists.
    preferences->setString("chat_background", "");
    EXPECT_EQ(StorageService::getBackground(), std::nullopt);
    StorageService::saveBackground("/pictures/sea.jpg");
    StorageService::removeBackground();
    EXPECT_FALSE(preferences->contains("chat_background"));
    // NaN compares false with both bounds, so it cannot be brought into the range from 0 to 1; it
    // is refused with an error.
    EXPECT_THROW_KIND(StorageService::saveBackgroundOpacity(std::nan("")), ErrorKind::storage);
}

TEST_F(StorageServiceTest, StartUpRemovesOldKeptAsideCopiesButNeverTheNewest)
{
    // The copies have to lie there before the first init(), so the folder is made by hand.
    ASSERT_TRUE(QDir().mkpath(supportPath()));
    // Makes an empty file whose age shows only in the UTC stamp in its name, since the file itself
    // has just been created.
    const auto aside = [&](const QString &file, int daysAgo) {
        const QString name = file + ".damaged-" +
                             QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString("yyyyMMdd-HHmmss-zzz");
        QFile out(supportPath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        return name;
    };
    // Forty days old, but the newest copy of its box, so it stays. The newest is judged for each
    // file separately: the more recent copy of the preferences does not count against it.
    const QString newest = aside("chat_messages.box", 40);
    // Ten days older than the copy above, so a newer one of the same box exists and this one may
    // go.
    const QString older = aside("chat_messages.box", 50);
    const QString recent = aside("preferences.json", 2);
    init();
    EXPECT_TRUE(QFileInfo::exists(supportPath(newest)));
    EXPECT_FALSE(QFileInfo::exists(supportPath(older)));
    EXPECT_TRUE(QFileInfo::exists(supportPath(recent)));
}
