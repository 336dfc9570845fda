/*
 * Builds the note entry row and binds it to a SavedMessagesScreenState, which holds the note's
 * text, the saving flag and the emoji-panel flag. Typing goes into the state's note controller,
 * and a text set there from elsewhere comes back into the field. The save button and the field's
 * send request both start saveNote() detached, and the state's changed() signal leads to _sync(),
 * which sets the buttons from the state again. The widget keeps no copy of the flags.
 */
#include "base/detach.h"
#include "screens/saved_messages/saved_note_composer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

#include "screens/auth/sign_in_widgets.h"
#include "screens/conversation/chat_composer.h"
#include "screens/conversation/chat_icons.h"
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "theme/saved_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

SavedNoteComposer::SavedNoteComposer(SavedMessagesScreenState &state, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_field(new ComposerTextEdit(kNoteLines, ComposerTextEdit::EnterKey::sends, this)),
      m_emoji(new QToolButton(this)),
      m_save(new QToolButton(this)),
      m_busy(new BusyIndicator(20, this))
{
    setObjectName(QStringLiteral("saved-note-composer"));
    m_field->setObjectName(QStringLiteral("saved-note-field"));
    m_field->setPlaceholderText(QStringLiteral("Заметка…"));
    // Mouse presses in a text edit are delivered to its viewport, so a filter on the field itself
    // would not see them.
    m_field->viewport()->installEventFilter(this);
    m_emoji->setObjectName(QStringLiteral("saved-note-emoji"));
    m_emoji->setToolTip(QStringLiteral("Смайлики"));
    m_emoji->setIcon(chatIcon(ChatIcon::smile, QColor(VelmoraPalette::kSecondaryText), 22));
    m_emoji->setIconSize(QSize(22, 22));
    m_emoji->setAutoRaise(true);
    m_emoji->setCursor(Qt::PointingHandCursor);
    m_save->setObjectName(QStringLiteral("saved-note-save"));
    m_save->setToolTip(QStringLiteral("Сохранить заметку"));
    m_save->setIcon(chatIcon(ChatIcon::send, QColor(VelmoraPalette::kOnAccent), 20));
    m_save->setIconSize(QSize(20, 20));
    m_save->setFixedSize(40, 40);
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setStyleSheet(SavedStyle::saveButton());

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(m_field, 1);
    row->addWidget(m_emoji, 0, Qt::AlignBottom);
    row->addWidget(m_save, 0, Qt::AlignBottom);
    row->addWidget(m_busy, 0, Qt::AlignBottom);

    // The two text connections cannot loop: after typing, the controller already equals the field,
    // so the handler below writes nothing back.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_state.noteController().setText(m_field->toPlainText());
    });
    connect(&m_state.noteController(), &TextFieldController::textChanged, this, [this](const QString &text) {
        // Only a change from elsewhere (the save clearing it) is written back, so the caret stays
        // where the user is typing.
        if (text != m_field->toPlainText())
            m_field->setPlainText(text);
    });
    connect(m_save, &QToolButton::clicked, this, [this] {
        detach(m_state.saveNote());
    });
    // Enter saves as it sends in a chat's composer (Shift+Enter breaks the line), while saving
    // is possible: the same rule as the button's.
    connect(m_field, &ComposerTextEdit::sendRequested, this, [this] {
        // The key does not pass through the button, so the button's disabled state cannot stop it
        // and the condition is checked here.
        if (m_state.canSave() && !m_state.saving())
            detach(m_state.saveNote());
    });
    connect(m_emoji, &QToolButton::clicked, this, [this] {
        m_field->clearFocus();
        m_state.setEmojiOpen(!m_state.emojiOpen());
    });
    connect(&m_state, &SavedMessagesScreenState::changed, this, &SavedNoteComposer::_sync);
    // A note already held by the state appears in a newly built composer. _sync() is then called
    // by hand, as the buttons would otherwise wait for the next changed().
    m_field->setPlainText(m_state.noteController().text());
    _sync();
}

bool SavedNoteComposer::eventFilter(QObject *watched, QEvent *event)
{
    // The press is only observed, not consumed, so it still places the caret in the field.
    if (watched == m_field->viewport() && event->type() == QEvent::MouseButtonPress && m_state.emojiOpen())
        m_state.setEmojiOpen(false);
    return QWidget::eventFilter(watched, event);
}

void SavedNoteComposer::_sync()
{
    m_save->setEnabled(m_state.canSave());
    m_save->setVisible(!m_state.saving());
    m_busy->setVisible(m_state.saving());
}

}  // namespace quelto
