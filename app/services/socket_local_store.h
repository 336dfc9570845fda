#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

namespace quelto {

// What the connection service writes to the device store. Kept behind this interface so the
// service is tested without box files; the process-wide implementation writes through to the
// local store.
class SocketLocalStore {
public:
    virtual ~SocketLocalStore() = default;

    // The user's avatar as Base64 text, under the user name exactly as given.
    virtual void saveAvatar(const QString &user, const QString &base64) = 0;
    virtual QCoro::Task<void> removeAvatar(QString user) = 0;

    static SocketLocalStore &instance();
};

// Keeps everything in memory; for tests.
class InMemorySocketLocalStore final : public SocketLocalStore {
public:
    void saveAvatar(const QString &user, const QString &base64) override { avatars.insert(user, base64); }
    QCoro::Task<void> removeAvatar(QString user) override
    {
        avatars.remove(user);
        co_return;
    }

    QHash<QString, QString> avatars;
};

}  // namespace quelto
