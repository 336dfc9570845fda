#pragma once

#include <QWidget>

class QToolButton;

namespace quelto {

class BusyIndicator;
class ComposerTextEdit;
class SavedMessagesScreenState;

// The note field under the saved list: five lines at most, Enter breaks the line, and the note is
// saved only by its button, which turns into a spinning ring while the save runs. The field and
// the state's note are kept the same both ways. The emoji button opens and closes the state's
// emoji panel; a press in the field closes it.
class SavedNoteComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNoteLines = 5;

    explicit SavedNoteComposer(SavedMessagesScreenState &state, QWidget *parent = nullptr);

    ComposerTextEdit *field() const { return m_field; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *emojiButton() const { return m_emoji; }
    BusyIndicator *busyIndicator() const { return m_busy; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _sync();

    SavedMessagesScreenState &m_state;
    ComposerTextEdit *m_field;
    QToolButton *m_emoji;
    QToolButton *m_save;
    BusyIndicator *m_busy;
};

}  // namespace quelto
