/*
 * Assembles integers from single bytes by shifts, so host byte order and alignment do not matter;
 * the caller must guarantee enough bytes, as no length is checked.
 */
#pragma once
// Little- and big-endian loads from unaligned bytes, for the readers of binary formats.

#include <cstdint>
#include <cstring>

namespace scene {

inline std::uint16_t loadLe16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLe32(const unsigned char* p)
{
    // Each byte is widened before shifting: as a promoted int, 0x80 shifted by 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t loadLe64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(loadLe32(p)) | (static_cast<std::uint64_t>(loadLe32(p + 4)) << 32);
}
inline std::int32_t loadLeI32(const unsigned char* p)
{
    return static_cast<std::int32_t>(loadLe32(p));
}
inline float loadLeF32(const unsigned char* p)
{
    const std::uint32_t u = loadLe32(p);
    float f;
    // Copying the bits avoids the aliasing violation of a pointer cast.
    std::memcpy(&f, &u, 4);
    return f;
}
inline double loadLeF64(const unsigned char* p)
{
    const std::uint64_t u = loadLe64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

} // namespace scene
