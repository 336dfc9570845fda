/*
 * Passes method calls between two handlers, one for the application and one for the host. A call
 * first yields to the event loop and then looks up the other side's handler, so one installed or
 * replaced before that turn is the one that answers. invokeMethod() returns a success value and
 * turns the other answers into exceptions, while callApplication() hands the answer back as it is.
 */
#include "services/notify/window_channel.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <chrono>

namespace quelto {
namespace {

// Both sides answer on a later turn of the event loop, as a channel between two programs would.
QCoro::Task<void> nextTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

}  // namespace

WindowChannel::WindowChannel(QObject *parent) : QObject(parent) {}

WindowChannel &WindowChannel::instance()
{
    static WindowChannel *channel = new WindowChannel();
    return *channel;
}

void WindowChannel::setMethodCallHandler(Handler handler)
{
    m_applicationHandler = std::move(handler);
}

void WindowChannel::setHostHandler(Handler handler)
{
    m_hostHandler = std::move(handler);
}

QCoro::Task<QVariant> WindowChannel::invokeMethod(QString method, QVariant arguments)
{
    QPointer<WindowChannel> self(this);
    co_await nextTurn();
    // The channel may be destroyed during the wait, so no member is read before this check.
    if (!self)
        throw QueltoError(ErrorKind::channel, QStringLiteral("The window channel is closed"));
    if (!m_hostHandler)
        throw QueltoError(ErrorKind::channel, QStringLiteral("No handler for method ") + method + QStringLiteral(" on channel ")
                                 + channelName);
    const WindowMethodResult result = m_hostHandler(WindowMethodCall{method, arguments});
    switch (result.kind) {
    case WindowMethodResult::Kind::success:
        co_return result.value;
    case WindowMethodResult::Kind::notImplemented:
        throw QueltoError(ErrorKind::channel, QStringLiteral("Method not implemented: ") + method);
    case WindowMethodResult::Kind::error:
        break;
    }
    // Reached for the error kind: code "E" with message "m" gives "E: m", and without a message
    // just "E".
    throw QueltoError(ErrorKind::channel, result.errorCode
                             + (result.errorMessage.isEmpty() ? QString() : QStringLiteral(": ") + result.errorMessage));
}

QCoro::Task<WindowMethodResult> WindowChannel::callApplication(QString method, QVariant arguments)
{
    QPointer<WindowChannel> self(this);
    co_await nextTurn();
    if (!self || !m_applicationHandler)
        co_return WindowMethodResult::notImplemented();
    co_return m_applicationHandler(WindowMethodCall{method, arguments});
}

}  // namespace quelto
