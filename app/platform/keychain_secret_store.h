#pragma once

#include "platform/secret_store.h"

#include <QByteArray>
#include <QString>

namespace quelto {

// The system keychain through QtKeychain: the Secret Service (gnome-keyring) on Linux, the
// Credential Manager on Windows. QtKeychain's insecure fallback (a plain settings file when no
// keychain answers) is never enabled: without a keychain every operation fails.
//
// The Credential Manager holds at most 2560 bytes per value, so there a value is split into
// chunks, invisible to callers: the entry under the key then holds a small header (a format byte,
// a generation and the chunk count) and the chunks live under "<key>.chunk<generation>.<n>". A new
// value is written under a new generation before the header moves to it, so an interrupted write
// leaves the old value readable. `chunkSize` 0 stores each value as plain text under its key.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr int kCredentialManagerValueLimit = 2560;
#ifdef Q_OS_WIN
    static constexpr int kDefaultChunkSize = kCredentialManagerValueLimit;
#else
    static constexpr int kDefaultChunkSize = 0;
#endif

    explicit KeychainSecretStore(QString service = QStringLiteral("quelto"), int chunkSize = kDefaultChunkSize);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QString service() const { return m_service; }
    int chunkSize() const { return m_chunkSize; }
    static QString chunkKey(const QString &key, quint64 generation, int index);

private:
    struct Header {
        quint64 generation = 0;
        int chunks = 0;
    };
    // One keychain entry as stored; nullopt when there is none.
    QCoro::Task<std::optional<QByteArray>> readEntry(QString key, bool binary);
    QCoro::Task<void> writeEntry(QString key, QByteArray data, bool binary);
    QCoro::Task<void> removeEntry(QString key);
    static std::optional<Header> parseHeader(const QByteArray &entry);
    QCoro::Task<void> removeChunks(QString key, Header header);

    QString m_service;
    int m_chunkSize;
};

}  // namespace quelto
