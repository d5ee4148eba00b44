/*
 * Tests for the launcher's self-update step. An ordinary launcher removes a leftover
 * NAME.vqelupdate beside it. A launcher whose own name ends in .vqelupdate copies itself over the
 * file without that suffix, starts it, and asks the caller to exit. Removal and overwrite are
 * tried five times with four 250 ms pauses, which RecordedPauses captures through the Pause
 * callback. A copy cut short leaves the old target whole and no extra file behind.
 */
#include "steps/self_update.hpp"
#include "support/file_size_limit.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <qel/filesys/whole_file.hpp>
#include <thread>

namespace qel {
namespace {

struct RecordedPauses {
    std::vector<std::chrono::milliseconds> pauses;
    // The returned callback keeps a pointer to this object, so the object must outlive every call
    // to it.
    Pause pause() {
        return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    }
};

// Five attempts have a 250 ms pause between each pair, which makes four pauses.
const std::vector<std::chrono::milliseconds> four_pauses(4, std::chrono::milliseconds(250));

std::string read_text(const std::filesystem::path& file) {
    auto bytes = filesys::read_whole_file(file);
    // A missing or unreadable file reads as an empty string.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Polls up to 200 times at 50 ms, about 10 s, because the started program writes its log after the
// call under test has returned.
bool wait_for_text(const std::filesystem::path& file, const std::string& expected) {
    for (int i = 0; i < 200; ++i) {
        if (read_text(file).find(expected) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(TempLauncherPath, AddsTheUpdateExtensionToTheFileName) {
    // The suffix is added to the whole file name, so an existing extension stays: L.exe becomes
    // L.exe.vqelupdate.
    EXPECT_EQ(temp_launcher_path("/games/qel/L.exe").value(),
              std::filesystem::path("/games/qel/L.exe.vqelupdate"));
    EXPECT_EQ(temp_launcher_path("/games/qel/launcher").value(),
              std::filesystem::path("/games/qel/launcher.vqelupdate"));
    // A path that ends in a separator or in .. has no file name to extend.
    EXPECT_EQ(temp_launcher_path("/games/qel/").error(), "Failed to get launcher file name");
    EXPECT_EQ(temp_launcher_path("/games/..").error(), "Failed to get launcher file name");
#ifndef _WIN32
    // A file-name byte that does not form text cannot be turned into a string here.
    EXPECT_EQ(temp_launcher_path("/games/qel/L\xff.exe").error(),
              "Failed to read launcher file name as a string");
#endif
}

TEST(SelfUpdateCheck, AnOrdinaryLauncherRemovesALeftoverTemporaryLauncher) {
    // Every launcher that is not an update launcher, whatever its extension.
    for (const std::string name : {"L.exe", "launcher", "L.VQELUPDATE"}) {
        test::TempDir dir;
        RecordedPauses recorded;
        std::ofstream(dir / (name + ".vqelupdate")) << "old update";
        EXPECT_EQ(self_update_check(dir / name, recorded.pause()).value(),
                  SelfUpdateOutcome::Continue)
            << name;
        EXPECT_FALSE(std::filesystem::exists(dir / (name + ".vqelupdate"))) << name;
        // Nothing left to remove is no failure.
        EXPECT_EQ(self_update_check(dir / name, recorded.pause()).value(),
                  SelfUpdateOutcome::Continue);
        // A removal that succeeds at once, or finds nothing to remove, never pauses.
        EXPECT_TRUE(recorded.pauses.empty());
    }
}

TEST(SelfUpdateCheck, ARemovalThatKeepsFailingGivesUpAfterFiveAttempts) {
    // A launcher without an extension fails; beside L.exe (where the update launcher may still
    // be ending on Windows) the leftover is kept with a line, and the launcher goes on.
    for (const bool has_extension : {false, true}) {
        const std::string name = has_extension ? "L.exe" : "launcher";
        SCOPED_TRACE(name);
        test::TempDir dir;
        RecordedPauses recorded;
        std::vector<std::string> lines;
        // Both console callbacks collect into one list, so a line of either kind is counted.
        const Console console([&](std::string_view line) { lines.emplace_back(line); },
                              [&](std::string_view line) { lines.emplace_back(line); });
        // A non-empty directory under the temporary name cannot be removed as a file.
        std::filesystem::create_directories(dir / (name + ".vqelupdate") / "busy");
        auto outcome = self_update_check(dir / name, recorded.pause(), console);
        EXPECT_EQ(recorded.pauses, four_pauses);
        EXPECT_TRUE(std::filesystem::exists(dir / (name + ".vqelupdate") / "busy"));
        // With an extension, the failure only leaves a console line naming the kept file and its
        // cause.
        if (has_extension) {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(*outcome, SelfUpdateOutcome::Continue);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("Left the temporary launcher ")) << lines[0];
            EXPECT_TRUE(lines[0].find("L.exe.vqelupdate in place: ") != std::string::npos)
                << lines[0];
        } else {
            // Without an extension, it is an error shown to the user with its system cause, and
            // nothing is written to the console.
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().message, "Failed to remove temporary launcher");
            EXPECT_TRUE(outcome.error().shown_as_error);
            EXPECT_FALSE(outcome.error().cause.empty());
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(SelfUpdateCheck, AnUpdateLauncherThatCannotOverwriteItsTargetFails) {
    test::TempDir dir;
    RecordedPauses recorded;
    std::ofstream(dir / "L.exe.vqelupdate") << "new launcher";
    // A non-empty directory where the target should be cannot be overwritten.
    std::filesystem::create_directories(dir / "L.exe" / "busy");
    // This runs as the update launcher, because the name it is given ends in the suffix.
    auto outcome = self_update_check(dir / "L.exe.vqelupdate", recorded.pause());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Failed to overwrite patcher");
    EXPECT_EQ(recorded.pauses, four_pauses);
}

// A copy that fails midway (a full disk, here a file size limit) leaves the old launcher whole
// and startable, and no temporary file, after every attempt.
TEST(SelfUpdateCheck, AnUpdateLauncherThatCannotFinishItsCopyLeavesTheOldOneWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "no file size limit to impose";
#else
    test::TempDir dir;
    // 200000 bytes is beyond the 64 * 1024 = 65536-byte limit set below, so the copy fails
    // partway.
    std::ofstream(dir / "L.exe.vqelupdate") << std::string(200000, 'n');
    std::ofstream(dir / "L.exe") << "old launcher";
    RecordedPauses recorded;
    std::expected<SelfUpdateOutcome, WorkerError> outcome;
    {
        // The limit is lifted when this scope ends, before the checks read the files.
        test::FileSizeLimit limit(64 * 1024);
        outcome = self_update_check(dir / "L.exe.vqelupdate", recorded.pause());
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Failed to overwrite patcher");
    // The cause is the system's message for a file that is too large.
    EXPECT_EQ(outcome.error().cause, std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(recorded.pauses, four_pauses);
    EXPECT_EQ(read_text(dir / "L.exe"), "old launcher");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the two original files remain, so no partial copy is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"L.exe", "L.exe.vqelupdate"}));
#endif
}

TEST(SelfUpdateCheck, AnUpdateLauncherCopiesItselfOverItsTargetAndStartsIt) {
    test::TempDir dir;
    // A runnable program, so the start succeeds and the program writes runs.log.
    std::filesystem::copy_file(QEL_TEST_LAUNCHER, dir / "L.exe.vqelupdate");
    std::ofstream(dir / "L.exe") << "old launcher";
    RecordedPauses recorded;
    auto outcome = self_update_check(dir / "L.exe.vqelupdate", recorded.pause());
    ASSERT_TRUE(outcome) << outcome.error().message << ": " << outcome.error().cause;
    // Exit tells the caller to end this process once the new launcher is running.
    EXPECT_EQ(*outcome, SelfUpdateOutcome::Exit);
    // The target now holds exactly the update launcher's bytes.
    EXPECT_EQ(filesys::read_whole_file(dir / "L.exe"), filesys::read_whole_file(QEL_TEST_LAUNCHER));
    // The started target is an ordinary launcher started without arguments.
    EXPECT_TRUE(wait_for_text(dir / "runs.log", "run L.exe argc=1"));
    // A copy that succeeds on its first attempt never pauses.
    EXPECT_TRUE(recorded.pauses.empty());
}

TEST(SelfUpdateCheck, AnUpdateLauncherWhoseTargetCannotStartFails) {
    test::TempDir dir;
    // This content cannot run: no L.exe exists to block the copy, yet the start fails.
    std::ofstream(dir / "L.exe.vqelupdate") << "not a program";
    RecordedPauses recorded;
    auto outcome = self_update_check(dir / "L.exe.vqelupdate", recorded.pause());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Failed to start new launcher");
}

TEST(StartNewLauncher, StartsTheProgramWithoutArguments) {
    test::TempDir dir;
    std::filesystem::copy_file(QEL_TEST_LAUNCHER, dir / "other");
    ASSERT_TRUE(start_new_launcher(dir / "other"));
    // argc=1 in the log means the program received only its own name.
    EXPECT_TRUE(wait_for_text(dir / "runs.log", "run other argc=1"));
    // A missing program cannot be started, so the call fails.
    EXPECT_FALSE(start_new_launcher(dir / "missing"));
}

} // namespace
} // namespace qel
