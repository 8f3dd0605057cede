// The library's information functions and its two-call text protocol, with the hooks that
// bend the protocol.
#include "corva_test_support.h"

#include "machine_info.h"
#include "result_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

using corva_test::fetchText;
using corva_test::ScopedEnv;
using nlohmann::json;

namespace {

// Reads the library's texts, mostly through fetchText, which hands back the codes of the size
// query and the fill, the announced length and the bytes; two tests call the functions directly to
// control the buffer. Hooks are environment variables set through ScopedEnv, so a normal answer
// needed for comparison is fetched before the hook is set. The machine tests check the JSON
// against this computer and the parsers against made-up /proc text.
corva_test::TextAnswer systemInfo()
{
    return fetchText([](char* b, uint32_t c, int* l) { return vorn_get_system_info(b, c, l); });
}

TEST(TextProtocol, SizeQueryAnnouncesTextAndNulAndFillDeliversBoth)
{
    int length = -1;
    ASSERT_EQ(vorn_get_gpu_info(nullptr, 0, &length), 11037);
    // Filled with 0x7F so that a NUL in the last place can only have come from the fill call.
    std::vector<char> buf(static_cast<std::size_t>(length), '\x7f');
    int filled = -1;
    ASSERT_EQ(vorn_get_gpu_info(buf.data(), static_cast<uint32_t>(buf.size()), &filled), 11000);
    EXPECT_EQ(buf.back(), '\0');
    // The size query counts the NUL and the fill does not: a text of 10 bytes is announced as 11
    // and filled as 10.
    EXPECT_EQ(filled, length - 1);
    EXPECT_TRUE(json::parse(std::string(buf.data()), nullptr, false).is_object());
}

TEST(TextProtocol, ShortBufferIsRefusedWithoutWritingPastIt)
{
    int length = -1;
    ASSERT_EQ(vorn_get_system_info(nullptr, 0, &length), 11037);
    std::vector<char> buf(static_cast<std::size_t>(length) + 8, '#');
    int filled = -1;
    // length - 2 is one byte too small even for the text without its NUL: with 11 announced, the
    // text has 10 bytes and the call offers 9.
    EXPECT_EQ(vorn_get_system_info(buf.data(), static_cast<uint32_t>(length - 2), &filled), 11008);
    // The whole buffer must still be '#', so a refused call may not leave part of the text either.
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(buf.size(), '#'));
    EXPECT_EQ(vorn_get_system_info(buf.data(), 4, nullptr), 11002);
}

TEST(TextProtocol, NoNulHookDeliversTheTextAlone)
{
    const auto normal = systemInfo();
    ScopedEnv env("CORVA_TEXT_NO_NUL", "1");
    const auto a = systemInfo();
    ASSERT_EQ(a.fillCode, 11000);
    EXPECT_EQ(a.sizeLength, normal.sizeLength - 1);
    EXPECT_EQ(static_cast<int>(a.bytes.size()), a.sizeLength);
    EXPECT_NE(a.bytes.back(), '\0');
    EXPECT_TRUE(json::parse(a.bytes, nullptr, false).is_object());
}

TEST(TextProtocol, BadSizeHookAnnouncesOneByteLessSoTheNulDoesNotFit)
{
    const auto normal = systemInfo();
    ScopedEnv env("CORVA_BAD_SIZE", "1");
    const auto bad = systemInfo();
    // For a text of 10 bytes the query announces 10 instead of 11; the fill then delivers those 10
    // bytes and still reports success.
    EXPECT_EQ(bad.sizeLength, normal.sizeLength - 1);
    ASSERT_EQ(bad.fillCode, 11000);
    EXPECT_EQ(bad.bytes.size(), static_cast<std::size_t>(bad.sizeLength)); // the text, no NUL
    EXPECT_TRUE(json::parse(bad.bytes, nullptr, false).is_object());
}

