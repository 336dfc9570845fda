#pragma once

#include "base/debug_log.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonObject>

namespace quelto::test {

// A signed-in service on fakes whose reconnection never fires by itself: tests drop and restore
// the connection by hand.
class MessagingFixture : public testing::Test {
protected:
    static SocketService::Timings manualTimings()
    {
        using namespace std::chrono_literals;
        return SocketService::Timings{.ping = std::chrono::hours(1), .reconnect = std::chrono::hours(1), .closeWait = 100ms,
                                      .e2eeReply = 1500ms, .messageTimeAhead = SocketServiceHarness::shortTimings().messageTimeAhead};
    }

    MessagingFixture() : harness(manualTimings()) {}

    // Turns encryption on and marks `peer` as accepted, before the next sign-in.
    void enableE2eeWith(const QString &peer, const QString &me = QStringLiteral("alice"))
    {
        runTask(harness.e2eeSettings->setEnabled(true));
        runTask(harness.e2eeSettings->setPeerActive(me, peer, true));
    }

    void signIn(const QString &user = QStringLiteral("alice")) { ASSERT_TRUE(harness.signIn(user)); }

    // With encryption on, the sign-in publishes the key bundle: the server accepts it.
    void acceptBundlePublication(int publications = 1)
    {
        ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_publish_bundle").size() >= publications; }));
        receive(QStringLiteral("e2ee_bundle_published"), {{QStringLiteral("ok"), true}});
    }

    // Signs in with encryption on and waits until the sign-in has finished.
    void signInWithE2ee()
    {
        signIn();
        acceptBundlePublication();
        ASSERT_TRUE(waitUntil([&] { return recorder.count(QStringLiteral("login_success")) >= 1; }));
    }

    // The server answers the next bundle request for `peer` with its keys ("available" true) or
    // with a refusal.
    void answerBundleRequest(const QString &peer, bool available, int requests = 1)
    {
        ASSERT_TRUE(waitUntil([&] { return sentData("e2ee_get_bundle").size() >= requests; }));
        QVariantMap data{{QStringLiteral("username"), peer}, {QStringLiteral("available"), available}};
        if (available)
            data.insert(QStringLiteral("identityKey"), QStringLiteral("ik-") + peer);
        else
            data.insert(QStringLiteral("reason"), QStringLiteral("Пользователь ещё не включил E2EE"));
        receive(QStringLiteral("e2ee_prekey_bundle"), data);
    }

    QVariantMap outboxEntry(const QString &id)
    {
        for (const QVariantMap &entry : outbox())
            if (entry.value(QStringLiteral("id")).toString() == id)
                return entry;
        return {};
    }

    // The server side closes the connection.
    void drop()
    {
        harness.channel()->end();
        ASSERT_FALSE(service.isConnected());
    }

    // A new connection and sign-in; `beforeAnswer` runs before the server answers the login.
    void reconnect(const std::function<void(FakeSocketChannel &)> &beforeAnswer = {})
    {
        ASSERT_TRUE(harness.connect());
        service.login(QStringLiteral("alice"), QStringLiteral("secret1"));
        if (beforeAnswer)
            beforeAnswer(*harness.channel());
        harness.channel()->receiveFrame(QStringLiteral("login_success"), {{QStringLiteral("username"), QStringLiteral("alice")}});
        ASSERT_TRUE(waitUntil([&] { return service.isAuthenticated(); }));
    }

    void receive(const QString &type, const QVariantMap &data) { harness.channel()->receiveFrame(type, data); }

    // Every frame sent on any channel, in order, as {"type", "data"} objects.
    QList<QJsonObject> allSent() const
    {
        QList<QJsonObject> out;
        for (const auto &channel : harness.transport.channels)
            out.append(channel->sentFrames());
        return out;
    }
    QList<QJsonObject> sentData(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &frame : allSent())
            if (frame.value("type").toString() == type)
                out.append(frame.value("data").toObject());
        return out;
    }
    bool anySentTextContains(const QString &text) const
    {
        for (const auto &channel : harness.transport.channels)
            for (const QString &frame : channel->sent)
                if (frame.contains(text))
                    return true;
        return false;
    }
    QList<QVariantMap> outbox(const QString &user = QStringLiteral("alice"))
    {
        return harness.localStore.outboxMessages(user);
    }

    SocketServiceHarness harness;
    SocketService &service = harness.service();
    FrameRecorder recorder{service};
    DebugLogCapture log;
};

}  // namespace quelto::test
