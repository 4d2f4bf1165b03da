/*
 * Computes CRC-32 with lookup tables built at compile time. update takes eight bytes per step,
 * then finishes the remainder singly, and keeps the raw state between calls, so data may arrive in
 * pieces of any size.
 */
#include "library/import/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace kippet {

namespace {

// Eight tables for slicing by eight bytes at a time.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        // tables[t][i] is the effect of byte i followed by t zero bytes, derived from the entry
        // for t - 1.
        for (std::size_t t = 1; t < 8; ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    }
    return tables;
}

constexpr Tables tables = makeTables();

} // namespace

void Crc32::update(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::uint32_t crc = m_state;
    while (size >= 8) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        // The table lookups expect the first byte in the lowest bits.
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        low ^= crc;
        // The first byte has seven more after it in this step, hence table 7; the last has none,
        // hence table 0.
        crc = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^ tables[5][(low >> 16) & 0xFFu]
            ^ tables[4][low >> 24] ^ tables[3][high & 0xFFu] ^ tables[2][(high >> 8) & 0xFFu]
            ^ tables[1][(high >> 16) & 0xFFu] ^ tables[0][high >> 24];
        bytes += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = tables[0][(crc ^ *bytes++) & 0xFFu] ^ (crc >> 8);
    m_state = crc;
}

} // namespace kippet
