#pragma once

#include "base/errors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace quelto {

// One method call on the window channel: a method name and one argument value.
struct WindowMethodCall {
    QString method;
    QVariant arguments;
};

// The answer to a method call: success with a value, an error, or "not implemented" for a method
// the other side does not know.
struct WindowMethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::success;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static WindowMethodResult success(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}}; }
    static WindowMethodResult error(QString code, QString message = {})
    {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    static WindowMethodResult notImplemented() { return {Kind::notImplemented, {}, {}, {}}; }
};

// The channel "velmora_chat/window" between the desktop host and the application, inside one
// process. The host reports "visibilityChanged"; the application asks the host to "show" the
// window or to "flash" its taskbar button. Each side installs the handler of the calls it
// receives. Calls are delivered on a later turn of the event loop, and argument values are copied,
// so neither side holds the other's data.
class WindowChannel : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<WindowMethodResult(const WindowMethodCall &)>;

    inline static const QString channelName = QStringLiteral("velmora_chat/window");

    explicit WindowChannel(QObject *parent = nullptr);

    // The channel of the process, shared by the host and the application.
    static WindowChannel &instance();

    // --- The application's side ---
    // Handles the host's calls ("visibilityChanged"); replaces an earlier handler.
    void setMethodCallHandler(Handler handler);
    bool hasMethodCallHandler() const { return static_cast<bool>(m_applicationHandler); }
    // Calls the host. Returns the host's success value; throws QueltoError (channel) when the host has
    // no handler, answers with an error or does not implement the method.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

    // --- The host's side ---
    // Handles the application's calls ("show", "flash"); replaces an earlier handler.
    void setHostHandler(Handler handler);
    // Calls the application. A missing application handler answers "not implemented".
    QCoro::Task<WindowMethodResult> callApplication(QString method, QVariant arguments = {});

private:
    Handler m_applicationHandler;
    Handler m_hostHandler;
};

}  // namespace quelto
