// The command line of vorn-engine: usage texts, unknown words, the information commands and
// the top-level failure line, all through the real program.
#include "engine/engine_process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace {

using engine_testing::keepInputOpen;
using engine_testing::osStatus;
using engine_testing::withEnv;
using engine_testing::runEngine;

// The engine runs here as a child process with chosen arguments, and its standard output and exit
// status are checked. Results from runEngine are used in two ways: plain text is compared as raw
// bytes, while JSON answers are read from the parsed events. Variables passed through withEnv make
// the library answer its text calls oddly, and osStatus turns the reported code into the status to
// expect. The last test goes through a shell instead, because its arguments hold bytes that are
// not UTF-8.
const char* const kThreeUsageLines = "usage: vorn-engine run <task.json> [--stop-on-eof]\n"
                                     "       vorn-engine pack <spec.json>\n"
                                     "       vorn-engine gpu-info | system-info | version\n";

struct UsageCase {
    const char* name;
    QStringList args;
    const char* output;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter;
// without it a failure would show the struct as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsageAndUnknown : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageAndUnknown, PrintsOnlyItsLineAndExitsWithOne)
{
    const UsageCase& c = GetParam();
    const auto r = runEngine(c.args);
    // A program that did not start leaves exitCode at -1 and the output empty, so stopping here
    // names the real cause.
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.toStdString(), std::string(c.output));
}

// Command words match whole and by case: "pac" and "versions" are as unknown as "Version". A known
// word without its path gets only its own usage line.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageAndUnknown,
    ::testing::Values(UsageCase{"NoCommandWord", {}, kThreeUsageLines},
                      UsageCase{"PackWithoutPath", {"pack"}, "usage: vorn-engine pack <spec.json>\n"},
                      UsageCase{"RunWithoutPath", {"run"}, "usage: vorn-engine run <task.json> [--stop-on-eof]\n"},
                      UsageCase{"OtherCase", {"Version"}, "unknown command: Version\n"},
                      UsageCase{"UpperCaseRun", {"RUN", "x.json"}, "unknown command: RUN\n"},
                      UsageCase{"PrefixOfAWord", {"pac", "spec.json"}, "unknown command: pac\n"},
                      UsageCase{"LongerWord", {"versions"}, "unknown command: versions\n"},
                      UsageCase{"NonAsciiWord", {QString::fromUtf8("打包")}, "unknown command: 打包\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(InformationCommands, VersionReportsTheBuildConstantsAndTheLibrary)
{
    // Words after `version` do not change the answer or the status.
    const auto r = runEngine({"version", "ignored", "words"});
    EXPECT_EQ(r.exitCode, 0);
    // A line that is no JSON object is counted in lines but not in events, so one of each means
    // the only line parsed.
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_EQ(r.events.size(), 1u);
    const auto& e = r.events[0];
    EXPECT_EQ(e.at("event"), "version");
    EXPECT_EQ(e.at("engine_version"), "1.0.0");
    EXPECT_EQ(e.at("engine_commit"), "5b1966a");
    EXPECT_TRUE(e.at("api_version").is_number_integer());
    EXPECT_TRUE(e.at("corva_commit").is_string());
    // The five keys are those read above, so an added key fails here.
    EXPECT_EQ(e.size(), 5u);
    // Compact, keys in byte order.
    EXPECT_EQ(r.lines[0].find(' '), std::string::npos);
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(r.lines[0].rfind("{\"api_version\":", 0), 0u);
}

class LibraryInfo : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryInfo, OneLineWithCodeNameAndTheLibraryJson)
{
    const auto r = runEngine({GetParam()});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    ASSERT_EQ(r.events.size(), 1u);
    const auto& e = r.events[0];
    // The command word doubles as the event name, so the parameter serves as argument and as
    // expected value.
    EXPECT_EQ(e.at("event"), GetParam());
    EXPECT_EQ(e.at("code"), 11000);
    EXPECT_TRUE(e.at("name").is_string());
    EXPECT_TRUE(e.at("data").is_object()) << r.lines[0];
}

TEST_P(LibraryInfo, TextWithoutItsNulStillParses)
{
    // runEngine first removes inherited hooks and then inserts these, so the variable reaches this
    // child alone.
    const auto r = runEngine({GetParam()}, withEnv({"CORVA_TEXT_NO_NUL=1"}));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.events[0].at("data").is_object()) << r.lines[0];
}

TEST_P(LibraryInfo, SizeAnswerOneByteShortReadsOnlyTheAnsweredBytes)
{
    // The buffer keeps the size of the first answer: the text fills it exactly (its NUL has
    // no room) and still parses; nothing is read or written beyond it.
    const auto r = runEngine({GetParam()}, withEnv({"CORVA_BAD_SIZE=1"}));
    EXPECT_FALSE(r.crashed) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_TRUE(r.events[0].at("data").is_object()) << r.lines[0];
}

