/*
 * Writes a 375-byte header and then 1,000 blocks of 100,000 records of 26 bytes, about 2.6 GB,
 * through one reused buffer. Numbers are copied in the machine's own byte order, which has to be
 * little-endian for LAS.
 */
#pragma once
// The 100,000,000-point LAS 1.4 file (format 2) the benchmarks read, generated once per build
// tree: points on a 100,000-wide grid at 1 mm scale with a height ramp and a colour per column.

#include "bench_support.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr std::uint64_t kLasFilePoints = 100'000'000;

inline std::string hundredMillionPointLas()
{
    return bench_support::generated("points_100m.las", [](std::FILE* f) {
        unsigned char h[375] = {};
        std::memcpy(h, "LASF", 4);
        h[24] = 1;
        h[25] = 4;
        const std::uint32_t offset = 375;
        std::memcpy(h + 96, &offset, 4);
        h[104] = 2;
        const std::uint16_t rec = 26;
        std::memcpy(h + 105, &rec, 2);
        const double scale = 0.001, off = 0;
        for (int i = 0; i < 3; ++i) {
            std::memcpy(h + 131 + 8 * i, &scale, 8);
            std::memcpy(h + 155 + 8 * i, &off, 8);
        }
        std::memcpy(h + 247, &kLasFilePoints, 8);
        std::fwrite(h, 1, sizeof h, f);
        std::vector<unsigned char> block(26 * 100000);
        // The point count is a multiple of 100,000, so the last block is full too, and each block
        // is one row of the grid.
        for (std::uint64_t i = 0; i < kLasFilePoints; i += 100000) {
            for (int k = 0; k < 100000; ++k) {
                unsigned char* r = block.data() + 26 * k;
                // Point 200,007 gets x = 7, y = 2 and z = (49 + 6) % 5000 = 55, which the 0.001
                // scale turns into 0.055.
                const std::int32_t x = static_cast<std::int32_t>((i + k) % 100000), y = static_cast<std::int32_t>((i + k) / 100000),
                                   z = static_cast<std::int32_t>((x * 7 + y * 3) % 5000);
                std::memcpy(r, &x, 4);
                std::memcpy(r + 4, &y, 4);
                std::memcpy(r + 8, &z, 4);
                const std::uint16_t c[3] = {static_cast<std::uint16_t>(x % 256), 128, 64};
                std::memcpy(r + 20, c, 6);
            }
            std::fwrite(block.data(), 1, block.size(), f);
        }
    });
}
