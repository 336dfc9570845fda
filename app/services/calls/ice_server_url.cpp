/*
 * Checks the text of a STUN or TURN server address and returns either a normalised URL or a reason
 * for refusing it. checkIceServerUrl cuts the text into scheme, host, port and query, tests the
 * parts and stops at the first broken rule. The result is put together from the checked parts, not
 * copied from the input. Hosts on this computer pass only when the caller says that the server is
 * local too. No name is resolved here, so the address tests apply to literal addresses only.
 */
#include "services/calls/ice_server_url.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <algorithm>

namespace quelto {
namespace {

constexpr int kStunPort = 3478;
constexpr int kStunTlsPort = 5349;
// Besides their own two ports, TURN servers listen on the web's ports to pass firewalls.
constexpr int kServerPorts[] = {kStunPort, kStunTlsPort, 80, 443};
constexpr qsizetype kMaxUrlLength = 512;

IceServerUrl refused(const QString &why)
{
    return IceServerUrl{std::nullopt, why};
}

std::optional<QHostAddress> addressOf(const QString &host)
{
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address;
}

// Expects lower case, as capitals fail the character test; checkIceServerUrl lowers the host
// first. The limit of 253 is the longest name DNS allows in text form.
bool isHostName(const QString &host)
{
    // Letters, digits, hyphens and dots: a name the resolver may be asked, nothing else.
    if (host.isEmpty() || host.size() > 253 || host.startsWith(QLatin1Char('.')) || host.startsWith(QLatin1Char('-')))
        return false;
    // Compares with ASCII ranges because QChar::isLetter() would also accept letters of other
    // alphabets. An international name therefore has to come in its "xn--" form.
    const bool letters = std::all_of(host.cbegin(), host.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               c == QLatin1Char('-') || c == QLatin1Char('.');
    });
    if (!letters)
        return false;
    // The resolver reads numbers as addresses ("2130706433", "0x7f.1"): a name ends in a label with
    // a letter, and no label is a hexadecimal number.
    const QStringList labels = host.split(QLatin1Char('.'));
    // The empty label catches doubled dots as in "a..b" and also a dot at the end, as in
    // "example.com.".
    if (std::any_of(labels.cbegin(), labels.cend(), [](const QString &label) {
            return label.isEmpty() || label.startsWith(QLatin1String("0x"));
        }))
        return false;
    const QString &last = labels.last();
    return std::any_of(last.cbegin(), last.cend(), [](QChar c) { return c.isLetter(); });
}

}  // namespace

bool isLocalHostName(const QString &host)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const auto address = addressOf(name);
    return address && address->isLoopback();
}