TEST_P(LibraryInfo, FailedSecondCallGivesItsCodeAndTheTextAsAString)
{
    // Without its NUL and answered one byte short, the text no longer fits: the second call
    // fails, and its code decides the exit status.
    const auto r = runEngine({GetParam()}, withEnv({"CORVA_BAD_SIZE=1", "CORVA_TEXT_NO_NUL=1"}));
    EXPECT_FALSE(r.crashed) << r.err.toStdString();
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    const auto& e = r.events[0];
    const int code = e.at("code");
    // Were the code 11000, osStatus would give 0 and the next check would also accept a successful
    // run.
    EXPECT_NE(code, 11000);
    EXPECT_EQ(r.exitCode, osStatus(code));
    EXPECT_TRUE(e.at("data").is_string()) << r.lines[0];
    EXPECT_TRUE(e.at("name").is_string());
}

INSTANTIATE_TEST_SUITE_P(Commands, LibraryInfo, ::testing::Values("gpu-info", "system-info"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest does not allow the hyphen of "gpu-info" in a test name,
                             // so the first letter picks a plain one.
                             return std::string(info.param[0] == 'g' ? "GpuInfo" : "SystemInfo");
                         });

TEST(TopLevelHandler, AnExceptionInACommandIsOneErrorLineAndStatus11036)
{
    // A "task" that is not a string is an unexpected failure of the pack command.
    QTemporaryDir dir;
    const QString spec = dir.path() + "/task.json";
    ASSERT_TRUE(testing_support::writeFile(spec, R"({"working_dir":"/nonexistent","task":5})"));
    const auto r = runEngine({"pack", spec});
    // 11036 is 43 * 256 + 28, so the expected status is 28.
    EXPECT_EQ(r.exitCode, osStatus(11036));
    ASSERT_EQ(r.events.size(), 1u) << r.out.toStdString();
    EXPECT_EQ(r.events[0].at("event"), "error");
    EXPECT_EQ(r.events[0].at("text").get<std::string>().rfind("engine shell exception: ", 0), 0u);
    // Only `event` and `text`: this line has no `code` or `name`, unlike a failed pack stage.
    EXPECT_EQ(r.events[0].size(), 2u);
}

// QProcess hands arguments over as UTF-8; a byte that is not UTF-8 needs a shell.
struct RawRun {
    // Stays -1 when the pipe cannot be opened or the shell ends by a signal, which no real exit
    // status (0 to 255) can equal.
    int status = -1;
    // Unlike EngineResult, these lines keep their LF, and events gets one entry per line even
    // where parsing fails.
    std::vector<std::string> lines;
    std::vector<nlohmann::json> events;
};

// The text goes into the shell command as it is, so callers put their own single quotes around
// each argument. Standard input is at its end from the start.
RawRun runWithRawArguments(const std::string& arguments)
{
    RawRun r;
    const std::string command = "'" + testing_support::enginePath().toStdString() + "' " + arguments + " </dev/null 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char line[4096];
    // fgets returns at most 4095 bytes at a time, so a line is one entry only while it fits the
    // buffer.
    while (std::fgets(line, sizeof line, pipe)) {
        r.lines.push_back(line);
        r.events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    // pclose waits for the child and returns a wait status, from which the exit status may be
    // taken only after a normal exit.
    const int wait = ::pclose(pipe);
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return r;
}

TEST(Arguments, AFileNamedInLatin1OpensAndIsReportedInUtf8)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // The literal is split because `c` is a hex digit and would otherwise be read as part of the
    // escape \xE2.
    const std::string latin1Name = folder + "/t\xE2" "che.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the engine opens it.
    std::ofstream(latin1Name, std::ios::binary) << R"({"function":"t\u00e2che","task":"none"})";

    const RawRun found = runWithRawArguments("run '" + latin1Name + "'");
    ASSERT_FALSE(found.events.empty());
    EXPECT_EQ(found.events.front().value("event", ""), "start");
    EXPECT_EQ(found.events.front().value("function", ""), "t\u00e2che");
    EXPECT_EQ(found.events.back().value("event", ""), "finish");
    std::remove(latin1Name.c_str()); // a name Qt cannot spell, so QTemporaryDir cannot remove it

    // This file is never created; the byte E9 in the argument must come back as a UTF-8 é in the
    // error text.
    const RawRun missing = runWithRawArguments("run '" + folder + "/caf\xE9.json'");
    EXPECT_EQ(missing.status, osStatus(11036));
    ASSERT_EQ(missing.events.size(), 1u);
    EXPECT_EQ(missing.events[0].value("text", ""), "cannot open task file: " + folder + "/caf\u00e9.json");

    const RawRun unknown = runWithRawArguments("'\xC9tat'");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.lines, std::vector<std::string>{"unknown command: \u00c9tat\n"});
}

} // namespace
