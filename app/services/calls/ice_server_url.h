#pragma once

#include <QString>

#include <optional>

namespace quelto {

// One STUN or TURN address as the messaging server names it, checked before any connection may
// be sent there: the ICE agent sends requests to whatever it is given, so an address the server
// chose must not reach a multicast group, the whole network, or a service on this machine.
struct IceServerUrl {
    // The form handed to the peer connection, or none when refused.
    std::optional<QString> url;
    // Why it was refused; empty when kept.
    QString refusal;
};

// "stun:" / "turn:" / "turns:" host [":" port] ["?transport=udp|tcp"]. Refused: other schemes
// (also "stuns:", which the ICE agent would send in the clear), a host that is an unspecified,
// multicast, broadcast or link-local address, a port other than the ones STUN and TURN servers
// listen on, any other query, and "turns:" over UDP (the agent has no DTLS for TURN and would send
// it unprotected); a kept "turns:" is given "?transport=tcp" so it only ever goes over TLS. An
// address on this machine (loopback, "localhost") is kept only when the messaging server is on
// this machine too (`serverIsLocal`), and then on any port: that is a developer's own set-up.
IceServerUrl checkIceServerUrl(const QString &text, bool serverIsLocal);

// Whether `host` (a name or an address, IPv6 with or without brackets) is this machine.
bool isLocalHostName(const QString &host);

}  // namespace quelto
