/*
 * Builds the ICE server list from fixed STUN addresses and at most one TURN entry. configure()
 * filters the server's addresses through checkIceServerUrl() and stores the result in the
 * process-wide slot behind _turn(), which iceServers() and turn() read as copies. A list taken
 * earlier therefore does not change when configure() runs again.
 */
#include "services/calls/turn_credential_service.h"

#include "base/debug_log.h"
#include "base/values.h"
#include "services/calls/ice_server_url.h"

#include <QUrl>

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

void TurnCredentialService::configure(const std::optional<QVariantMap> &turn, const QString &serverUrl)
{
    std::optional<TurnEntry> &kept = _turn();
    // Cleared first, so that each early return below leaves no TURN server from an earlier
    // sign-in.
    kept.reset();
    if (!turn)
        return;
    const QVariant urls = turn->value(QStringLiteral("urls"));
    const QString username = trimmed(turn->value(QStringLiteral("username")));
    const QString credential = trimmed(turn->value(QStringLiteral("credential")));
    // A single address given as plain text is not a list and leaves no TURN entry.
    const bool isList = urls.metaType().id() == QMetaType::QVariantList || urls.metaType().id() == QMetaType::QStringList;
    if (!isList || username.isEmpty() || credential.isEmpty())
        return;
    const bool serverIsLocal = isLocalHostName(QUrl(serverUrl.trimmed()).host());
    QStringList usable;
    const QStringList texts = asTextList(urls);
    // A peer connection tries every address it is given: a handful is what a TURN service names.
    constexpr qsizetype kMaxUrls = 8;
    if (texts.size() > kMaxUrls)
        QUELTO_LOG(QStringLiteral("⚠️ TURN: лишние адреса пропущены: ") + QString::number(texts.size() - kMaxUrls));
    // The cut comes before the check: of ten addresses the last two are skipped, and a refused one
    // among the first eight is not replaced by the ninth.
    for (const QString &text : texts.mid(0, kMaxUrls)) {
        const IceServerUrl checked = checkIceServerUrl(text, serverIsLocal);
        if (checked.url)
            usable.append(*checked.url);
        else
            QUELTO_LOG(QStringLiteral("⚠️ TURN: адрес отклонён (") + checked.refusal + QStringLiteral("): ") + text.left(120));
    }
    if (usable.isEmpty())
        return;
    kept = TurnEntry{usable, username, credential};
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
