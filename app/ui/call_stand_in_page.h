#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quelto {

class CallService;

// A plain one-to-one call page: the peer, the engine's status line, Accept and Decline while an
// incoming call rings, Hang up otherwise. It follows the engine's changes.
class CallStandInPage : public QWidget {
    Q_OBJECT
public:
    explicit CallStandInPage(CallService &calls, QWidget *parent = nullptr);

    QLabel *peerLabel() const { return m_peer; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *declineButton() const { return m_decline; }
    QPushButton *hangUpButton() const { return m_hangUp; }

private:
    void render();

    CallService &m_calls;
    QLabel *m_peer;
    QLabel *m_status;
    QPushButton *m_accept;
    QPushButton *m_decline;
    QPushButton *m_hangUp;
};

}  // namespace quelto
