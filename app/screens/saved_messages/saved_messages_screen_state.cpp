/*
 * Holds the note being typed, the emoji flag and the actions on saved items, and reports through
 * `changed` when the screen should look again. Saving and removing are coroutines: they wait for
 * the store or a dialog, during which this object may be destroyed, so each checks a `QPointer`
 * before using members again. Items are not cached here but read from the store on each call.
 */
#include "screens/saved_messages/saved_messages_screen_state.h"

#include "base/debug_log.h"
#include "base/values.h"
#include "services/saved/saved_messages_service.h"
#include "ui/requests.h"
#include "ui/screen_host.h"
#include "ui/snack_bar.h"

#include <QPointer>

#include <exception>

namespace quelto {

SavedMessagesScreenState::SavedMessagesScreenState(QString owner, SavedMessagesService &saved, ScreenHost &host,
                                                   QObject *parent)
    : QObject(parent), m_owner(std::move(owner)), m_saved(saved), m_host(host)
{
    // Typing redraws the screen so that the save button follows the text.
    connect(&_noteController, &TextFieldController::textChanged, this, &SavedMessagesScreenState::changed);
    connect(&saved, &SavedMessagesService::changesChanged, this, &SavedMessagesScreenState::changed);
}

bool SavedMessagesScreenState::_shown() const
{
    return m_host.isShown();
}

void SavedMessagesScreenState::setEmojiOpen(bool open)
{
    // Setting the same value emits nothing, so listeners run only on a real switch.
    if (open == _emojiOpen)
        return;
    _emojiOpen = open;
    Q_EMIT changed();
}

bool SavedMessagesScreenState::canSave() const
{
    // The same two conditions are checked again in `saveNote`, which can therefore be called
    // without asking here first.
    return !_saving && !_noteController.text().trimmed().isEmpty();
}

QList<QVariantMap> SavedMessagesScreenState::items() const
{
    return m_saved.items(m_owner);
}

QString SavedMessagesScreenState::headerOf(const QVariantMap &item)
{
    const QString origin = asText(item.value(QStringLiteral("origin")));
    return origin.isEmpty() ? QStringLiteral("Заметка") : QStringLiteral("Из чата: ") + origin;
}

QCoro::Task<void> SavedMessagesScreenState::saveNote()
{
    // Kept for the comparison after the wait. If "milk" is being saved and the field has become
    // "milk, eggs", the texts differ and the field is left alone.
    const QString text = _noteController.text().trimmed();
    if (text.isEmpty() || _saving)
        co_return;
    // Set before the first suspension, so a second call during the save returns at once instead of
    // storing the note twice.
    _saving = true;
    Q_EMIT changed();
    QPointer<SavedMessagesScreenState> self(this);
    bool failed = false;
    try {
        QVariantMap note;
        note.insert(QStringLiteral("text"), text);
        note.insert(QStringLiteral("messageType"), QStringLiteral("text"));
        co_await m_saved.save(m_owner, std::move(note));
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка сохранения заметки: ") + QString::fromUtf8(error.what()));
        // Just a local flag is set here, because the host is reached through a member and `self`
        // has not been checked yet.
        failed = true;
    }
    if (!self || !_shown())
        co_return;
    // What was typed while the note was being saved stays in the field.
    if (!failed && _noteController.text().trimmed() == text)
        _noteController.clear();
    if (failed)
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось сохранить заметку"), kNoticeMs));
    _saving = false;
    Q_EMIT changed();
}

// Takes the item by value, since a reference could dangle while the dialog is open. The list is
// not touched here; the screen reads it again when the store emits `changesChanged`.
QCoro::Task<void> SavedMessagesScreenState::remove(QVariantMap item)
{
    QPointer<SavedMessagesScreenState> self(this);
    ConfirmRequest question;
    question.title = QStringLiteral("Убрать из сохранённого?");
    question.text = QStringLiteral("Исходное сообщение в чате останется.");
    question.cancelLabel = QStringLiteral("Отмена");
    question.confirmLabel = QStringLiteral("Убрать");
    question.destructive = true;
    const bool yes = co_await m_host.confirm(std::move(question));
    if (!self || !yes)
        co_return;
    try {
        co_await m_saved.remove(m_owner, asText(item.value(QStringLiteral("id"))));
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка удаления из сохранённого: ") + QString::fromUtf8(error.what()));
        // The second wait may have outlived the screen as well, so the earlier check no longer
        // counts.
        if (self && _shown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось убрать запись"), kNoticeMs));
    }
}

void SavedMessagesScreenState::copyText(const QVariantMap &item)
{
    // Takes only the item's own text, without the header line shown on the card.
    m_host.setClipboardText(asText(item.value(QStringLiteral("text"))));
}

}  // namespace quelto
