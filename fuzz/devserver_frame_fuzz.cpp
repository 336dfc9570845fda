// Arbitrary text frames into the stand-in server's frame handling: it must never crash.
#include "core/server.h"
#include "features/accounts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWebSocket>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "devserver_frame_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static devserver::Server server;
    static const bool cheapHashes = [] {
        server.state<devserver::Accounts>().hashIterations = 1;  // sign-in frames stay fast to replay
        return true;
    }();
    (void)cheapHashes;
    static QWebSocket unconnected;  // replies to an unopened socket go nowhere
    static devserver::Client client{1, &unconnected, {}};
    // Password hashes are answered from the event loop: run it until `done` holds (or give up).
    const auto spinUntil = [](auto done) {
        const QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // The frames of signed-in users reach the features: the client is "fuzz", and "peer" exists.
    static devserver::Client other{2, &unconnected, {}};
    static const bool signedIn = [&] {
        auto &accounts = server.state<devserver::Accounts>();
        server.handleText(other, QStringLiteral(R"({"type":"register","data":{"username":"peer","password":"password1"}})"));
        server.handleText(client, QStringLiteral(R"({"type":"register","data":{"username":"fuzz","password":"password1"}})"));
        spinUntil([&] { return accounts.find(QStringLiteral("peer")) && accounts.find(QStringLiteral("fuzz")); });
        server.handleText(client, QStringLiteral(R"({"type":"login","data":{"username":"fuzz","password":"password1"}})"));
        spinUntil([&] { return !client.user.isEmpty(); });
        return !client.user.isEmpty();
    }();
    (void)signedIn;

    server.handleText(client, QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    // Answers to sign-in frames of this input arrive before the next one.
    spinUntil([&] { return client.hashesInFlight == 0; });
    return 0;
}
