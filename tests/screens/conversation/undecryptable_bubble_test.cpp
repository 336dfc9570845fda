// What a bubble says of messages it could not open and of plain ones in an encrypted chat, in each
// language of the interface text table: how many of a sender's messages failed in a row, that the
// sender's app uses a newer encryption version, and the footer mark of a message not encrypted.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_bubble.h"
#include "screens/conversation/wrapped_text.h"
#include "services/language/app_language.h"

using namespace quelto;
using namespace quelto::test;

namespace {

QJsonObject textTable()
{
    QFile file(TextTable::kResourcePath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString bodyOf(const QVariantMap &record, const QJsonObject &language)
{
    BubbleContext context = bubbleContext();
    context.text = [language](const QString &key) { return language.value(key).toString(key); };
    const BubbleLayout layout = layoutMessageRow(record, std::nullopt, 800, context);
    return layout.bodyText.text ? layout.bodyText.text->text() : QString();
}

QVariantMap failed(QVariantMap extra)
{
    extra.insert("e2ee", true);
    extra.insert("e2eeError", true);
    return message("f1", false, "🔒 Не удалось расшифровать сообщение", "2026-12-15T09:00:00+01:00", extra);
}

}  // namespace

TEST(UndecryptableBubble, SaysHowManyFailedAndWhyInEveryLanguage)
{
    // The languages that carry the whole interface (the others carry only the sign-in texts and
    // fall back for everything else).
    const QJsonObject table = textTable();
    for (const char *language : {"ru", "uk", "en"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(table.contains(QLatin1String(language)));
        const QJsonObject texts = table.value(QLatin1String(language)).toObject();
        for (const char *key : {"e2eeUndecryptableCount", "e2eeNewerVersion", "e2eeNewerVersionCount", "e2eeNotEncryptedMark"})
            ASSERT_FALSE(texts.value(QString::fromLatin1(key)).toString().isEmpty()) << key;
        struct Case {
            const char *name;
            QVariantMap record;
            QString expected;
        };
        const Case cases[] = {
            {"one failure", failed({{"e2eeFailedCount", 1}}), "🔒 Не удалось расшифровать сообщение"},
            {"no count", failed({}), "🔒 Не удалось расшифровать сообщение"},
            {"a burst", failed({{"e2eeFailedCount", 17}}),
             texts.value("e2eeUndecryptableCount").toString().replace("{count}", "17")},
            {"a newer revision", failed({{"e2eeErrorReason", "newerVersion"}}), texts.value("e2eeNewerVersion").toString()},
            {"a burst of a newer revision", failed({{"e2eeErrorReason", "newerVersion"}, {"e2eeFailedCount", 3}}),
             texts.value("e2eeNewerVersionCount").toString().replace("{count}", "3")},
            // The marks count only on a message this device could not open.
            {"a readable message", message("ok", false, "привет", "2026-12-15T09:00:00+01:00",
                                           {{"e2eeFailedCount", 5}, {"e2eeErrorReason", "newerVersion"}}),
             "привет"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QString body = bodyOf(c.record, texts);
            EXPECT_EQ(body, c.expected);
            EXPECT_FALSE(body.contains('{'));
        }
    }
}

TEST(UndecryptableBubble, APlainMessageInAnEncryptedChatIsMarkedInItsFooter)
{
    const BubbleContext context = bubbleContext();
    const QVariantMap plain = message("p1", false, "в открытую", "2026-12-15T09:00:00+01:00", {{"notEncrypted", true}});
    const BubbleLayout marked = layoutMessageRow(plain, std::nullopt, 800, context);
    EXPECT_EQ(marked.notEncryptedLabel, context.text("e2eeNotEncryptedMark"));
    EXPECT_FALSE(marked.notEncryptedRect.isEmpty());
    EXPECT_TRUE(marked.notEncryptedRect.intersects(QRect(0, 0, 800, marked.height)));
    EXPECT_FALSE(marked.timeRect.intersects(marked.notEncryptedRect));
    const BubbleLayout unmarked =
        layoutMessageRow(message("p2", false, "в открытую", "2026-12-15T09:00:00+01:00"), std::nullopt, 800, context);
    EXPECT_TRUE(unmarked.notEncryptedLabel.isEmpty());
}
