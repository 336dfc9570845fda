#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quelto {

// The row above the list while the peer is blocked: a "block" icon, the notice and a text button
// that opens the trust sheet. It takes no space otherwise.
class BlockedBanner : public QWidget {
    Q_OBJECT
public:
    explicit BlockedBanner(QWidget *parent = nullptr);

    void setTexts(const QString &notice, const QString &edit);
    QString noticeText() const;
    QPushButton *editButton() const { return m_edit; }

Q_SIGNALS:
    void editRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_notice;
    QPushButton *m_edit;
};

}  // namespace quelto
