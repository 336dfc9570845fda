#pragma once

#include <QHash>
#include <QString>

namespace quelto {

// Where support transfers go: the receiving addresses and, per network, the start of a block
// explorer's address page. These are product configuration, fixed when the application is built
// (CMake cache strings, empty by default); an empty value means the network has no address and
// its copy, QR and explorer actions stay off. Never fill them in with a guess: a wrong address
// loses the sender's money.
struct SupportWallets {
    QString evmAddress;  // shared by every EVM-compatible network
    QString bitcoinAddress;
    QString solanaAddress;
    QString tronAddress;
    // Network id ("ethereum", "bitcoin", … see supportNetworkIds()) -> explorer prefix.
    QHash<QString, QString> explorerPrefixes;

    // The values the build was configured with.
    static SupportWallets builtIn();
};

}  // namespace quelto
