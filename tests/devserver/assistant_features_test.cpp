// The stand-in server's assistant, auto-reply settings and translation endpoint over real
// WebSockets and HTTP: answers go to the asking user only, bad requests are refused with the
// feature's error frame, the settings are kept per user and peer, and "suggest" follows the relay.
#include "features/accounts.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include "core/server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace quelto::test;

namespace {

// Gives each test a server with anna and bob signed in on their own connections.
class DevServerAssistant : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the two registrations, which hash passwords with this count. If a
        // registration fails, the ASSERT in SetUp keeps the test body from running.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    }
    // Used mostly to show that a frame does not come. Such a check takes the whole waiting time,
    // while an arriving frame ends it early.
    static bool gets(FrameClient &client, const QString &type, int ms = 150) { return client.waitFor(type, ms).has_value(); }

    // Declared before the clients: their initialisers need its address, and members are destroyed
    // in reverse order, so the clients go first.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
};

// A complete set of settings the server accepts. A test passes just the fields it wants changed:
// settings({{"mode", "auto"}}) differs from the default in its mode alone.
QJsonObject settings(const QJsonObject &changes = {})
{
    QJsonObject data{{"peer", "bob"}, {"enabled", true}, {"mode", "suggest"}, {"idleSeconds", 120},
                     {"delaySeconds", 3}, {"goal", "g"}, {"prompt", "p"}, {"context", ""}, {"boundaries", "b"}};
    // insert() replaces the value of a key that is already there, so the changes win over the
    // defaults.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        data.insert(it.key(), it.value());
    return data;
}

}  // namespace

TEST_F(DevServerAssistant, ChatGptAnswersTheActionAndRefusesWhatItCannotDo)
{
    anna.send("chatgpt_request", {{"requestId", "r1"}, {"action", "shorter"}, {"text", "  Длинный текст  "}});
    const auto result = anna.waitFor("chatgpt_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value("requestId").toString(), "r1");
    EXPECT_EQ(result->value("result").toString(), "[shorter] Длинный текст");
    // Bob is connected the whole time, so a result sent to everyone would show up here.
    EXPECT_FALSE(gets(bob, "chatgpt_result"));

    const struct {
        const char *name;
        QString action;
        QString text;
        const char *reason;
    } refused[] = {{"unknown action", "translate", "text", "Неизвестное действие"},
                   {"blank text", "reply", "   ", "Пустой текст"},
                   {"too long", "explain", QString(4001, QLatin1Char('x')), "Слишком длинный текст"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the request id, so the check below ties each error to its own
        // request.
        anna.send("chatgpt_request", {{"requestId", c.name}, {"action", c.action}, {"text", c.text}});
        const auto error = anna.waitFor("chatgpt_error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value("requestId").toString(), c.name);
        EXPECT_EQ(error->value("reason").toString(), c.reason);
    }
    // Counts the successful answer from the start of the test, so the three refusals added no
    // result.
    EXPECT_EQ(anna.count("chatgpt_result"), 1);
}

TEST_F(DevServerAssistant, TheAssistantThreadIsEachUsersOwnAndClears)
{
    // Sent with blanks around the text; the history below must hold it trimmed.
    anna.send("velmora_ai_request", {{"requestId", "a1"}, {"text", " Что умеет Quelto? "}, {"peer", "bob"}});
    const auto answer = anna.waitFor("velmora_ai_result");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("requestId").toString(), "a1");
    const QString said = answer->value("result").toString();
    EXPECT_FALSE(said.trimmed().isEmpty());
    // A blank question is answered with an error, and the history check shows that it leaves no
    // entry behind.
    anna.send("velmora_ai_request", {{"requestId", "a2"}, {"text", "  "}});
    const auto blank = anna.waitFor("velmora_ai_error");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->value("requestId").toString(), "a2");

    anna.send("get_velmora_ai_history", {{"requestId", "h1"}});
    const auto history = anna.waitFor("velmora_ai_history");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->value("requestId").toString(), "h1");
    // One question makes two entries, the user's text and then the assistant's answer. The answer
    // is compared with what was received, since its wording is not fixed here.
    const QJsonArray expected{QJsonObject{{"role", "user"}, {"text", "Что умеет Quelto?"}},
                              QJsonObject{{"role", "assistant"}, {"text", said}}};
    EXPECT_EQ(history->value("messages").toArray(), expected);

    // Same request from another user: the thread is found by the signed-in user, so bob's is
    // empty.
    bob.send("get_velmora_ai_history", {{"requestId", "h2"}});
    const auto others = bob.waitFor("velmora_ai_history");
    ASSERT_TRUE(others);
    EXPECT_TRUE(others->value("messages").toArray().isEmpty());

    anna.send("clear_velmora_ai_history", {{"requestId", "c1"}});
    // Clearing is confirmed with an ordinary history frame that carries the id of the clear
    // request.
    const auto cleared = anna.waitFor("velmora_ai_history");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->value("requestId").toString(), "c1");
    EXPECT_TRUE(cleared->value("messages").toArray().isEmpty());
    // An absent key would read as an empty array too, so the key itself is checked.
    EXPECT_TRUE(cleared->contains("messages"));
}

