/*
 * Stores secrets in the system keychain, either as one text entry per value or, when a chunk size
 * is set, in a binary format that can span several entries. read(), write() and remove() build on
 * readEntry(), writeEntry() and removeEntry(), which run one keychain job each and turn its errors
 * into exceptions. In chunked mode the entry under the key is the authority: it holds the value
 * itself or a header that leads to the chunks. Old chunks are deleted only after that entry has
 * been replaced or removed.
 */
#include "platform/keychain_secret_store.h"

#include <QLoggingCategory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#define QUELTO_SECRET_SERVICE 1
#endif

#include <memory>

namespace quelto {
namespace {

Q_LOGGING_CATEGORY(lcKeychain, "quelto.keychain")

// First byte of an entry when values are chunked.
constexpr char kInlineValue = '\x00';
constexpr char kChunkedValue = '\x01';
// More chunks than this in a header mean the header itself is damaged.
constexpr int kMaxChunks = 4096;

// Starts the job and waits for its end. The job is not deleted by QtKeychain; the caller owns it.
QCoro::Task<void> run(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    bool finished = false;
    // Catches a job that finishes inside start(). Waiting for a signal that has already been
    // emitted would suspend this coroutine for good.
    const QMetaObject::Connection connection =
        QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished);
    // The lambda refers to the local flag, which ends with this coroutine while the job lives on
    // in the caller.
    QObject::disconnect(connection);
}

QueltoError failure(const char *operation, const QKeychain::Job &job)
{
    return QueltoError(ErrorKind::secretStore, QStringLiteral("The protected store could not %1 a value: %2")
                                .arg(QLatin1String(operation), job.errorString())
                                .toStdString());
}

#ifdef QUELTO_SECRET_SERVICE
// QtKeychain reports an entry of a locked collection as missing, as it does one that is not
// there; an entry that "is missing" counts only once the Secret Service confirms that it could
// have shown it: it answers, and its default collection is unlocked. Anything else is a store
// that could not be read, never an empty one.
QCoro::Task<void> confirmMissing()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw QueltoError(ErrorKind::secretStore, "The protected store could not read a value: there is no session bus to reach it.");
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                      QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusPendingCallWatcher watcher(bus.asyncCall(get, 10000));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // No default collection at all: nothing was ever stored there.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
            reply.errorName() == QLatin1String("org.freedesktop.Secret.Error.NoSuchObject"))
            co_return;
        throw QueltoError(ErrorKind::secretStore, QStringLiteral("The protected store could not read a value: %1 (%2)")
                                                      .arg(reply.errorMessage(), reply.errorName())
                                                      .toStdString());
    }
    // Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped before the
    // boolean can be read.
    const QVariant locked = reply.arguments().value(0).value<QDBusVariant>().variant();
    if (locked.toBool())
        throw QueltoError(ErrorKind::secretStore, "The protected store could not read a value: the keyring is locked.");
}
#else
// Without the Secret Service a missing entry is taken at its word.
QCoro::Task<void> confirmMissing()
{
    co_return;
}
#endif

}  // namespace

// A negative size becomes 0 and so selects plain-text mode.
KeychainSecretStore::KeychainSecretStore(QString service, int chunkSize)
    : m_service(std::move(service)), m_chunkSize(qMax(0, chunkSize))
{
    // A chunk must leave room for the format byte.
    if (m_chunkSize == 1)
        m_chunkSize = 2;
}

// Built on the first call with the default service name and chunk size, then shared by all
// callers.
SecretStore &SecretStore::instance()
{
    static KeychainSecretStore store;
    return store;
}

// Key "token", generation 3 and index 0 give "token.chunk3.0".
QString KeychainSecretStore::chunkKey(const QString &key, quint64 generation, int index)
{
    return QStringLiteral("%1.chunk%2.%3").arg(key).arg(generation).arg(index);
}

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::readEntry(QString key, bool binary)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(key);
    co_await run(job.get());
    // An empty result therefore means a confirmed absence; if confirmMissing() throws, the caller
    // sees a failed read instead.
    if (job->error() == QKeychain::EntryNotFound) {
        co_await confirmMissing();
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError)
        throw failure("read", *job);
    // Both modes hand back bytes; keychain text is converted to UTF-8 to match.
    co_return binary ? job->binaryData() : job->textData().toUtf8();
}

QCoro::Task<void> KeychainSecretStore::writeEntry(QString key, QByteArray data, bool binary)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(key);
    if (binary)
        job->setBinaryData(data);
    else
        job->setTextData(QString::fromUtf8(data));
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw failure("write", *job);
}

QCoro::Task<void> KeychainSecretStore::removeEntry(QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(key);
    co_await run(job.get());
    // Deleting an entry that is not there counts as success, so a removal can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure("delete", *job);
}

