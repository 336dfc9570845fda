// Where the encryption glue of the connection service plugs in: the bundle publication at sign-in,
// the encrypted send of outbox entries, the decryption of private messages, the republication after
// a pre-key message, the protected call signals and the key-bundle answers.
//
// No Signal session service is wired in yet, so encryption is never ready here: the bundle is not
// published, encrypted sends fail (the entry stays in the outbox as "failed" and the next flush
// tries again), encrypted messages arrive with the decryption-failure text and protected call
// signals are refused. Nothing is ever sent in the clear to a peer with encryption active.
#include "services/socket_service.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/socket_local_store.h"

namespace quelto {

QCoro::Task<bool> SocketService::_prepareE2ee(QString user)
{
    Q_UNUSED(user);
    QUELTO_LOG(QStringLiteral("🔒 E2EE не удалось подготовить: E2EE server unavailable"));
    _notifyHandlers(FrameEnvelope::localEvent(
        QStringLiteral("e2ee_status"),
        QVariantMap{{QStringLiteral("ready"), false}, {QStringLiteral("reason"), QStringLiteral("Не удалось подготовить E2EE")}}));
    co_return false;
}

QCoro::Task<void> SocketService::_sendE2eeMessage(QVariantMap message)
{
    const QString me = currentUserName().trimmed();
    const QString id = trimmed(message.value(MessageKey::id));
    const QString to = trimmed(message.value(MessageKey::to));
    if (me.isEmpty() || id.isEmpty() || to.isEmpty())
        co_return;
    if (_sendingE2eeIds.contains(id))
        co_return;  // the same message is already on its way
    // Without a session service the message cannot be sealed; it is never sent in the clear.
    m_localStore.setOutboxStatus(me, id, DeliveryStatus::failed);
    message.insert(MessageKey::status, DeliveryStatus::failed);
    message.insert(QStringLiteral("reason"), QStringLiteral("Контакт ещё не готов к защищённой переписке"));
    _notifyHandlers(FrameEnvelope::localEvent(QStringLiteral("outbox_failed"), message));
    QUELTO_LOG(QStringLiteral("🔒 E2EE: сообщение не отправлено"));
}

QCoro::Task<QVariantMap> SocketService::_decryptPrivateMessage(QString user, QString sender, QVariantMap data)
{
    Q_UNUSED(user);
    Q_UNUSED(sender);
    Q_UNUSED(data);
    throw StateError(QStringLiteral("Signal session service unavailable"));
    co_return QVariantMap{};
}

void SocketService::_republishAfterPreKeyMessage()
{
    (void)_prepareE2ee(currentUserName());
}

QCoro::Task<bool> SocketService::_unwrapProtectedCallSignal(FrameEnvelope &frame)
{
    Q_UNUSED(frame);
    // Encryption is never ready with any sender here.
    QUELTO_LOG(QStringLiteral("🔒 E2EE CALL: защищённый сигнал отклонён"));
    co_return false;
}

bool SocketService::_onPrekeyBundle(FrameEnvelope &)
{
    return false;
}

bool SocketService::_onBundlePublished(FrameEnvelope &)
{
    return false;
}

}  // namespace quelto
