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

// What the stored format makes any change to a conversation cost at the least: handing its one
// frame, encoded, to the file system. The frame is written over the same bytes of an existing file
// each time, so that neither finding room for a growing file nor the write-back of hundreds of
// megabytes of it (which once made this reference vary twentyfold between runs) is counted.
inline void writeConversationFrame(benchmark::State &state, const QString &me, const QString &peer,
                                   const QList<QVariantMap> &messages)
{
    QTemporaryDir dir;
    QByteArray frame;
    const QVariant value(QVariantList(messages.cbegin(), messages.cend()));
    box::codec::appendFrame(frame, StorageService::chatKey(me, peer), &value);
    const int fd = ::open(QFile::encodeName(dir.filePath("reference.raw")).constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    const auto writeOver = [&] {
        return ::pwrite(fd, frame.constData(), size_t(frame.size()), 0) == frame.size();
    };
    if (!writeOver() || ::fsync(fd) != 0)
        state.SkipWithError("could not write the file first");
    for (auto _ : state) {
        if (!writeOver())
            state.SkipWithError("write failed");
    }
    ::close(fd);
}

}  // namespace quelto::bench
