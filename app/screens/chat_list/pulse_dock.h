#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace quelto {

class PulseService;

// `icon` in `colour` with a gold badge of the unread pulse count in its top right corner (none at 0,
// "9+" from 10 on).
QIcon pulseBadgeIcon(const QString &icon, const QColor &colour, int unread, int size);

// The strip under the list's filters while the user has a current pulse: who, how, the status
// with its countdown, and the answers that fit the phase. A tap opens the requests sheet.
class PulseDock : public QWidget {
    Q_OBJECT
public:
    PulseDock(PulseService *service, std::function<QString()> me, std::function<void()> open, QWidget *parent = nullptr);

    void render();
    // render() once in the next turn of the event loop, however many changes come before it.
    void scheduleRender();
    int renderCount() const { return m_renders; }

    QLabel *peerLine() const { return m_peerLine; }
    QLabel *statusLine() const { return m_statusLine; }
    QLabel *countBadge() const { return m_count; }
    QPushButton *declineButton() const { return m_decline; }
    QPushButton *acceptButton() const { return m_accept; }
    QToolButton *cancelButton() const { return m_cancel; }
    QLabel *chevron() const { return m_chevron; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<PulseService> m_service;
    std::function<QString()> m_me;
    std::function<void()> m_open;
    QLabel *m_bolt = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_peerLine = nullptr;
    QLabel *m_statusLine = nullptr;
    QPushButton *m_decline = nullptr;
    QPushButton *m_accept = nullptr;
    QToolButton *m_cancel = nullptr;
    QLabel *m_chevron = nullptr;
    bool m_renderScheduled = false;
    int m_renders = 0;
};

}  // namespace quelto
