#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace quelto::box {
namespace {

Q_LOGGING_CATEGORY(lcBox, "quelto.box")

// Compaction rule: more than this many stale frames …
constexpr int kCompactionMinStale = 60;
// … and more stale frames than this share of the live keys.
constexpr double kCompactionStaleRatio = 0.15;
// Live frames are copied in pieces of at most this many bytes.
constexpr qint64 kCompactionCopyChunk = 4 * 1024 * 1024;

QCoro::Task<void> finished(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return;
}

}  // namespace

Box::Box(QString folder, QString name) : m_folder(std::move(folder)), m_name(std::move(name)) {}

Box::~Box() = default;

QString Box::pathWithSuffix(const QString &suffix) const
{
    return QDir(m_folder).filePath(m_name + suffix);
}

QString Box::filePath() const
{
    return pathWithSuffix(BoxStore::kBoxExtension);
}

std::unique_ptr<Box> Box::open(const QString &folder, const QString &name)
{
    std::unique_ptr<Box> box(new Box(folder, name));
    box->load();
    return box;
}

void Box::load()
{
    const QString boxPath = filePath();
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    QString error;
    const auto fail = [&](const QString &what) {
        throw BoxError(QStringLiteral("Cannot open box %1: %2").arg(m_name, what));
    };

    // The lock comes first, so that a second process never touches the files of a box in use
    // (for example the compaction file of a compaction that is running there).
    m_lock = BoxLock::acquire(pathWithSuffix(BoxStore::kLockExtension), &error);
    if (!m_lock)
        fail(error);

    if (!fileops::exists(boxPath)) {
        if (fileops::exists(compactPath)) {
            qCInfo(lcBox).noquote() << "Restoring compacted file.";
            if (!fileops::replace(compactPath, boxPath, &error))
                fail(error);
        }
    } else if (fileops::exists(compactPath)) {
        // Left over from a compaction that did not finish; the box file is still complete.
        if (!fileops::remove(compactPath, &error))
            qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot remove an unfinished compaction file:" << error;
    }

    m_file = BoxFile::open(boxPath, true, &error);
    if (!m_file)
        fail(error);
    if (!m_file->restrictPermissions(&error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot restrict its file to the owner:" << error;

    QByteArray bytes;
    if (!m_file->readAll(&bytes, &error))
        fail(error);

    // Throws for a frame that passed its checksum but cannot be understood: nothing has been
    // changed on disk at that point.
    const qsizetype validLength = codec::scanFrames(bytes, [this](codec::Frame &frame) {
        if (frame.value) {
            std::map<BoxKey, Entry>::iterator it;
            if (m_entries.empty() || std::prev(m_entries.end())->first < frame.key) {
                // Keys written in ascending order (the usual case) go to the end without a search.
                it = m_entries.emplace_hint(m_entries.end(), std::move(frame.key), Entry{});
            } else {
                bool inserted;
                std::tie(it, inserted) = m_entries.try_emplace(std::move(frame.key));
                if (!inserted)
                    ++m_stale;
            }
            it->second.value = std::move(*frame.value);
            it->second.offset = frame.offset;
            it->second.length = frame.length;
        } else {
            const auto it = m_entries.find(frame.key);
            if (it != m_entries.end()) {
                m_entries.erase(it);
                ++m_stale;
            }
        }
    });

    m_end = validLength;
    if (validLength < bytes.size()) {
        qCWarning(lcBox).noquote() << "Recovering corrupted box.";
        keepDamagedTailAside(bytes, validLength);
        if (!m_file->truncate(validLength, &error) || !m_file->sync(&error))
            fail(error);
    }
}

void Box::keepDamagedTailAside(const QByteArray &bytes, qint64 from)
{
    // Nothing is cut off without a copy: the damaged bytes go next to the box file first.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString asidePath = filePath() + QStringLiteral(".damaged-") + stamp;
    for (int n = 1; fileops::exists(asidePath); ++n)
        asidePath = filePath() + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    QString error;
    std::unique_ptr<BoxFile> aside = BoxFile::open(asidePath, true, &error);
    if (!aside || !aside->writeAt(0, bytes.constData() + from, bytes.size() - from, &error) || !aside->sync(&error)) {
        aside.reset();
        QString ignored;
        fileops::remove(asidePath, &ignored);
        throw BoxError(QStringLiteral("Cannot open box %1: its damaged tail could not be kept aside (%2); the file was "
                                      "left as it was")
                           .arg(m_name, error));
    }
    qCWarning(lcBox).noquote() << "Box" << m_name << ":" << (bytes.size() - from) << "damaged bytes kept in" << asidePath;
}

QVariant Box::get(const BoxKey &key, const QVariant &defaultValue) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? defaultValue : it->second.value;
}

bool Box::contains(const BoxKey &key) const
{
    return m_entries.find(key) != m_entries.end();
}

QList<BoxKey> Box::keys() const
{
    QList<BoxKey> out;
    out.reserve(qsizetype(m_entries.size()));
    for (const auto &[key, entry] : m_entries)
        out.append(key);
    return out;
}

void Box::forEach(const std::function<void(const BoxKey &, const QVariant &)> &visit) const
{
    for (const auto &[key, entry] : m_entries)
        visit(key, entry.value);
}

QStringList Box::textKeys() const
{
    QStringList out;
    for (auto it = m_entries.lower_bound(BoxKey(QString())); it != m_entries.end(); ++it)
        out.append(it->first.text());
    return out;
}

QCoro::Task<void> Box::put(const BoxKey &key, const QVariant &value)
{
    return commit({Change{key, value}});
}

QCoro::Task<void> Box::putAll(const QList<std::pair<BoxKey, QVariant>> &entries)
{
    std::vector<Change> changes;
    changes.reserve(size_t(entries.size()));
    for (const auto &[key, value] : entries)
        changes.push_back(Change{key, value});
    return commit(changes);
}

QCoro::Task<void> Box::remove(const BoxKey &key)
{
    return commit({Change{key, std::nullopt}});
}

QCoro::Task<void> Box::removeAll(const QList<BoxKey> &keys)
{
    std::vector<Change> changes;
    changes.reserve(size_t(keys.size()));
    for (const BoxKey &key : keys)
        changes.push_back(Change{key, std::nullopt});
    return commit(changes);
}

QCoro::Task<void> Box::commit(const std::vector<Change> &changes)
{
    if (!m_file)
        throw BoxError(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));

    struct Undo {
        BoxKey key;
        std::optional<Entry> previous;
    };
    std::vector<Undo> undo;
    undo.reserve(changes.size());
    const auto rollBack = [&] {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            if (it->previous)
                m_entries.insert_or_assign(it->key, std::move(*it->previous));
            else
                m_entries.erase(it->key);
        }
    };

    QByteArray bytes;
    int stale = 0;
    try {
        for (const Change &change : changes) {
            const auto existing = m_entries.find(change.key);
            if (!change.value && existing == m_entries.end())
                continue;  // removing what is not there writes nothing
            const qsizetype frameStart = bytes.size();
            codec::appendFrame(bytes, change.key, change.value ? &*change.value : nullptr);
            if (existing != m_entries.end()) {
                ++stale;
                undo.push_back(Undo{change.key, existing->second});
            } else {
                undo.push_back(Undo{change.key, std::nullopt});
            }
            if (change.value) {
                Entry &entry = m_entries[change.key];
                entry.value = *change.value;
                entry.offset = m_end + frameStart;
                entry.length = quint32(bytes.size() - frameStart);
            } else {
                m_entries.erase(change.key);
            }
        }
    } catch (...) {
        rollBack();
        throw;
    }
    if (bytes.isEmpty())
        return finished(nullptr);

    QString error;
    if (!m_file->writeAt(m_end, bytes.constData(), bytes.size(), &error)) {
        // Cut off whatever part of the frames did reach the file, so the next append starts
        // right after the last good frame.
        QString truncateError;
        if (!m_file->truncate(m_end, &truncateError))
            error += QStringLiteral("; cutting the file back failed too: ") + truncateError;
        rollBack();
        const QString message = QStringLiteral("Could not write to box %1: %2").arg(m_name, error);
        qCWarning(lcBox).noquote() << message;
        return finished(std::make_exception_ptr(BoxError(message)));
    }
    m_end += bytes.size();
    m_stale += stale;
    compactIfDue();
    return finished(nullptr);
}

