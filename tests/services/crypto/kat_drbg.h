#pragma once

// The deterministic random source of the NIST post-quantum known-answer files: AES-256 CTR_DRBG
// (SP 800-90A, no derivation function, no reseeding), seeded with the 48-byte "seed" of each entry.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quelto::testing {

class KatDrbg {
public:
    explicit KatDrbg(std::span<const std::uint8_t> seed48);
    // The next `size` bytes of one request (requests of 32 bytes each differ from one of 64).
    std::vector<std::uint8_t> bytes(std::size_t size);

private:
    void update(const std::uint8_t *provided);
    std::array<std::uint8_t, 16> nextBlock();
    std::array<std::uint8_t, 32> m_key{};
    std::array<std::uint8_t, 16> m_v{};
};

// One entry of a PQCkemKAT_*.rsp file.
struct KatEntry {
    int count = -1;
    std::vector<std::uint8_t> seed, pk, sk, ct, ss;
};

// Every entry of the file, empty when it cannot be read.
std::vector<KatEntry> readKatFile(const char *path);

}  // namespace quelto::testing
