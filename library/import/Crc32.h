#pragma once

// CRC-32 (the ZIP and PNG polynomial), computed incrementally.

#include <cstddef>
#include <cstdint>

namespace kippet {

class Crc32 {
public:
    void update(const void *data, std::size_t size);
    std::uint32_t value() const { return ~m_state; }

    static std::uint32_t of(const void *data, std::size_t size)
    {
        Crc32 crc;
        crc.update(data, size);
        return crc.value();
    }

private:
    std::uint32_t m_state = 0xFFFFFFFFu;
};

} // namespace kippet
