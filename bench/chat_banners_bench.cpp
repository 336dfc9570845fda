// A hover change in an open conversation of 10 000 messages, the whole screen re-rendered as the
// state reports it (header, banners, pinned bar, list hover). The shield banner is decided on every
// render from the newest incoming message with text: the variant's is 5 000 own messages back, so
// each render walks past them; the reference's conversation ends with an incoming message, so the
// banners cost nothing there. Their ratio is what the banners add to a hover.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>

#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_view.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "support/private_store.h"

using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
constexpr int kOwnTail = 5'000;
const QString kMe = QStringLiteral("alice");
const QString kFar = QStringLiteral("bob");    // newest incoming text 5 000 messages back
const QString kNear = QStringLiteral("carol");  // newest message incoming

bench::PrivateFolders folders;

QVariantMap record(const QString &peer, int i, bool mine, const QString &text)
{
    const QDateTime start(QDate(2026, 10, 1), QTime(8, 0));
    return {{"id", QString::number(1'734'000'000'000'000LL + i)},
            {"from", mine ? kMe : peer},
            {"to", mine ? peer : kMe},
            {"text", text},
            {"time", start.addSecs(i * 61).toString(Qt::ISODateWithMs)},
            {"messageType", "text"},
            {"status", "read"},
            {"isMe", mine},
            {"readByMe", true}};
}

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    bench::openStoreIn(folders);
    QList<QVariantMap> far;
    QList<QVariantMap> near;
    for (int i = 0; i < kMessages; ++i) {
        const bool ownTail = i >= kMessages - kOwnTail;
        const bool mine = ownTail || i % 2 == 1;
        const QString text = i == kMessages - kOwnTail - 2 ? QStringLiteral("Срочно пришлите код из SMS")
                                                           : QStringLiteral("Сообщение %1 с обычным текстом").arg(i);
        far.append(record(kFar, i, mine, text));
        near.append(record(kNear, i, i % 2 == 1 && i != kMessages - 1, QStringLiteral("Сообщение %1").arg(i)));
    }
    StorageService::saveMessages(kMe, kFar, far);
    StorageService::saveMessages(kMe, kNear, near);
    SocketService::instance().setCurrentUser(kMe);
}

void hover(benchmark::State &state, const QString &peer)
{
    prepare();
    ChatScreen screen(peer, ChatEnvironment::standard(), true);
    screen.resize(900, 800);
    screen.show();
    screen.grab();
    ChatScreenState &chat = screen.state();
    // The chat opens with its newest page; the shield's walk needs the whole conversation listed.
    while (chat.history().olderStoredCount() > 0 && chat.history().loadOlderMessages() > 0) {
    }
    if (chat.messages().size() != kMessages) {
        state.SkipWithError("the conversation was not loaded");
        return;
    }
    const QString a = chat.messages().at(kMessages - 1).value("id").toString();
    const QString b = chat.messages().at(kMessages - 2).value("id").toString();
    bool onA = false;
    for (auto _ : state) {
        onA = !onA;
        chat.indicators().setHoveredMessageId(onA ? a : b);
        screen.view()->list()->ensureLayout();
    }
}

void hoverNewestIncoming(benchmark::State &state) { hover(state, kNear); }
void hoverIncomingFarBack(benchmark::State &state) { hover(state, kFar); }

}  // namespace

BENCHMARK(hoverNewestIncoming)->Name("ShieldHover/reference")->MeasureProcessCPUTime();
BENCHMARK(hoverIncomingFarBack)->Name("ShieldHover/incoming_5000_own_back")->MeasureProcessCPUTime();
