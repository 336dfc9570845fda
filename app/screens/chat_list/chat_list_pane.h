#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include "screens/chat_list/chat_list_screen_state.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quelto {

class BusyIndicator;
class ChatListScreenState;
class ChatListTile;
class PulseDock;
class VelmoraBrand;

// The connection state as a coloured dot with a short label (and, when connected and there is
// room, the people and event counts); the tooltip says more. The badge keeps one width whatever
// it says, cutting a label too long for it with an ellipsis, so that the title beside it keeps its
// room and nothing moves when the state changes.
class ConnectionBadge : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionBadge(QWidget *parent = nullptr);
    void render(const ChatListScreenState &state);
    // Shows `label` and `counts` (none when empty) in `colour`.
    void display(const QColor &colour, const QString &label, const QString &counts, const QString &toolTip);
    QLabel *label() const { return m_label; }
    QLabel *counts() const { return m_counts; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
    QLabel *m_counts;
    QColor m_colour;
    int m_textRoom = 0;
};

// The list pane of the chats section: header, title with the connection badge, search field,
// filter bar and the rows (or a progress indicator while loading, and a grey message when no
// conversation is visible).
class ChatListPane : public QWidget {
    Q_OBJECT
public:
    explicit ChatListPane(ChatListScreenState &state, QWidget *parent = nullptr);

    // Draws the state; `narrow` shows the settings button of the header.
    void render(bool narrow);

    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *settingsButton() const { return m_settings; }
    // Group creation, in the header and under the empty list, while the teams filter is chosen.
    QPushButton *createGroupButton() const { return m_createGroup; }
    QPushButton *emptyCreateGroupButton() const { return m_emptyCreateGroup; }
    QLineEdit *searchField() const { return m_search; }
    QToolButton *clearSearchButton() const { return m_clear; }
    QPushButton *filterButton(int index) const { return m_filters.value(index); }
    ConnectionBadge *badge() const { return m_badge; }
    BusyIndicator *progress() const { return m_progress; }
    QLabel *emptyLabel() const { return m_empty; }
    QLabel *titleLabel() const { return m_title; }
    PulseDock *pulseDock() const { return m_pulseDock; }
    // The rows made into widgets: those on screen and a few screens around them, in row order.
    QList<ChatListTile *> tiles() const;
    // The row of that key ("" for the saved-messages row) while it is made, or null.
    ChatListTile *tile(const QString &key) const;
    // How many rows the list holds, made into tiles or not.
    int rowCount() const { return int(m_keys.size()) + (m_savedRow ? 1 : 0); }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderRows();
    // Makes the rows near the viewport into tiles and lets the others' go.
    void placeTiles();
    ChatListTile *makeTile(const ChatListRow &row);
    // The rows at these places, made from the state only now.
    QList<ChatListRow> rowsAt(const QList<int> &places) const;
    int rowPitch() const;
    void fitTitle();

    ChatListScreenState &m_state;
    VelmoraBrand *m_brand = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_settings = nullptr;
    QPushButton *m_createGroup = nullptr;
    QPushButton *m_emptyCreateGroup = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    ConnectionBadge *m_badge = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    QList<QPushButton *> m_filters;
    QStackedWidget *m_body = nullptr;
    BusyIndicator *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rowsHost = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLabel *m_empty = nullptr;
    // The rows as one tall widget; only the tiles near the viewport exist, placed at their rows.
    // The rows are the conversation keys in their order (the saved-messages row after them);
    // a row is made only when its tile is.
    QWidget *m_canvas = nullptr;
    ChatKeys m_keys;
    bool m_savedRow = false;
    QMap<int, ChatListTile *> m_tiles;  // by row
    int m_rowHeight = 0;
    // Whether the rows' canvas has had a size of its own yet (tiles are placed from then on).
    bool m_canvasSized = false;
    bool m_rowsPending = false;  // rows asked for before the pane's first size
    // Rows asked for while a row was pressed: made once the press ends, so that the row that
    // took the press is the one that takes its release.
    bool m_rowsAfterPress = false;
    // Until the rows have been painted once only those in view are made; the spare rows around
    // them follow the first frame (m_sparesPosted: the event that makes them is on its way).
    bool m_rowsPainted = false;
    bool m_sparesPosted = false;
    PulseDock *m_pulseDock = nullptr;
};

}  // namespace quelto