TEST(TextProtocol, BadSizeWithoutNulLeavesTheTextOneByteShortAndTheFillFails)
{
    ScopedEnv noNul("CORVA_TEXT_NO_NUL", "1");
    ScopedEnv bad("CORVA_BAD_SIZE", "1");
    // Each hook takes one byte off: 11 becomes 10 without the NUL, then 9, which is less than the
    // 10 bytes of text.
    const auto a = systemInfo();
    EXPECT_EQ(a.sizeCode, 11037);
    EXPECT_EQ(a.fillCode, 11008);
    EXPECT_TRUE(a.bytes.empty());
}

TEST(MachineInfo, SystemInfoDescribesThisMachine)
{
    const auto a = systemInfo();
    ASSERT_EQ(a.fillCode, 11000);
    const json j = json::parse(a.bytes.substr(0, a.bytes.find('\0')));
    EXPECT_EQ(j["cpu"]["logical_cores"].get<long>(), sysconf(_SC_NPROCESSORS_CONF));
    std::ifstream meminfo("/proc/meminfo");
    std::stringstream s;
    s << meminfo.rdbuf();
    const auto mem = corva::parseMemInfo(s.str());
    // Integer division rounds the expected value down, so 2047 kB counts as 1 MB.
    EXPECT_EQ(j["memory"]["total_mb"].get<long long>(), mem.totalKb / 1024);
    EXPECT_GT(j["memory"]["total_mb"].get<long long>(), 0);
    EXPECT_FALSE(j["cpu"]["model"].get<std::string>().empty());
    EXPECT_EQ(j["gpu_count"], 0);
}

TEST(MachineInfo, GpuInfoReportsNoGpu)
{
    const auto a = fetchText([](char* b, uint32_t c, int* l) { return vorn_get_gpu_info(b, c, l); });
    const json j = json::parse(a.bytes.substr(0, a.bytes.find('\0')));
    EXPECT_EQ(j["gpu_count"], 0);
    EXPECT_TRUE(j["gpus"].empty());
}

TEST(MachineInfo, CpuInfoCountsProcessorsAndPhysicalCores)
{
    const std::string text = "processor\t: 0\nmodel name\t: Test CPU 9000\ncpu MHz\t\t: 2400.5\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                             "processor\t: 1\nmodel name\t: Test CPU 9000\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                             "processor\t: 2\nmodel name\t: Test CPU 9000\nphysical id\t: 0\ncore id\t\t: 1\n";
    // Processors 0 and 1 share core 0 and processor 2 has core 1, giving three logical and two
    // physical cores. Only the first block has a clock line, and its value must be kept.
    const auto cpu = corva::parseCpuInfo(text);
    EXPECT_EQ(cpu.model, "Test CPU 9000");
    EXPECT_EQ(cpu.logicalCores, 3);
    EXPECT_EQ(cpu.physicalCores, 2);
    EXPECT_DOUBLE_EQ(cpu.mhz, 2400.5);
    EXPECT_EQ(corva::parseMemInfo("MemTotal:  16384 kB\nMemAvailable: 8192 kB\n").availableKb, 8192);
}

TEST(Identity, VersionBuildAndErrorNames)
{
    EXPECT_EQ(vorn_api_version(), 1);
    EXPECT_STREQ(vorn_build_info(), "5b1966a");
    // Values such as -1, 0 and 12345 must get a name too, so a caller can print these without
    // testing for null.
    for (int code : {11000, 11001, 11002, 11003, 11004, 11005, 11006, 11007, 11008, 11037, -1, 0, 12345})
        EXPECT_NE(vorn_error_name(code), nullptr) << code;
    EXPECT_STREQ(vorn_error_name(11000), "ok");
    EXPECT_STREQ(vorn_error_name(11001), "stopped");
}

TEST(LastResult, IsAJsonObjectBeforeAnyRun)
{
    const auto a = fetchText([](char* b, uint32_t c, int* l) { return vorn_get_last_result(b, c, l); });
    ASSERT_EQ(a.fillCode, 11000);
    EXPECT_TRUE(json::parse(a.bytes.substr(0, a.bytes.find('\0')), nullptr, false).is_object());
}

} // namespace
