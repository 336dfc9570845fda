#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "services/connection/socket_service.h"

namespace quelto {

// What the sign-in pages need of the connection service, so that their states are tested against
// a fake: connecting, the two sign-in requests, the frame handlers, the signed-in user and
// sign-out. The process-wide implementation forwards to SocketService.
class SignInConnection {
public:
    virtual ~SignInConnection() = default;

    // Opens the connection to `address`; true when it is open (or opening).
    virtual QCoro::Task<bool> connect(QString address) = 0;
    // Sends "login"; the connection service trims the name.
    virtual void login(const QString &userName, const QString &password) = 0;
    // Sends "register" with the trimmed name and the password as given.
    virtual void registerUser(const QString &userName, const QString &password) = 0;
    // Manual sign-out: no reconnection afterwards.
    virtual QCoro::Task<void> disconnect() = 0;

    virtual void addMessageHandler(const HandlerKey &key, MessageHandler handler) = 0;
    virtual void removeMessageHandler(const HandlerKey &key) = 0;

    virtual QString currentUserName() const = 0;
    virtual void setCurrentUser(const QString &userName) = 0;

    // Over SocketService::instance().
    static SignInConnection &instance();
};

// The sign-in pages' view of a SocketService.
class SocketSignInConnection final : public SignInConnection {
public:
    explicit SocketSignInConnection(SocketService &service) : m_service(service) {}

    QCoro::Task<bool> connect(QString address) override { return m_service.connect(std::move(address)); }
    void login(const QString &userName, const QString &password) override { m_service.login(userName, password); }
    void registerUser(const QString &userName, const QString &password) override
    {
        m_service.registerUser(userName, password);
    }
    QCoro::Task<void> disconnect() override { return m_service.disconnect(); }

    void addMessageHandler(const HandlerKey &key, MessageHandler handler) override
    {
        m_service.addMessageHandler(key, std::move(handler));
    }
    void removeMessageHandler(const HandlerKey &key) override { m_service.removeMessageHandler(key); }

    QString currentUserName() const override { return m_service.currentUserName(); }
    void setCurrentUser(const QString &userName) override { m_service.setCurrentUser(userName); }

    SocketService &service() const { return m_service; }

private:
    SocketService &m_service;
};

}  // namespace quelto
