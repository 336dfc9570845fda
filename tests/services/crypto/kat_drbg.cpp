/*
 * Reproduces the random bytes behind known-answer entries and reads those entries from their text
 * file. The generator's whole state is the key m_key and the counter block m_v: nextBlock advances
 * the counter and encrypts it, and update replaces both. Since each request ends with an update, a
 * caller must make the same requests, of the same sizes and in the same order, to get the same
 * bytes.
 */
#include "kat_drbg.h"

#include <openssl/evp.h>

#include <QFile>

#include <memory>
#include <stdexcept>

namespace quelto::testing {

KatDrbg::KatDrbg(std::span<const std::uint8_t> seed48)
{
    // Checked first because update reads 48 bytes through a bare pointer. Key and counter are
    // still all zero here, and the seed is mixed into the first three blocks made from them.
    if (seed48.size() != 48)
        throw std::invalid_argument("the DRBG seed is 48 bytes");
    update(seed48.data());
}

std::array<std::uint8_t, 16> KatDrbg::nextBlock()
{
    // A byte that wraps to zero carries into the one before it: a counter ending in 00 ff becomes
    // 01 00, while one ending in 00 05 stops at 06.
    for (int i = 15; i >= 0; --i)  // V + 1, big-endian
        if (++m_v[std::size_t(i)] != 0)
            break;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::array<std::uint8_t, 16> block{};
    int written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), block.data(), &written, m_v.data(), 16) != 1 || written != 16)
        throw std::runtime_error("AES-256 failed");
    return block;
}

void KatDrbg::update(const std::uint8_t *provided)
{
    std::array<std::uint8_t, 48> temp{};
    // Three 16-byte blocks fill the 48 bytes. They must all be made before the copies below, since
    // nextBlock still works with the old key and counter.
    for (int i = 0; i < 3; ++i) {
        const auto block = nextBlock();
        std::copy(block.begin(), block.end(), temp.begin() + 16 * i);
    }
    if (provided != nullptr)
        for (std::size_t i = 0; i < temp.size(); ++i)
            temp[i] ^= provided[i];
    std::copy(temp.begin(), temp.begin() + 32, m_key.begin());
    std::copy(temp.begin() + 32, temp.end(), m_v.begin());
}

std::vector<std::uint8_t> KatDrbg::bytes(std::size_t size)
{
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        const auto block = nextBlock();
        // The last block is cut to what is missing: a request for 20 bytes takes 16, then 4, and
        // the other 12 are dropped.
        out.insert(out.end(), block.begin(), block.begin() + std::min<std::size_t>(16, size - out.size()));
    }
    update(nullptr);
    return out;
}

std::vector<KatEntry> readKatFile(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    std::vector<KatEntry> entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype equals = line.indexOf(" = ");
        // Lines without " = " are skipped. That includes a field with an empty value, because
        // trimming removes the space after its equals sign.
        if (equals < 0)
            continue;
        const QByteArray name = line.left(equals);
        const QByteArray value = line.mid(equals + 3);
        // A "count" line opens a new entry, and the fields after it go to that entry until the
        // next "count". Fields before the first one are ignored.
        if (name == "count") {
            entries.push_back({});
            entries.back().count = value.toInt();
            continue;
        }
        if (entries.empty())
            continue;
        const QByteArray raw = QByteArray::fromHex(value);
        std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
        KatEntry &entry = entries.back();
        if (name == "seed")
            entry.seed = bytes;
        else if (name == "pk")
            entry.pk = bytes;
        else if (name == "sk")
            entry.sk = bytes;
        else if (name == "ct")
            entry.ct = bytes;
        else if (name == "ss")
            entry.ss = bytes;
    }
    return entries;
}

}  // namespace quelto::testing
