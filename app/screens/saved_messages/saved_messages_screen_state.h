#pragma once

#include "screens/auth/text_field_controller.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quelto {

class SavedMessagesService;
class ScreenHost;

// The saved-messages screen without its widgets: the owner's items, the note being written and
// its saving, copying an item's text and removing an item after asking. Everything stays on this
// device.
class SavedMessagesScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 4000;

    SavedMessagesScreenState(QString owner, SavedMessagesService &saved, ScreenHost &host, QObject *parent = nullptr);

    const QString &owner() const { return m_owner; }
    TextFieldController &noteController() { return _noteController; }
    bool saving() const { return _saving; }
    bool emojiOpen() const { return _emojiOpen; }
    void setEmojiOpen(bool open);
    // Whether the save button can be used: a note that is not blank, and no save running.
    bool canSave() const;
    // The owner's items, newest first.
    QList<QVariantMap> items() const;
    // A card's header: "Из чата: " and the origin, or "Заметка" for a note.
    static QString headerOf(const QVariantMap &item);

    QCoro::Task<void> saveNote();
    QCoro::Task<void> remove(QVariantMap item);
    // Puts the item's text on the clipboard, without a message.
    void copyText(const QVariantMap &item);

Q_SIGNALS:
    // Anything the widgets show changed (the items, the note, saving, the emoji panel).
    void changed();

private:
    bool _shown() const;

    QString m_owner;
    SavedMessagesService &m_saved;
    ScreenHost &m_host;
    TextFieldController _noteController;
    bool _saving = false;
    bool _emojiOpen = false;
};

}  // namespace quelto
