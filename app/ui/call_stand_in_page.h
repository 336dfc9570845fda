#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quelto {

class CallService;
class VideoRendererView;

// A plain one-to-one call page: the peer, the engine's status line, Accept and Decline while an
// incoming call rings, Hang up otherwise; on a video call the peer's picture fills the page and
// one's own mirrored preview sits in a corner. It follows the engine's changes.
class CallStandInPage : public QWidget {
    Q_OBJECT
public:
    explicit CallStandInPage(CallService &calls, QWidget *parent = nullptr);

    QLabel *peerLabel() const { return m_peer; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *declineButton() const { return m_decline; }
    QPushButton *hangUpButton() const { return m_hangUp; }
    VideoRendererView *remoteView() const { return m_remoteView; }
    VideoRendererView *localView() const { return m_localView; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void placeViews();

    CallService &m_calls;
    QLabel *m_peer;
    QLabel *m_status;
    QPushButton *m_accept;
    QPushButton *m_decline;
    QPushButton *m_hangUp;
    VideoRendererView *m_remoteView;
    VideoRendererView *m_localView;
};

}  // namespace quelto
