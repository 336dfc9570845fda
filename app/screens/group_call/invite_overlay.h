#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quelto {

// The invitation card over the whole call page: a dimmed backdrop, the call's name, the line of
// the invitation and the decline and join buttons.
class InviteOverlay : public QWidget {
    Q_OBJECT
public:
    explicit InviteOverlay(QWidget *parent = nullptr);
    void setCallName(const QString &name);

Q_SIGNALS:
    void declineRequested();
    void joinRequested();

private:
    QLabel *m_name;
};

}  // namespace quelto
