#include "services/calls/turn_credential_service.h"

#include "base/values.h"

namespace quelto {

std::optional<TurnCredentialService::TurnEntry> &TurnCredentialService::_turn()
{
    static std::optional<TurnEntry> entry;
    return entry;
}

QStringList TurnCredentialService::stunUrls()
{
    return {QStringLiteral("stun:stun.l.google.com:19302"), QStringLiteral("stun:stun1.l.google.com:19302")};
}

void TurnCredentialService::configure(const std::optional<QVariantMap> &turn)
{
    std::optional<TurnEntry> &kept = _turn();
    kept.reset();
    if (!turn)
        return;
    const QVariant urls = turn->value(QStringLiteral("urls"));
    const QString username = trimmed(turn->value(QStringLiteral("username")));
    const QString credential = trimmed(turn->value(QStringLiteral("credential")));
    const bool isList = urls.metaType().id() == QMetaType::QVariantList || urls.metaType().id() == QMetaType::QStringList;
    if (!isList || username.isEmpty() || credential.isEmpty())
        return;
    const QStringList texts = asTextList(urls);
    if (texts.isEmpty())
        return;
    kept = TurnEntry{texts, username, credential};
}

QList<QVariantMap> TurnCredentialService::iceServers()
{
    QList<QVariantMap> servers{QVariantMap{{QStringLiteral("urls"), stunUrls()}}};
    if (const std::optional<TurnEntry> &kept = _turn()) {
        servers.append(QVariantMap{{QStringLiteral("urls"), kept->urls},
                                   {QStringLiteral("username"), kept->username},
                                   {QStringLiteral("credential"), kept->credential}});
    }
    return servers;
}

std::optional<TurnCredentialService::TurnEntry> TurnCredentialService::turn()
{
    return _turn();
}

}  // namespace quelto