TEST_F(DevServerAssistant, TheThreadKeepsOnlyItsNewestEntries)
{
    // 120 questions with their answers make 240 entries, 40 more than the thread keeps.
    for (int i = 0; i < 120; ++i)
        anna.send("velmora_ai_request", {{"requestId", QString::number(i)}, {"text", QStringLiteral("q%1").arg(i)}});
    ASSERT_TRUE(waitUntil([&] { return anna.count("velmora_ai_result") == 120; }));
    anna.send("get_velmora_ai_history", {{"requestId", "h"}});
    const auto history = anna.waitFor("velmora_ai_history");
    ASSERT_TRUE(history);
    const QJsonArray messages = history->value("messages").toArray();
    ASSERT_EQ(messages.size(), 200);
    // The 40 oldest entries are 20 whole pairs, q0 to q19, so the thread begins with the question
    // q20.
    EXPECT_EQ(messages.first().toObject().value("text").toString(), "q20");
    // Questions stand at even places: place 198 is pair 99, and 20 + 99 gives q119. Place 199
    // holds its answer.
    EXPECT_EQ(messages.at(198).toObject().value("text").toString(), "q119");
}

TEST_F(DevServerAssistant, SignedOutConnectionsAndBadIdsGetNoAnswer)
{
    // Connected but not signed in, so its requests may bring errors but neither a result nor
    // settings.
    FrameClient stranger(dev.url());
    ASSERT_TRUE(stranger.waitConnected());
    stranger.send("chatgpt_request", {{"requestId", "r"}, {"action", "reply"}, {"text", "x"}});
    stranger.send("get_auto_reply_settings", {{"peer", "bob"}});
    EXPECT_TRUE(stranger.waitFor("error"));
    EXPECT_FALSE(gets(stranger, "chatgpt_result"));
    EXPECT_FALSE(gets(stranger, "auto_reply_settings"));
    // An empty id and one of 129 characters are both refused with the general error frame, which
    // carries no history.
    for (const QString &id : {QString(), QString(129, QLatin1Char('1'))}) {
        anna.send("get_velmora_ai_history", {{"requestId", id}});
        EXPECT_TRUE(anna.waitFor("error"));
        EXPECT_FALSE(gets(anna, "velmora_ai_history"));
    }
}

