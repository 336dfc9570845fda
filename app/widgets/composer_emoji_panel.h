#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "widgets/text_insertion.h"

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quelto {

// The emoji keyboard under a composer: four fixed categories, tapping an emoji inserts it into the
// host's text field at the caret. The panel never closes itself; its host opens and closes it.

struct EmojiCategory {
    QString name;
    QStringList emojis;
};
const QList<EmojiCategory> &composerEmojiCategories();


// Whether the field has a caret of its own (it had the focus or the user placed one); a field that
// never had one takes inserted emoji at its end.
void setComposerCaretPlaced(QPlainTextEdit *field, bool placed = true);
bool composerCaretPlaced(const QPlainTextEdit *field);

// Inserts `emoji` into the field in one edit (one change notification), replacing the selection
// and leaving the caret right after it.
void insertComposerEmoji(QPlainTextEdit *field, const QString &emoji);

// 30 % of the window height, clamped to 120..280.
int composerEmojiPanelHeight(int windowHeight);

class ComposerEmojiPanel : public QWidget {
    Q_OBJECT
public:
    ComposerEmojiPanel(QPlainTextEdit *controller, int height, QWidget *parent = nullptr);

    int category() const { return m_category; }
    void setCategory(int index);
    // The emoji cells of the current category, in display order.
    QList<QToolButton *> cells() const { return m_cells; }
    QList<QPushButton *> categoryChips() const { return m_chips; }
    QToolButton *closeButton() const { return m_close; }
    void setPanelHeight(int height);

Q_SIGNALS:
    void inserted();
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildCells();
    void layoutCells();

    QPlainTextEdit *m_controller;
    int m_category = 0;
    QToolButton *m_close;
    QList<QPushButton *> m_chips;
    QWidget *m_grid;
    QList<QToolButton *> m_cells;
};

}  // namespace quelto
