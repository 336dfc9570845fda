#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace quelto {

// The warning above the list for a suspicious incoming message: a gold-framed box with a shield,
// the title, the warning (two lines at most, cut with an ellipsis), the note that the analysis ran
// on the device, a button to check the contact and a close button. The level does not change its
// look.
class ShieldBanner : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString onDevice;
        QString checkContact;
        QString hide;
    };

    explicit ShieldBanner(QWidget *parent = nullptr);

    void setTexts(const Texts &texts);
    void setWarning(const QString &warning);
    QString warningText() const { return m_warning; }
    QPushButton *checkButton() const { return m_check; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void checkRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QLabel *m_title;
    QLabel *m_body;
    QLabel *m_onDevice;
    QPushButton *m_check;
    QToolButton *m_close;
    QString m_warning;
};

}  // namespace quelto
