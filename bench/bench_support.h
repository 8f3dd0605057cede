#pragma once
// Shared pieces of the reader benchmarks: a generated input kept in the temp folder between runs,
// the peer that only reads the file's bytes, and the process's peak memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace bench_support {

// The file at /tmp/tessaly-bench/<name>, made by `make` when it is not there yet.
inline std::string generated(const std::string& name, const std::function<void(std::FILE*)>& make)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-bench";
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    if (!std::filesystem::exists(path)) {
        const std::filesystem::path tmp = path.string() + ".part";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        make(f);
        std::fclose(f);
        std::filesystem::rename(tmp, path);
    }
    return path.string();
}

// Reads the whole file in 8 MiB blocks: the floor any reader of it stands on.
inline std::size_t readAllBytes(const std::string& path)
{
    static std::vector<char> buf(8u << 20);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::size_t total = 0;
    if (!f)
        return 0;
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0)
            break;
        total += n;
        benchmark::DoNotOptimize(buf.data());
    }
    std::fclose(f);
    return total;
}

inline double peakRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

} // namespace bench_support
