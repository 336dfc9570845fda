#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quelto {

// The TURN server that the messaging server names at every sign-in, and the ICE server list of a
// new peer connection. Kept in memory only; never stored, never logged.
class TurnCredentialService {
public:
    struct TurnEntry {
        QStringList urls;
        QString username;
        QString credential;
    };

    // The public STUN servers every peer connection uses.
    static QStringList stunUrls();

    // Takes the "turn" object of a sign-in reply, or none, and the address of the messaging server
    // that sent it. Keeps it when "urls" holds at least one address that passes checkIceServerUrl()
    // and "username" and "credential" are non-empty after trimming (the urls that pass, in order,
    // the two trimmed); every refused address is logged. Forgets any kept TURN server in every
    // other case. Never throws.
    static void configure(const std::optional<QVariantMap> &turn, const QString &serverUrl = {});

    // A new list each time: {"urls": the STUN servers}, then a copy of the TURN entry
    // {"urls", "username", "credential"} when one is kept.
    static QList<QVariantMap> iceServers();

    // The kept TURN server, if any.
    static std::optional<TurnEntry> turn();

private:
    static std::optional<TurnEntry> &_turn();
};

}  // namespace quelto
