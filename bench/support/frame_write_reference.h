#pragma once

#include "platform/box/box_codec.h"
#include "services/storage/storage_service.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace quelto::bench {

// What the stored format makes any change to a conversation cost at the least: writing its one
// frame to the end of a file. The file is cut back (outside the timing) before it grows past
// 512 MiB.
inline void writeConversationFrame(benchmark::State &state, const QString &me, const QString &peer,
                                   const QList<QVariantMap> &messages)
{
    constexpr qint64 kMaxReferenceFile = qint64(512) << 20;
    QTemporaryDir dir;
    QByteArray frame;
    const QVariant value(QVariantList(messages.cbegin(), messages.cend()));
    box::codec::appendFrame(frame, StorageService::chatKey(me, peer), &value);
    const int fd = ::open(QFile::encodeName(dir.filePath("reference.raw")).constData(), O_RDWR | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    qint64 size = 0;
    for (auto _ : state) {
        if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
            state.SkipWithError("write failed");
        size += frame.size();
        if (size > kMaxReferenceFile) {
            state.PauseTiming();
            if (::ftruncate(fd, 0) != 0)
                state.SkipWithError("truncate failed");
            size = 0;
            state.ResumeTiming();
        }
    }
    ::close(fd);
}

}  // namespace quelto::bench
