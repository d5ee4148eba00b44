/*
 * Tests the launcher's support log: UTC time stamps, rotation that keeps the last five runs, a
 * byte limit per run, whole lines from two threads, no log when the directory is unusable, and the
 * header built from RunFacts. lines_of reads a log back line by line. unstamped strips the stamp
 * from each line and fails on any line that has none, so every test that reads a log also checks
 * the stamps. Each test works in its own TempDir.
 */
#include "messages/console.hpp"
#include "messages/support_log.hpp"
#include "startup.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using Lines = std::vector<std::string>;

Lines lines_of(const std::filesystem::path& path) {
    // Binary mode returns the line endings exactly as written. A file that cannot be opened gives
    // no lines.
    std::ifstream in(path, std::ios::binary);
    Lines lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines without their time stamps; fails on a line that has none.
Lines unstamped(const Lines& lines) {
    // A stamp such as 2026-01-31T23:59:58.123Z plus its space takes 25 characters. Group 1
    // captures the rest of the line, which may be empty.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
    Lines out;
    for (const auto& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, stamp)) {
            ADD_FAILURE() << "no time stamp: " << line;
            continue;
        }
        out.push_back(match[1]);
    }
    return out;
}

TEST(SupportLog, TimeStampsAreUtcToTheMillisecond) {
    using namespace std::chrono;
    // The 123 ms part checks that time below one second reaches the stamp.
    const auto time = sys_days{2026y / January / 31} + 23h + 59min + 58s + 123ms;
    EXPECT_EQ(utc_time_stamp(time), "2026-01-31T23:59:58.123Z");
    // At midnight all three millisecond digits must still appear as zeros.
    EXPECT_EQ(utc_time_stamp(sys_days{1999y / December / 1}), "1999-12-01T00:00:00.000Z");
}

TEST(SupportLog, SixRunsKeepTheLastFive) {
    test::TempDir state("qel state");
    // Neither level below the temporary directory exists yet, so start must create both.
    const auto dir = state / "deep" / "logs";
    for (int run = 1; run <= 6; ++run) {
        auto log = SupportLog::start(dir, "run " + std::to_string(run));
        ASSERT_TRUE(log) << run;
        log->write_line("line of run " + std::to_string(run));
    }
    // Age 0 holds the newest run: age 0 is run 6 and age 4 is run 2, while run 1 is gone.
    for (int age = 0; age < 5; ++age) {
        SCOPED_TRACE(age);
        const auto run = std::to_string(6 - age);
        EXPECT_EQ(unstamped(lines_of(dir / support_log_file_name(age))),
                  (Lines{"run " + run, "line of run " + run}));
    }
    EXPECT_EQ(support_log_file_name(1), "launcher.1.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.5.log"));
    // Exactly five files remain, with no sixth age kept.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
}

TEST(SupportLog, ARunStopsAtItsLimitWithOneLineSayingSo) {
    test::TempDir state("qel state");
    auto log = SupportLog::start(state.path(), "header", {.runs_kept = 5, .run_bytes = 200});
    ASSERT_TRUE(log);
    for (int i = 0; i < 20; ++i)
        log->write_line("line " + std::to_string(i));
    const auto lines = unstamped(lines_of(state / "launcher.log"));
    ASSERT_EQ(lines.size(), 7u); // 25 + 7 bytes for the header and for each line
    EXPECT_EQ(lines[5], "line 4");
    EXPECT_EQ(lines.back(), "The rest of this run is left out: its log holds at most 200 bytes.");
}

TEST(SupportLog, LinesFromTwoThreadsStayWhole) {
    test::TempDir state("qel state");
    auto log = SupportLog::start(state.path(), "header");
    ASSERT_TRUE(log);
    // Output and error lines both reach the same log. The two empty callbacks discard what would
    // go to the screen.
    const Console console =
        Console([](std::string_view) {}, [](std::string_view) {}).also_logged_to(log);
    // Lines thousands of bytes long from two threads at once make a torn or mixed line likely if
    // the writes were not kept apart. Such a line would lack its stamp or match neither string.
    const std::string long_a(3000, 'a'), long_b(5000, 'b');
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            console.error_line(long_a);
    });
    for (int i = 0; i < 100; ++i)
        console.output_line(long_b);
    other.join();
    // Counting exact matches shows that each of the 200 lines arrived whole.
    int a = 0, b = 0;
    for (const auto& line : unstamped(lines_of(state / "launcher.log"))) {
        a += line == long_a;
        b += line == long_b;
    }
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 100);
}

// No log, nothing else: the console writes what it writes without one.
TEST(SupportLog, AnUnusableDirectoryMeansNoLog) {
    test::TempDir state("qel state");
    // A regular file stands where the log directory should be. start is tried on it and on a path
    // below it, and both must give nullptr.
    std::ofstream(state / "file") << "not a directory";
    for (const auto& dir : {state / "file", state / "file" / "logs"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_EQ(SupportLog::start(dir, "header"), nullptr);
    }
    Lines written;
    // A console given nullptr must still work. error_line reaches the first callback here, and the
    // second is left empty.
    const auto console = Console([&](std::string_view line) { written.emplace_back(line); }, {})
                             .also_logged_to(nullptr);
    console.error_line("still written");
    EXPECT_EQ(written, Lines{"still written"});
}

TEST(SupportLog, TheHeaderTellsWhatSupportNeeds) {
    test::TempDir install("qel install");
    // The last field turns signing on, and the final header line prints it as on or off.
    RunFacts facts{"1.0.1-abc1234", "patch.example.com:8443", "Plan 9 4th edition", install.path(),
                   true};
    const auto header = support_log_header(facts);
    std::istringstream in(header);
    Lines lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // getline drops each newline, so six newline-ended lines give six entries.
    ASSERT_EQ(lines.size(), 6u) << header;
    EXPECT_EQ(lines[0], "Vondrel QEL Launcher 1.0.1-abc1234");
    EXPECT_EQ(lines[1], "Patch host: patch.example.com:8443");
    EXPECT_EQ(lines[2], "Operating system: Plan 9 4th edition");
    EXPECT_EQ(lines[3], "Installation directory: " + install.path().string());
    // Free space differs from machine to machine, so only the label and a size ending in B are
    // checked.
    EXPECT_TRUE(lines[4].starts_with("Free space on its volume: ")) << lines[4];
    EXPECT_TRUE(lines[4].ends_with("B")) << lines[4];
    EXPECT_EQ(lines[5], "Signed releases: on");

    // An install_dir holding an error prints as unknown, followed by the error text in
    // parentheses.
    facts.install_dir =
        std::unexpected(std::string("No parent directory for the launcher was found."));
    facts.signed_releases = false;
    EXPECT_TRUE(support_log_header(facts).ends_with(
        "Installation directory: unknown (No parent directory for the launcher was found.)\n"
        "Signed releases: off\n"));
    // With no log directory at all, no log is started.
    EXPECT_EQ(start_support_log(std::nullopt, facts), nullptr);
}

} // namespace
} // namespace qel
