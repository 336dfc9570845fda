#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace quelto::bench {

// What the process holds resident now, in bytes.
inline long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Installed on the application: once a widget that `wanted` accepts has been painted (after the
// paint and the window's flush of that turn), prints "painted <resident bytes>" on the standard
// output and ends the process without tearing anything down.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<bool(QObject *)> wanted) : m_wanted(std::move(wanted)) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Paint && m_wanted(watched)) {
            m_reported = true;
            QTimer::singleShot(0, [] {
                std::printf("painted %ld\n", residentBytes());
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    std::function<bool(QObject *)> m_wanted;
    bool m_reported = false;
};

}  // namespace quelto::bench
