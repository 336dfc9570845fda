// What the conversation list tells the user about the device store: a file found damaged or
// changed by another program (kept aside, nothing it held lost), and messages that could not be
// written (a full disk), which wait in memory and are written as soon as there is room.
#include "screens/chat_list/chat_list_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/storage_service.h"
#include "ui/screen_host.h"

#include <QSet>
#include <QTimer>

namespace quelto {
namespace {

// Long enough to be read: these say something the user may have to act on.
constexpr int kStorageNoticeMs = 12'000;

QString unsavedNotice(const QList<QVariantMap> &waiting, const QString &me, const QString &reason)
{
    QStringList peers;
    int received = 0;
    int sent = 0;
    for (const QVariantMap &record : waiting) {
        const QString from = record.value(MessageKey::from).toString().trimmed();
        const QString to = record.value(MessageKey::to).toString().trimmed();
        const QString peer = from == me ? to : from;
        (from == me ? sent : received) += 1;
        if (!peer.isEmpty() && !peers.contains(peer))
            peers.append(peer);
    }
    const bool diskFull = reason.contains(QLatin1String("No space"), Qt::CaseInsensitive) ||
                          reason.contains(QLatin1String("quota"), Qt::CaseInsensitive);
    const QString cause = diskFull ? QStringLiteral("на диске нет места")
                                   : QStringLiteral("не удалось записать на диск (%1)").arg(reason);
    return QStringLiteral("Сообщения не сохранены: %1. Ждут сохранения: получено %2, отправлено %3 (чаты: %4). "
                          "Они не потеряны и будут сохранены, когда место освободится.")
        .arg(cause)
        .arg(received)
        .arg(sent)
        .arg(peers.join(QStringLiteral(", ")));
}

}  // namespace

void ChatListScreenState::_showStorageNotice(const QString &text)
{
    if (_shown())
        m_host.showSnackBar(SnackBarRequest::error(text, kStorageNoticeMs));
}

void ChatListScreenState::_onEncryptionStatus(const QVariantMap &data)
{
    if (isTrue(data.value(QStringLiteral("ready")))) {
        m_toldEncryption = false;
        return;
    }
    const QString reason = data.value(QStringLiteral("reason")).toString().trimmed();
    if (m_toldEncryption || reason.isEmpty())
        return;
    m_toldEncryption = true;
    _showStorageNotice(reason);
}

void ChatListScreenState::_watchStorage()
{
    ConversationChanges &changes = ConversationChanges::instance();
    connect(&changes, &ConversationChanges::storageDamaged, this, [this](const QString &) {
        for (const QString &notice : StorageService::takeStorageNotices())
            _showStorageNotice(notice);
    });
    connect(&changes, &ConversationChanges::historyWriteFailed, this,
            [this](const QString &me, const QString &, const QStringList &ids, const QString &reason) {
                if (m_toldUnsaved || ids.isEmpty() || me != currentUser())
                    return;
                m_toldUnsaved = true;
                // Told at the end of the turn, when every write of the turn has failed or not.
                QTimer::singleShot(0, this, [this, me, reason] {
                    _showStorageNotice(unsavedNotice(StorageService::unsavedMessages(me), me, reason));
                });
            });
    connect(&changes, &ConversationChanges::unsavedMessagesWritten, this, [this] {
        if (!m_toldUnsaved)
            return;
        m_toldUnsaved = false;
        if (_shown())
            m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Место на диске появилось: ждавшие сообщения сохранены.")));
    });
    // Found while the store opened, before this screen was there.
    for (const QString &notice : StorageService::takeStorageNotices())
        _showStorageNotice(notice);
}

}  // namespace quelto
