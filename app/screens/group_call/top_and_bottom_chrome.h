#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace quelto {

class CircleButton;

// The call page's chrome: the top bar (leave, the call's name and status line, participants,
// layout and more) that hides with the controls during an active call, and the bottom row of an
// incoming call (decline, join). The bottom row is the page's own child, so that the area between
// the two stays free for the stage's taps.
class TopAndBottomChrome : public QWidget {
    Q_OBJECT
public:
    explicit TopAndBottomChrome(QWidget *page);

    void setInputs(const QString &title, const QString &status, bool active, bool controlsVisible, bool invited);
    // Lays both out over a page of `size`.
    void place(QSize size);
    QLabel *titleLabel() const { return m_title; }
    QLabel *statusLabel() const { return m_status; }

Q_SIGNALS:
    void leaveRequested();
    void participantsRequested();
    void layoutRequested();
    void moreRequested();
    void declineRequested();
    void joinRequested();

private:
    CircleButton *m_leave;
    QLabel *m_title;
    QLabel *m_status;
    CircleButton *m_participants;
    CircleButton *m_layout;
    CircleButton *m_more;
    QWidget *m_incomingRow;
};

}  // namespace quelto
