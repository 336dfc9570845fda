#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace quelto {

class Clock;

// The stage while a call waits for its host: the host's picture (or initial) behind a darkening
// gradient, the name, the countdown to the end of the grace time, the explanation and, for an
// owner or moderator, "Вернуться в эфир"; a chip at the top left opens the host's card. A
// one-second timer keeps the countdown moving from creation to release.
class HostGraceStage : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString hostName;
        std::optional<qint64> graceEndMs;
        std::optional<QImage> avatar;
        bool mayReturn = false;
    };
    static constexpr int kTickMs = 1000;

    explicit HostGraceStage(const Clock &clock, QWidget *parent = nullptr);
    void setInputs(Inputs inputs);

    QString countdown() const;
    QString initial() const;
    QLabel *countdownLabel() const { return m_countdown; }
    QPushButton *returnButton() const { return m_return; }
    QWidget *chip() const { return m_chip; }
    const QTimer &timer() const { return m_timer; }

Q_SIGNALS:
    void cardRequested(const QString &user);
    void returnRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _refresh();
    void _place();

    const Clock &m_clock;
    Inputs m_in;
    QTimer m_timer;
    QWidget *m_column;
    QLabel *m_name;
    QLabel *m_countdown;
    QPushButton *m_return;
    QWidget *m_chip;
    QLabel *m_chipAvatar;
    QLabel *m_chipName;
};

}  // namespace quelto
