#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace quelto::test {

// What a burst of frames cost the event loop.
struct BurstReport {
    // The longest a call queued as a burst began waited for the loop to run it.
    std::chrono::microseconds worstWait{0};
    int turns = 0;
};

// `count` frames of `type` as the server writes them, the data of the i-th made by `data(i)`.
QStringList framesOf(const QString &type, int count, const std::function<QJsonObject(int)> &data);

// Plays a server that sends `frames` `perTurn` at a time, one lot per turn of the event loop, as a
// socket notification hands over what arrived, until all are delivered. As each lot begins a call
// is queued, and the wait until the loop runs it is measured: how long a click would wait then.
// Returns once the connection has handed every delivered frame on; the turns that took count too.
BurstReport deliverInBursts(const std::function<void(const QString &)> &deliver, const QStringList &frames, int perTurn);

}  // namespace quelto::test