void Box::compactIfDue()
{
    if (m_stale <= kCompactionMinStale || double(m_stale) <= kCompactionStaleRatio * double(m_entries.size()))
        return;
    try {
        compact();
    } catch (const BoxError &error) {
        // The write itself succeeded and the box file is intact; compaction is tried again later.
        qCWarning(lcBox).noquote() << error.message();
    }
}

void Box::compact()
{
    if (!m_file)
        throw BoxError(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));
    const QString boxPath = filePath();
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    QString error;

    std::vector<Entry *> live;
    live.reserve(m_entries.size());
    for (auto &[key, entry] : m_entries)
        live.push_back(&entry);
    std::sort(live.begin(), live.end(), [](const Entry *a, const Entry *b) { return a->offset < b->offset; });

    std::unique_ptr<BoxFile> target = BoxFile::open(compactPath, true, &error);
    const auto fail = [&](const QString &message) {
        target.reset();
        QString ignored;
        fileops::remove(compactPath, &ignored);
        throw BoxError(message);
    };
    if (!target || !target->truncate(0, &error))
        fail(QStringLiteral("Could not compact box %1: %2").arg(m_name, error));

    // Copy runs of adjacent live frames, byte for byte, in file order.
    std::vector<qint64> newOffsets(live.size());
    QByteArray buffer;
    qint64 written = 0;
    size_t i = 0;
    while (i < live.size()) {
        const qint64 runStart = live[i]->offset;
        qint64 runEnd = runStart;
        size_t j = i;
        while (j < live.size() && live[j]->offset == runEnd && runEnd - runStart < kCompactionCopyChunk) {
            newOffsets[j] = written + (live[j]->offset - runStart);
            runEnd += live[j]->length;
            ++j;
        }
        const qint64 runLength = runEnd - runStart;
        buffer.resize(qsizetype(runLength));
        const qint64 got = m_file->readAt(runStart, buffer.data(), runLength, &error);
        if (got < 0)
            fail(QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
        if (got < runLength)
            fail(QStringLiteral("Could not compact box: Unexpected EOF."));
        if (!target->writeAt(written, buffer.constData(), runLength, &error))
            fail(QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
        written += runLength;
        i = j;
    }
    // The new file must be on disk before it replaces the old one, or a crash could leave
    // neither complete.
    if (!target->sync(&error))
        fail(QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
    target.reset();

    m_file.reset();
    if (!fileops::replace(compactPath, boxPath, &error)) {
        QString reopenError;
        m_file = BoxFile::open(boxPath, false, &reopenError);
        fail(QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
    }
    if (!fileops::syncFolder(m_folder, &error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": the folder could not be flushed after compaction:" << error;
    m_file = BoxFile::open(boxPath, false, &error);
    if (!m_file)
        throw BoxError(QStringLiteral("Box %1 could not be reopened after compaction: %2").arg(m_name, error));
    for (size_t k = 0; k < live.size(); ++k)
        live[k]->offset = newOffsets[k];
    m_end = written;
    m_stale = 0;
}

}  // namespace quelto::box
