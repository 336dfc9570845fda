/*
 * Gathers the build's support addresses and explorer prefixes into one SupportWallets value, made
 * anew on each call. Surrounding white space is dropped throughout, so a blank setting counts as
 * empty.
 */
#include "config/support_config.h"

#include <utility>

#ifndef VELMORA_SUPPORT_EVM_ADDRESS
#error "the support addresses must be defined by the build"
#endif

namespace quelto {

SupportWallets SupportWallets::builtIn()
{
    SupportWallets wallets;
    wallets.evmAddress = QStringLiteral(VELMORA_SUPPORT_EVM_ADDRESS).trimmed();
    wallets.bitcoinAddress = QStringLiteral(VELMORA_SUPPORT_BITCOIN_ADDRESS).trimmed();
    wallets.solanaAddress = QStringLiteral(VELMORA_SUPPORT_SOLANA_ADDRESS).trimmed();
    wallets.tronAddress = QStringLiteral(VELMORA_SUPPORT_TRON_ADDRESS).trimmed();
    // The ids are the keys callers look prefixes up by, so renaming one here breaks its lookup.
    const std::pair<const char *, QString> prefixes[] = {
        {"ethereum", QStringLiteral(VELMORA_SUPPORT_EXPLORER_ETHEREUM)},
        {"bitcoin", QStringLiteral(VELMORA_SUPPORT_EXPLORER_BITCOIN)},
        {"solana", QStringLiteral(VELMORA_SUPPORT_EXPLORER_SOLANA)},
        {"tron", QStringLiteral(VELMORA_SUPPORT_EXPLORER_TRON)},
        {"linea", QStringLiteral(VELMORA_SUPPORT_EXPLORER_LINEA)},
        {"arbitrum", QStringLiteral(VELMORA_SUPPORT_EXPLORER_ARBITRUM)},
        {"arc", QStringLiteral(VELMORA_SUPPORT_EXPLORER_ARC)},
        {"bnb", QStringLiteral(VELMORA_SUPPORT_EXPLORER_BNB)},
        {"base", QStringLiteral(VELMORA_SUPPORT_EXPLORER_BASE)},
        {"monad", QStringLiteral(VELMORA_SUPPORT_EXPLORER_MONAD)},
        {"polygon", QStringLiteral(VELMORA_SUPPORT_EXPLORER_POLYGON)},
        {"optimism", QStringLiteral(VELMORA_SUPPORT_EXPLORER_OPTIMISM)},
    };
    // Blank prefixes get no entry at all, so a key in the hash means a usable, non-empty prefix.
    // The address fields differ: they are set even when empty.
    for (const auto &[id, prefix] : prefixes)
        if (!prefix.trimmed().isEmpty())
            wallets.explorerPrefixes.insert(QString::fromLatin1(id), prefix.trimmed());
    return wallets;
}

}  // namespace quelto