TEST_F(DevServerAssistant, AutoReplySettingsAreKeptPerUserAndPeer)
{
    anna.send("get_auto_reply_settings", {{"peer", "bob"}});
    const auto initial = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->value("peer").toString(), "bob");
    // The default of true makes a missing or non-boolean field fail the check, so the server has
    // to say false itself.
    EXPECT_FALSE(initial->value("enabled").toBool(true));
    EXPECT_EQ(initial->value("mode").toString(), "auto");
    EXPECT_EQ(initial->value("idleSeconds").toInt(), 60);
    EXPECT_EQ(initial->value("delaySeconds").toInt(), 5);
    // The "saved" mark belongs to the answer to a change, as seen below, and not to a plain read.
    EXPECT_FALSE(initial->contains("saved"));

    // 500 characters is the longest goal accepted; the next test has 501 refused. The blanks
    // around the context are removed before storing.
    anna.send("set_auto_reply_settings", settings({{"goal", QString(500, QLatin1Char('g'))}, {"context", " c "}}));
    const auto saved = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->value("saved").toBool());
    EXPECT_EQ(saved->value("mode").toString(), "suggest");
    EXPECT_EQ(saved->value("context").toString(), "c");

    // Another spelling of the peer's name leads to the same entry.
    anna.send("get_auto_reply_settings", {{"peer", "BOB"}});
    const auto readBack = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(readBack);
    EXPECT_TRUE(readBack->value("enabled").toBool());
    EXPECT_EQ(readBack->value("idleSeconds").toInt(), 120);
    EXPECT_EQ(readBack->value("delaySeconds").toInt(), 3);
    EXPECT_EQ(readBack->value("goal").toString().size(), 500);
    EXPECT_EQ(readBack->value("boundaries").toString(), "b");
    // Another owner, and another peer of the same owner, have their own.
    bob.send("get_auto_reply_settings", {{"peer", "anna"}});
    // Settings have a direction: what anna stored for bob does not appear when bob asks about
    // anna.
    const auto bobs = bob.waitFor("auto_reply_settings");
    ASSERT_TRUE(bobs);
    EXPECT_FALSE(bobs->value("enabled").toBool(true));
    // There is no account named carol, yet the answer is the defaults and not an error.
    anna.send("get_auto_reply_settings", {{"peer", "carol"}});
    const auto carols = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(carols);
    EXPECT_EQ(carols->value("mode").toString(), "auto");

    anna.send("clear_auto_reply_history", {{"peer", "bob"}});
    const auto cleared = anna.waitFor("auto_reply_history_cleared");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->value("peer").toString(), "bob");
}

