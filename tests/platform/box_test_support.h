#pragma once

#include "platform/box/box_file.h"
#include "platform/box/box_store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quelto::box::test {

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

inline QByteArray le64(double v)
{
    QByteArray out(8, '\0');
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToLittleEndian(bits, out.data());
    return out;
}

// A frame built by hand around `body` (key and value bytes): length first, CRC-32 last.
inline QByteArray frame(const QByteArray &body)
{
    QByteArray out = le32(quint32(body.size() + 8)) + body;
    const quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(out.constData()), uInt(out.size())));
    return out + le32(crc);
}

inline QByteArray textKey(const QByteArray &utf8)
{
    return QByteArray(1, '\x01') + char(utf8.size()) + utf8;
}

inline QByteArray textValue(const QByteArray &utf8)
{
    return QByteArray(1, '\x04') + le32(quint32(utf8.size())) + utf8;
}

// A temporary folder with one store; `reopen` closes every box and opens the store afresh.
struct BoxFolder {
    QTemporaryDir dir;
    std::unique_ptr<BoxStore> store = std::make_unique<BoxStore>(dir.path());

    Box &open(const QString &name = QStringLiteral("test")) { return store->open(name); }
    Box &reopen(const QString &name = QStringLiteral("test"))
    {
        store = std::make_unique<BoxStore>(dir.path());
        return store->open(name);
    }
    QString path(const QString &file) const { return QDir(dir.path()).filePath(file); }
    // The file as it stands once the open box has written this turn's changes.
    QByteArray bytes(const QString &name = QStringLiteral("test")) const
    {
        if (Box *open = store->box(name))
            open->flush();
        return readFile(path(name + ".box"));
    }
};

// While it lives, file operations in `folder` fail as `kind` makes them (see faults in box_file.h).
struct InjectedFault {
    InjectedFault(const QString &folder, faults::Kind kind) { faults::inject(folder, kind); }
    ~InjectedFault() { faults::clear(); }
    InjectedFault(const InjectedFault &) = delete;
    InjectedFault &operator=(const InjectedFault &) = delete;
};

// Collects the text of every log message while it lives.
class LogCapture {
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::collect)) { lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    int count(const QString &text) const { return int(lines().count(text)); }
    void clear() { lines().clear(); }

private:
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static void collect(QtMsgType, const QMessageLogContext &, const QString &text) { lines().append(text); }
    QtMessageHandler m_previous;
};

// Watches every write to a file: which thread wrote it, and, while held, keeps the writes to one
// box file waiting until released.
class WriteGate {
public:
    explicit WriteGate(const QString &boxFile) : m_boxFile(QFileInfo(boxFile).absoluteFilePath())
    {
        faults::onWrite([this](const QString &path) { written(QFileInfo(path).absoluteFilePath()); });
    }
    ~WriteGate()
    {
        release();
        faults::onWrite({});
    }
    WriteGate(const WriteGate &) = delete;
    WriteGate &operator=(const WriteGate &) = delete;

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // Writes to the box file that wait at the gate now.
    int waiting() const { return m_waiting; }
    // The threads that wrote files by the end of their names (".box", ".boxc").
    std::map<QString, std::set<std::thread::id>> writers() const
    {
        std::lock_guard lock(m_mutex);
        return m_writers;
    }

private:
    void written(const QString &path)
    {
        std::unique_lock lock(m_mutex);
        m_writers[QLatin1Char('.') + QFileInfo(path).suffix()].insert(std::this_thread::get_id());
        if (path != m_boxFile)
            return;
        ++m_waiting;
        m_changed.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

    const QString m_boxFile;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::atomic<int> m_waiting{0};
    std::map<QString, std::set<std::thread::id>> m_writers;
};

// --- a disk that fills ---

inline constexpr const char *kSmallDiskVariable = "QUELTO_TEST_SMALL_DISK";

// Runs the tests matching `filter` of this program again inside a private mount namespace, with a
// tmpfs of `kib` KiB mounted on a fresh folder whose path the child finds in kSmallDiskVariable.
// Needs the right to make mount namespaces (root, as CI runs).
inline void runOnSmallDisk(const QString &filter, int kib)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kSmallDiskVariable, mountPoint.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {"--mount", "--propagation", "private", "sh", "-c",
                 "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2\" && exec \"$3\" --gtest_filter=\"$4\"", "sh",
                 QString::number(kib), mountPoint.path(), QCoreApplication::applicationFilePath(), filter});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Whether a write's task failed with QueltoError (box).
inline bool failsWithBoxError(QCoro::Task<void> &task)
{
    return QCoro::waitFor([](QCoro::Task<void> &task) -> QCoro::Task<bool> {
        try {
            co_await task;
        } catch (const QueltoError &caught) {
            if (caught.kind() != ErrorKind::box)
                throw;
            co_return true;
        }
        co_return false;
    }(task));
}

}  // namespace quelto::box::test
