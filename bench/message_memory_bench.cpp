// What a message costs held decoded, against its encoded bytes in the box: the heap the decoded
// records of a stored conversation take (counted by the allocator) over the bytes of their
// elements in the frame. The counter "decoded_over_encoded" is the multiple, for a page of 60
// records decoded from the end of a 10 000-message conversation.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <malloc.h>

#include "platform/box/box_codec.h"
#include "platform/box/box_store.h"

using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
constexpr int kPage = 60;

QVariantMap record(int i)
{
    const bool mine = i % 2 == 1;
    return {{"id", QString::number(1'734'000'000'000'000LL + i)},
            {"from", mine ? "alice" : "bob"},
            {"to", mine ? "bob" : "alice"},
            {"text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую 🙂").arg(i)},
            {"time", QStringLiteral("2026-10-01T08:%1:%2.000").arg((i / 60) % 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'))},
            {"messageType", "text"},
            {"status", "read"},
            {"isMe", mine},
            {"readByMe", true},
            {"isPinned", false},
            {"isEdited", false}};
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<box::BoxStore> store = std::make_unique<box::BoxStore>(dir.path());
    box::Box *box = nullptr;
    Fixture()
    {
        box::Box &writing = store->open("chat_messages");
        QVariantList messages;
        for (int i = 0; i < kMessages; ++i)
            messages.append(record(i));
        writing.put("alice_bob", messages);
        writing.flush();
        store = std::make_unique<box::BoxStore>(dir.path());
        box = &store->open("chat_messages");
    }
    static Fixture &instance()
    {
        static Fixture fixture;
        return fixture;
    }
};

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void decodePage(benchmark::State &state)
{
    Fixture &f = Fixture::instance();
    double ratio = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        const QVariantList page = f.box->listRange("alice_bob", kMessages - kPage, kPage);
        const size_t after = heapInUse();
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        // The elements' bytes in the frame, from the length of the whole list's frame (the records
        // are all about the same size).
        const double encoded = double(f.box->frameLength("alice_bob")) * kPage / kMessages;
        ratio = double(after - before) / encoded;
        state.ResumeTiming();
    }
    state.counters["decoded_over_encoded"] = ratio;
}

}  // namespace

// A counter, not a ratio of times: the allocator's own count is read inside the loop.
BENCHMARK(decodePage)->Name("MessageMemory_decode_page_of_60")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
