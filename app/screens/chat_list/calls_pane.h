#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quelto {

class ChatListScreenState;

// The list's calls section: recent calls with redial, then every private contact with an audio and
// a video call button. Rebuilt on every change of the history and of the list.
class CallsPane : public QWidget {
    Q_OBJECT
public:
    explicit CallsPane(ChatListScreenState &state, QWidget *parent = nullptr);

    void render();

private:
    QWidget *historyRow(const QVariantMap &entry, int index);
    QWidget *contactRow(const QString &name);

    ChatListScreenState &m_state;
    QVBoxLayout *m_rows = nullptr;
};

}  // namespace quelto