TEST_F(DevServerAssistant, AutoReplySettingsOutsideTheirValuesAreRefused)
{
    // Each case changes one field of an otherwise valid set, so the refusal can come from that
    // field alone. The text cases exceed their limits by one character, as 501 does for a goal of
    // 500, and numbers sent as text are refused and not converted.
    const struct {
        const char *name;
        QJsonObject changes;
    } refused[] = {
        {"mode", {{"mode", "always"}}},
        {"idle", {{"idleSeconds", 90}}},
        {"idle as text", {{"idleSeconds", "120"}}},
        {"delay", {{"delaySeconds", 4}}},
        {"enabled", {{"enabled", "yes"}}},
        {"goal", {{"goal", QString(501, QLatin1Char('g'))}}},
        {"prompt", {{"prompt", QString(601, QLatin1Char('p'))}}},
        {"context", {{"context", QString(801, QLatin1Char('c'))}}},
        {"boundaries", {{"boundaries", QString(501, QLatin1Char('b'))}}},
        {"text not a string", {{"goal", 5}}},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        anna.send("set_auto_reply_settings", settings(c.changes));
        const auto error = anna.waitFor("auto_reply_error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value("peer").toString(), "bob");
        EXPECT_FALSE(error->value("reason").toString().isEmpty());
    }
    // A blank peer is refused as well, and the error names the peer as empty text, trimmed from "
    // ".
    anna.send("set_auto_reply_settings", settings({{"peer", " "}}));
    const auto noPeer = anna.waitFor("auto_reply_error");
    ASSERT_TRUE(noPeer);
    EXPECT_EQ(noPeer->value("peer").toString(), "");
    // No refused change was answered with settings, which would have read as a success.
    EXPECT_EQ(anna.count("auto_reply_settings"), 0);
    // Nothing of it was stored.
    anna.send("get_auto_reply_settings", {{"peer", "bob"}});
    const auto stored = anna.waitFor("auto_reply_settings");
    ASSERT_TRUE(stored);
    // Every refused set except the one with the bad "enabled" had it as true, so a partly stored
    // set would show up as switched on.
    EXPECT_FALSE(stored->value("enabled").toBool(true));
}

TEST_F(DevServerAssistant, SuggestModeOffersAnAnswerForThePeersPlainMessages)
{
    // The defaults of settings() are enabled and in "suggest" mode for bob, which is what makes
    // the server offer an answer.
    anna.send("set_auto_reply_settings", settings());
    ASSERT_TRUE(anna.waitFor("auto_reply_settings"));
    bob.send("message", {{"id", "m1"}, {"to", "anna"}, {"text", "Привет"}});
    ASSERT_TRUE(anna.waitFor("message"));
    const auto suggestion = anna.waitFor("auto_reply_suggestion");
    ASSERT_TRUE(suggestion);
    // The peer is the one who wrote, so the suggestion belongs to anna's chat with bob.
    EXPECT_EQ(suggestion->value("peer").toString(), "bob");
    EXPECT_FALSE(suggestion->value("text").toString().trimmed().isEmpty());
    // The sender gets none, and anna's own message to bob gives none.
    anna.send("message", {{"id", "m2"}, {"to", "bob"}, {"text", "Ответ"}});
    // Wait for the relayed message first; the checks for no suggestion mean something only once
    // the server has handled it.
    ASSERT_TRUE(bob.waitFor("message"));
    EXPECT_FALSE(gets(bob, "auto_reply_suggestion"));
    EXPECT_FALSE(gets(anna, "auto_reply_suggestion"));

    // Another mode, or switched off: no suggestion.
    for (const QJsonObject &changes : {QJsonObject{{"mode", "auto"}}, QJsonObject{{"enabled", false}}}) {
        // The mode case stays enabled and the switched-off case stays in "suggest" mode, so each
        // shows that one condition alone is enough to stop suggestions.
        anna.send("set_auto_reply_settings", settings(changes));
        ASSERT_TRUE(anna.waitFor("auto_reply_settings"));
        // A fresh id each time, so the messages of the two rounds stay distinct from each other
        // and from "m1".
        bob.send("message", {{"id", QUuid::createUuid().toString()}, {"to", "anna"}, {"text", "Ещё"}});
        ASSERT_TRUE(anna.waitFor("message"));
        EXPECT_FALSE(gets(anna, "auto_reply_suggestion"));
    }
}

TEST_F(DevServerAssistant, TranslationAnswersInTheEndpointsShape)
{
    QNetworkAccessManager network;
    // Sends one query and returns the HTTP status and the body. The query must already be encoded,
    // as it is put into the address unchanged.
    auto get = [&](const QByteArray &query) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/translate_a/single?").arg(dev.server().mediaPort())
                                     + QString::fromLatin1(query)));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        waitUntil([&] { return reply->isFinished(); });
        // If no response came in time the status attribute is empty and reads as 0, so the
        // caller's comparison fails.
        return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    };
    // In a query "+" stands for a blank and %2B for a real plus, so the text arrives as "1+1 = 2
    // é"; %C3%A9 are the two UTF-8 bytes of é.
    const auto [status, body] = get("client=gtx&sl=auto&tl=ar&dt=t&q=1%2B1+%3D+2+%C3%A9");
    EXPECT_EQ(status, 200);
    const QJsonArray reply = QJsonDocument::fromJson(body).array();
    ASSERT_FALSE(reply.isEmpty());
    const QJsonArray segments = reply.first().toArray();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments.first().toArray().first().toString(), QStringLiteral("[ar] 1+1 = 2 é"));

    // A text that decodes to a single blank, a missing target language and another client value
    // are each a bad request.
    for (const QByteArray &bad : {QByteArray("client=gtx&sl=auto&tl=ar&dt=t&q=+"), QByteArray("client=gtx&sl=auto&dt=t&q=x"),
                                  QByteArray("client=other&sl=auto&tl=ar&dt=t&q=x")}) {
        SCOPED_TRACE(bad.constData());
        EXPECT_EQ(get(bad).first, 400);
    }
}
