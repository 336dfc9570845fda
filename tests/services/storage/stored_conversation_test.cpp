// Reading a stored conversation in part: what the conversation list takes from the end of a
// history and the duplicate look-up must agree with decoding the whole history, whatever changed
// it, and messages arriving together write the conversation once.
#include "storage_test_support.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_store.h"
#include "services/storage/storage_service.h"

#include <QCoreApplication>

#include <functional>

using quelto::StorageService;
using quelto::test::runTask;
using quelto::test::StorageFixture;

namespace {

QVariantMap message(int i, const QString &from = QStringLiteral("boris"))
{
    return {{"id", QStringLiteral("m%1").arg(i)},
            {"from", from},
            {"to", from == "anna" ? "boris" : "anna"},
            {"text", QStringLiteral("text %1").arg(i)},
            {"time", QStringLiteral("2024-05-01T10:%1:00").arg(i % 60, 2, 10, QChar('0'))}};
}

// The newest record `accept` takes, found by decoding the whole conversation.
std::optional<QVariantMap> lastByFullDecode(const std::function<bool(const QVariantMap &)> &accept)
{
    const QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        if (accept(*it))
            return *it;
    return std::nullopt;
}

}  // namespace

using StoredConversationTest = StorageFixture;

TEST_F(StoredConversationTest, TheListsLastMessageAndLookUpsEqualTheWholeHistoryDecoded)
{
    init();
    QList<QVariantMap> history;
    for (int i = 0; i < 400; ++i)
        history.append(message(i, i % 3 ? "boris" : "anna"));
    StorageService::saveMessages("anna", "boris", history);

    const auto anyone = [](const QVariantMap &) { return true; };
    const auto fromAnna = [](const QVariantMap &m) { return m.value("from") == "anna"; };
    const auto nobody = [](const QVariantMap &) { return false; };
    using Change = std::function<void()>;
    const std::pair<const char *, Change> changes[] = {
        {"as saved", [] {}},
        {"after a restart", [&] { restart(); }},
        {"an append", [] { StorageService::appendMessage("boris", "anna", message(400)); }},
        {"appends across a restart",
         [&] {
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
             all.remove(all.size() - 5, 5);
             StorageService::saveMessages("anna", "boris", all);
         }},
        {"a pin", [] { StorageService::updateMessagePinnedState("anna", "boris", "m390", true); }},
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
        SCOPED_TRACE(name);
        change();
        for (const auto &accept : {std::function<bool(const QVariantMap &)>(anyone), std::function<bool(const QVariantMap &)>(fromAnna),
                                   std::function<bool(const QVariantMap &)>(nobody)})
            EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris", accept), lastByFullDecode(accept));
        const QList<QVariantMap> all = StorageService::getMessages("anna", "boris");
        EXPECT_EQ(StorageService::messageCount("anna", "boris"), all.size());
        // Every stored message is found again by its id, and by its author, text and time.
        for (const QVariantMap &stored : all) {
            const QList<QVariantMap> byId = StorageService::findMessages("anna", "boris", stored.value("id").toString(),
                                                                         "", "", "");
            EXPECT_TRUE(byId.contains(stored)) << stored.value("id").toString().toStdString();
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
    restart();
    const quint64 before = quelto::box::codec::decodedElements();
    const quint64 wholeBefore = quelto::box::codec::decodedValues();
    EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris"), history.last());
    StorageService::appendMessage("anna", "boris", message(5000));
    EXPECT_EQ(StorageService::lastMessageWhere("anna", "boris"), message(5000));
    EXPECT_LT(quelto::box::codec::decodedElements() - before, 20u);
    EXPECT_EQ(quelto::box::codec::decodedValues(), wholeBefore);
}

TEST_F(StoredConversationTest, MessagesArrivingInOneTurnWriteTheConversationOnce)
{
    init();
    QList<QVariantMap> history;
    for (int i = 0; i < 100; ++i)
        history.append(message(i));
    StorageService::saveMessages("anna", "boris", history);
    quelto::box::Box &box = StorageService::chatMessagesBox();
    box.flush();
    const qint64 before = box.fileLength();

    for (int i = 100; i < 150; ++i) {
        history.append(message(i));
        StorageService::appendMessage("anna", "boris", message(i));
    }
    QCoreApplication::processEvents();  // the end of the turn
    ASSERT_FALSE(box.hasPendingWrites());

    QFile file(box.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll().mid(before);
    QByteArray expected;
    const QVariant value(QVariantList(history.cbegin(), history.cend()));
    quelto::box::codec::appendFrame(expected, StorageService::chatKey("anna", "boris"), &value);
    EXPECT_EQ(written, expected);  // one frame, the whole conversation as it now stands
    restart();
    EXPECT_EQ(StorageService::getMessages("anna", "boris"), history);
}
