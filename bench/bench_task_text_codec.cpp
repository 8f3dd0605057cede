// Scrambling a large task text against a plain copy of the same bytes.
#include <task_text_codec.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Whole records are appended until the text holds at least the requested bytes, so it can
// overshoot by up to one record: 67 characters plus the digits of the id. The 128 spare bytes
// reserved cover that overshoot, so the string does not reallocate while it grows.
std::string makeTaskText(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 128);
    int i = 0;
    while (text.size() < bytes)
        text += "    {\"id\": " + std::to_string(i++) + ", \"path\": \"/data/flight/TS_0001.JPG\", \"x\": 114.123456},\n";
    return text;
}

void BM_Encode(benchmark::State& state)
{
    const std::string text = makeTaskText(64u << 20);
    // Sized for the largest possible output before the loop, so allocation and zero filling stay
    // out of the timing.
    std::string out(TaskTextCodec::maxOutputSize(text.size()), '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(TaskTextCodec::transformInto(text.data(), text.size(), TaskTextCodec::Encode, out.data()));
    // Counts input bytes, as the copy does, which makes the two rates comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MemcpyPeer(benchmark::State& state)
{
    const std::string text = makeTaskText(64u << 20);
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
