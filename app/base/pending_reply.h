#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace quelto {

// An answer that one coroutine waits for and another step delivers (a server reply matched to its
// request). It completes once: the first `complete` or `fail` wins and later ones are ignored. Any
// number of coroutines may wait for it, each with its own time limit. Hold it in a shared_ptr while
// waiting.
class PendingReply : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    // Whether it completed with a failure, and its message.
    bool failed() const { return m_error.has_value(); }
    QString error() const { return m_error.value_or(QString()); }
    const QVariantMap &value() const { return m_value; }

    void complete(QVariantMap value = {});
    void fail(QString error);

    // Waits until it completes or `timeout` passes; false on time-out. Never waits when done.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void finished();

private:
    void _wakeWaiters();

    bool m_done = false;
    QVariantMap m_value;
    std::optional<QString> m_error;
};

}  // namespace quelto
