#pragma once

#include "services/pulse/pulse_service.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace quelto {

// What the snack bar shows when a pulse is matched: the seconds to the start in a gold badge, who
// calls how, and a button that cancels the pulse. Redrawn on every change of the service, so the
// countdown ticker drives it.
class PulseMatchCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBadgeSize = 48;

    // `closed` runs after the cancel button cancelled the pulse (the host hides its snack bar).
    PulseMatchCard(PulseService &service, VelmoraPulse pulse, std::function<void()> closed = {},
                   QWidget *parent = nullptr);

    QString countdownText() const;
    QString callLine() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();

    QPointer<PulseService> m_service;
    VelmoraPulse m_pulse;
    std::function<void()> m_closed;
    QLabel *m_title = nullptr;
    QLabel *m_line = nullptr;
    QToolButton *m_close = nullptr;
    QString m_countdown;
};

}  // namespace quelto