IceServerUrl checkIceServerUrl(const QString &text, bool serverIsLocal)
{
    const QString url = text.trimmed();
    if (url.isEmpty() || url.size() > kMaxUrlLength)
        return refused(QStringLiteral("пустой или слишком длинный адрес"));
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    // Without a colon the index is -1, and left(-1) would return the whole text, letting a bare
    // "stun" pass as a scheme. The clamp to 0 gives an empty scheme, which is refused.
    const QString scheme = url.left(std::max<qsizetype>(colon, 0)).toLower();
    const bool turn = scheme == QLatin1String("turn") || scheme == QLatin1String("turns");
    const bool secure = scheme == QLatin1String("turns");
    if (scheme != QLatin1String("stun") && !turn)
        return refused(QStringLiteral("схема не STUN/TURN"));

    QString rest = url.mid(colon + 1);
    QString query;
    // The query comes off before the host is read: "turn:host:3478?transport=udp" leaves
    // "host:3478" and "transport=udp".
    if (const qsizetype mark = rest.indexOf(QLatin1Char('?')); mark >= 0) {
        query = rest.mid(mark + 1);
        rest = rest.left(mark);
    }
    // These URIs have no "//", user part or path, so a text written like a web address is refused,
    // not reinterpreted.
    if (rest.startsWith(QLatin1String("//")) || rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('/')))
        return refused(QStringLiteral("адрес не в форме хост:порт"));

    // host [":" port], IPv6 in brackets.
    QString host;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refused(QStringLiteral("адрес не в форме хост:порт"));
        // For "[::1]:3478" the bracket closes at index 4, so the host is "::1", the remainder
        // ":3478" and the port text "3478".
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return refused(QStringLiteral("адрес не в форме хост:порт"));
        portText = after.mid(1);
        if (!addressOf(host) || !host.contains(QLatin1Char(':')))
            return refused(QStringLiteral("адрес не в форме хост:порт"));
        // A colon with nothing after it is an error, while "[::1]" without a colon takes the
        // default port.
        if (after.startsWith(QLatin1Char(':')) && portText.isEmpty())
            return refused(QStringLiteral("неверный порт"));
    } else {
        const qsizetype split = rest.lastIndexOf(QLatin1Char(':'));
        // Two or more colons outside brackets would leave it unclear where the address ends and
        // the port begins.
        if (split >= 0 && rest.indexOf(QLatin1Char(':')) != split)
            return refused(QStringLiteral("адрес IPv6 без скобок"));
        host = split >= 0 ? rest.left(split) : rest;
        if (split >= 0) {
            portText = rest.mid(split + 1);
            if (portText.isEmpty())
                return refused(QStringLiteral("неверный порт"));
        }
    }
    host = host.toLower();
    const std::optional<QHostAddress> address = addressOf(host);
    if (!address && !isHostName(host))
        return refused(QStringLiteral("неверное имя хоста"));
    // These tests see the unwrapped address. An IPv6-wrapped IPv4 address that gets past the range
    // tests still fails the last one, because its dotted form differs from the host as written.
    if (address) {
        if (*address == QHostAddress::AnyIPv4 || *address == QHostAddress::AnyIPv6)
            return refused(QStringLiteral("неуказанный адрес"));
        if (address->isMulticast())
            return refused(QStringLiteral("групповой адрес"));
        if (address->isBroadcast())
            return refused(QStringLiteral("широковещательный адрес"));
        if (address->isLinkLocal())
            return refused(QStringLiteral("локальный адрес канала"));
        // The dotted forms the resolver also reads ("127.1", "0x7f.1") are no addresses of ours.
        if (address->protocol() == QAbstractSocket::IPv4Protocol && address->toString() != host)
            return refused(QStringLiteral("необычная запись адреса"));
    }
    // A local host is also exempt from the port list below, so with a local server
    // "turn:localhost:4000" is accepted.
    const bool local = isLocalHostName(host);
    if (local && !serverIsLocal)
        return refused(QStringLiteral("адрес этого компьютера"));

    // The default serves only the checks; a port that was not written is not added to the result.
    int port = secure ? kStunTlsPort : kStunPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const bool digits = std::all_of(portText.cbegin(), portText.cend(), [](QChar c) { return c.isDigit(); });
        // Five digits are enough for 65535 and cannot overflow an int. If the text is refused
        // here, ok stays false and the next test reports it.
        port = digits && portText.size() <= 5 ? portText.toInt(&ok) : 0;
        if (!ok || port < 1 || port > 65535)
            return refused(QStringLiteral("неверный порт"));
    }
    if (!local && std::find(std::begin(kServerPorts), std::end(kServerPorts), port) == std::end(kServerPorts))
        return refused(QStringLiteral("порт не STUN/TURN"));

    QString transport;
    // A lone "?" leaves an empty query and is treated as no query at all.
    if (!query.isEmpty()) {
        const QString value = query.toLower();
        if (!turn || !value.startsWith(QLatin1String("transport=")))
            return refused(QStringLiteral("неизвестный параметр"));
        // Skips the 10 characters of "transport=". All that follows is the value, so
        // "transport=udp&x=1" is refused as an unknown transport.
        transport = value.mid(10);
        if (transport != QLatin1String("udp") && transport != QLatin1String("tcp"))
            return refused(QStringLiteral("неизвестный транспорт"));
    }
    if (secure && transport == QLatin1String("udp"))
        return refused(QStringLiteral("TURNS поверх UDP не защищён"));
    // A "turns" URL leaves with TCP spelled out even when it had no query; a plain "turn" URL
    // without one stays without.
    if (secure)
        transport = QStringLiteral("tcp");

    // Puts back the brackets removed during parsing; without them the address would run into the
    // port.
    const QString hostPart = address && address->protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + host + QLatin1Char(']')
                                 : host;
    // For example, "TURNS:Turn.Example.com:0443" becomes
    // "turns:turn.example.com:443?transport=tcp": lower case, no leading zero in the port,
    // transport added.
    QString kept = scheme + QLatin1Char(':') + hostPart;
    if (!portText.isEmpty())
        kept += QLatin1Char(':') + QString::number(port);
    if (!transport.isEmpty())
        kept += QStringLiteral("?transport=") + transport;
    return IceServerUrl{kept, {}};
}

}  // namespace quelto