// Tells three cases apart: nullopt for an entry that is not chunked, a header for a sound one, and
// an exception for one that is marked as chunked but cannot be parsed.
std::optional<KeychainSecretStore::Header> KeychainSecretStore::parseHeader(const QByteArray &entry)
{
    if (entry.isEmpty() || entry.at(0) != kChunkedValue)
        return std::nullopt;
    // After the format byte, "3:2" means generation 3 with two chunks.
    const QList<QByteArray> parts = entry.mid(1).split(':');
    bool generationOk = false;
    bool countOk = false;
    Header header;
    if (parts.size() == 2) {
        header.generation = parts[0].toULongLong(&generationOk);
        header.chunks = parts[1].toInt(&countOk);
    }
    // Both flags start as false, so a wrong number of parts fails here too.
    if (!generationOk || !countOk || header.chunks < 1 || header.chunks > kMaxChunks)
        throw QueltoError(ErrorKind::secretStore, "The protected store holds a damaged value header.");
    return header;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    if (m_chunkSize == 0) {
        const std::optional<QByteArray> text = co_await readEntry(key, false);
        if (!text)
            co_return std::nullopt;
        co_return QString::fromUtf8(*text);
    }
    const std::optional<QByteArray> entry = co_await readEntry(key, true);
    if (!entry)
        co_return std::nullopt;
    if (!entry->isEmpty() && entry->at(0) == kInlineValue)
        co_return QString::fromUtf8(entry->mid(1));
    const std::optional<Header> header = parseHeader(*entry);
    // An empty entry, or one that starts with neither format byte, ends here.
    if (!header)
        throw QueltoError(ErrorKind::secretStore, "The protected store holds a value in an unknown format.");
    // The bytes are joined before decoding, because a chunk boundary may cut through a multi-byte
    // UTF-8 character.
    QByteArray value;
    for (int i = 0; i < header->chunks; ++i) {
        const std::optional<QByteArray> chunk = co_await readEntry(chunkKey(key, header->generation, i), true);
        if (!chunk)
            throw QueltoError(ErrorKind::secretStore, "The protected store holds an incomplete value: a chunk is missing.");
        value += *chunk;
    }
    co_return QString::fromUtf8(value);
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value)
{
    if (m_chunkSize == 0) {
        co_await writeEntry(key, value.toUtf8(), false);
        co_return;
    }
    // The old entry is needed for two things: choosing an unused generation and finding the chunks
    // to delete at the end. If it cannot be read, the write stops before anything has changed.
    const std::optional<QByteArray> oldEntry = co_await readEntry(key, true);
    std::optional<Header> old;
    try {
        if (oldEntry)
            old = parseHeader(*oldEntry);
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::secretStore)
            throw;
        // A damaged old header is simply replaced; its chunks (if any) cannot be found anyway.
    }
    const QByteArray utf8 = value.toUtf8();
    // The format byte counts towards the limit. With a chunk size of 2560, a value of 2559 bytes
    // is stored inline, while one of 2560 bytes gets a header and one chunk.
    if (1 + utf8.size() <= m_chunkSize) {
        co_await writeEntry(key, kInlineValue + utf8, true);
    } else {
        Header header;
        // A different generation gives the new chunks different keys, so they do not overwrite
        // those the current header still points to.
        header.generation = old ? old->generation + 1 : 1;
        // Rounds up: 2561 bytes at a chunk size of 2560 need two chunks.
        header.chunks = int((utf8.size() + m_chunkSize - 1) / m_chunkSize);
        // Checked before the first chunk is written, so a value that is too large leaves the store
        // unchanged.
        if (header.chunks > kMaxChunks)
            throw QueltoError(ErrorKind::secretStore, "The value is too large for the protected store.");
        for (int i = 0; i < header.chunks; ++i)
            co_await writeEntry(chunkKey(key, header.generation, i), utf8.mid(qsizetype(i) * m_chunkSize, m_chunkSize),
                                true);
        // This single write switches readers to the new value, so it must come after all the
        // chunks.
        co_await writeEntry(key, kChunkedValue + QByteArray::number(header.generation) + ':' +
                                     QByteArray::number(header.chunks),
                            true);
    }
    // Set only when the previous value was chunked; an inline one was overwritten in place and
    // leaves nothing to tidy.
    if (old)
        co_await removeChunks(key, *old);
}

QCoro::Task<void> KeychainSecretStore::remove(QString key)
{
    if (m_chunkSize == 0) {
        co_await removeEntry(key);
        co_return;
    }
    // Read before the deletion, because only the header tells which chunk keys exist.
    const std::optional<QByteArray> entry = co_await readEntry(key, true);
    std::optional<Header> header;
    try {
        if (entry)
            header = parseHeader(*entry);
    } catch (const QueltoError &caught) {
        // A damaged header must not block the removal: `header` stays empty and the entry itself
        // is still deleted.
        if (caught.kind() != ErrorKind::secretStore)
            throw;
    }
    // The value is gone once its header is; the chunks are tidied afterwards.
    co_await removeEntry(key);
    if (header)
        co_await removeChunks(key, *header);
}

QCoro::Task<void> KeychainSecretStore::removeChunks(QString key, Header header)
{
    for (int i = 0; i < header.chunks; ++i) {
        // Each chunk is tried on its own, so one failure does not keep the rest from being
        // removed.
        try {
            co_await removeEntry(chunkKey(key, header.generation, i));
        } catch (const QueltoError &error) {
            if (error.kind() != ErrorKind::secretStore)
                throw;
            // The value itself is already replaced or removed; a leftover chunk holds nothing
            // that a read would return.
            qCWarning(lcKeychain).noquote() << "A leftover chunk of a protected value could not be removed:" << error.what();
        }
    }
}

}  // namespace quelto
