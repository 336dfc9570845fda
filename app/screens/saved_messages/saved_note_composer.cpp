#include "screens/saved_messages/saved_note_composer.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "screens/auth/sign_in_widgets.h"
#include "screens/conversation/chat_composer.h"
#include "screens/saved_messages/saved_messages_screen_state.h"
#include "theme/velmora_palette.h"

namespace quelto {

SavedNoteComposer::SavedNoteComposer(SavedMessagesScreenState &state, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_field(new ComposerTextEdit(kNoteLines, ComposerTextEdit::EnterKey::breaksLine, this)),
      m_save(new QToolButton(this)),
      m_busy(new BusyIndicator(24, this))
{
    setObjectName(QStringLiteral("saved-note-composer"));
    m_field->setObjectName(QStringLiteral("saved-note-field"));
    m_field->setPlaceholderText(QStringLiteral("Заметка"));
    m_save->setObjectName(QStringLiteral("saved-note-save"));
    m_save->setText(QStringLiteral("Сохранить"));
    m_save->setToolTip(QStringLiteral("Сохранить"));
    m_save->setCursor(Qt::PointingHandCursor);
    m_save->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 8px; "
                                         "padding: 6px 12px; } QToolButton:disabled { color: %3; background: transparent; }")
                              .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface),
                                   VelmoraPalette::css(VelmoraPalette::kSurface),
                                   VelmoraPalette::css(VelmoraPalette::kSecondaryText)));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(m_field, 1);
    row->addWidget(m_save, 0, Qt::AlignBottom);
    row->addWidget(m_busy, 0, Qt::AlignBottom);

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
        [[maybe_unused]] auto saving = m_state._saveNote();
    });
    connect(&m_state, &SavedMessagesScreenState::changed, this, &SavedNoteComposer::_sync);
    m_field->setPlainText(m_state.noteController().text());
    _sync();
}

void SavedNoteComposer::_sync()
{
    m_save->setEnabled(m_state.canSave());
    m_save->setVisible(!m_state.saving());
    m_busy->setVisible(m_state.saving());
}

}  // namespace quelto
