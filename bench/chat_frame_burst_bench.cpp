// Ten thousand received messages in one burst while their conversation is open in a chat screen:
// from the first frame decoded until the list and the page show them all (the frames handed to
// the connection service as a socket would, then the event loop run until nothing is left). The
// reference: the same frames for a conversation that is not open (decoding, dispatch and the
// acknowledgements alone).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "services/calls/call_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"
#include "services/language/app_language.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/trust/velmora_trust_service.h"
#include "support/fed_connection.h"
#include "support/private_store.h"

using namespace quelto;

namespace {

constexpr int kFrames = 10'000;
const QString kMe = QStringLiteral("alice");

bench::PrivateFolders folders;

using bench::BenchChannel;
using Connection = bench::FedConnection;

QStringList messages(const QString &from)
{
    QStringList frames;
    const QDateTime start(QDate(2026, 12, 1), QTime(10, 0));
    for (int i = 0; i < kFrames; ++i) {
        const QJsonObject data{{"id", from + "-" + QString::number(i)},
                               {"from", from},
                               {"to", kMe},
                               {"text", QStringLiteral("Сообщение номер %1 из длинной очереди").arg(i)},
                               {"time", start.addMSecs(i).toString(Qt::ISODateWithMs)}};
        frames << QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message"}, {"data", data}}).toJson(QJsonDocument::Compact));
    }
    return frames;
}

void prepare()
{
    if (!bench::openQuietStoreOnce(folders))
        return;
}

void burst(benchmark::State &state, bool open)
{
    prepare();
    Connection connection(kMe);
    ChatEnvironment environment = bench::chatEnvironmentOver(connection);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A conversation of its own each round, empty when it opens.
        const QString peer = QStringLiteral("bob%1").arg(++round);
        const QStringList frames = messages(open ? peer : QStringLiteral("carol%1").arg(round));
        auto screen = std::make_unique<ChatScreen>(peer, environment, true);
        screen->resize(900, 800);
        screen->show();
        QApplication::processEvents();
        state.ResumeTiming();
        for (const QString &text : frames)
            connection.transport.last->feed(text);
        QApplication::processEvents();
        screen->view()->list()->ensureLayout();
        if (screen->view()->model()->rowCount() != (open ? kFrames : 0))
            state.SkipWithError("the messages did not all reach the list");
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void chatClosed(benchmark::State &state) { burst(state, false); }
void chatOpen(benchmark::State &state) { burst(state, true); }

}  // namespace

BENCHMARK(chatClosed)->Name("ChatFrameBurst/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(chatOpen)->Name("ChatFrameBurst/chat_open")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(2);
