#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace quelto {

class WindowChannel;

// Whether the main window is in the foreground, as the host reports it over the window channel,
// and the two requests towards the host: show the window, flash its taskbar button.
class AppVisibility : public QObject {
    Q_OBJECT
public:
    explicit AppVisibility(WindowChannel &channel, QObject *parent = nullptr);

    // The process-wide instance on the process-wide window channel, created on first use.
    static AppVisibility &instance();

    // Installs the handler of the window channel; returns at once. Every call of the host is
    // answered with an empty success; "visibilityChanged" with the boolean true means visible and
    // not minimised, any other argument hidden or minimised.
    void initialize();

    // True at start; follows the host's reports.
    bool isForeground() const { return m_isForeground; }

    // Asks the host to restore or show the window and bring it to the front. Failures (no host
    // handler, a channel error) do not reach the caller; they are logged.
    QCoro::Task<void> show();
    // Asks the host to flash the taskbar button. Failures are ignored.
    QCoro::Task<void> flash();

    // The same requests on the process-wide instance.
    static QCoro::Task<void> showWindow();
    static QCoro::Task<void> flashWindow();

Q_SIGNALS:
    // The foreground notifier: told of every change of isForeground() (and only of changes).
    void foregroundChanged(bool foreground);

private:
    WindowChannel &m_channel;
    bool m_isForeground = true;
};

}  // namespace quelto
