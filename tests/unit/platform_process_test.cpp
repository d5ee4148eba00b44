// The platform layer against real second processes (tests/helpers/process_probe.cpp): command
// lines, the executable's own path, the current directory, files held open by another process,
// and temporary files of a process that ends without closing them.

#include "platform/platform.hpp"
#include "support/test_paths.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winerror.h>
#endif

namespace qel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path from_utf8(std::string_view text) {
    return std::u8string(text.begin(), text.end());
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool wait_for(const auto& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The probe copied to `directory` (a path of the test's choosing) under its own file name.
fs::path place_probe(const fs::path& directory) {
    fs::create_directories(directory);
    const fs::path original = QEL_TEST_PROBE;
    auto copy = directory / original.filename();
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    return copy;
}

struct ProbeReport {
    std::vector<std::string> arguments; // as the system's parser reads the command line
    std::vector<std::string> narrow;    // as the C runtime's argv has them
    std::string self;
    std::string cwd;
};

std::optional<ProbeReport> run_probe(const fs::path& probe, const fs::path& report,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"report", utf8(report)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto started = start_detached_process(probe, command);
    EXPECT_TRUE(started) << started.error().message();
    if (!started || !wait_for([&] { return fs::exists(report); }))
        return std::nullopt;

    const auto text = read_file(report);
    ProbeReport out;
    const auto end_of_arguments = text.find('\n');
    std::string_view rest(text);
    for (std::string_view list = rest.substr(0, end_of_arguments); !list.empty();) {
        const auto end = list.find('\0');
        out.arguments.emplace_back(list.substr(0, end));
        list.remove_prefix(end + 1);
    }
    rest.remove_prefix(end_of_arguments + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto take = [&](std::string_view key) -> std::optional<std::string> {
            if (!line.starts_with(key))
                return std::nullopt;
            return std::string(line.substr(key.size()));
        };
        if (auto value = take("narrow:"))
            out.narrow.push_back(*value);
        else if (auto self = take("self:"))
            out.self = *self;
        else if (auto cwd = take("cwd:"))
            out.cwd = *cwd;
    }
    return out;
}

// Restores the process's current directory when the test ends.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(fs::current_path()) {}
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;
    ~CurrentDirectoryGuard() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

TEST(PlatformProcess, ArgumentsPathAndDirectoryArriveUnchanged) {
    test::TempDir dir;
    // A folder with spaces and characters beyond any ANSI code page, as the game's folder may be.
    const auto folder = dir / from_utf8("Spiel Ordner \xC3\xA4\xC3\xB6 \xE2\x9C\x93 \xE6\x97\xA5");
    const auto probe = place_probe(folder);
    const std::vector<std::string> arguments{
        "/launch",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"",
        "\"\"",
        "back\\slash",
        "trailing\\",
        "trailing\\\\",
        "spaced trailing\\",
        "slash before quote\\\"",
        "\\\\server\\share\\",
        "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",
        "",
    };

    CurrentDirectoryGuard restore;
    ASSERT_TRUE(set_current_directory(folder));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
    const auto report = run_probe(probe, dir / "report.bin", arguments);
    ASSERT_TRUE(report);

    EXPECT_EQ(report->arguments, arguments);
    // The C runtime's argv, too, where a character set cannot change the text.
    ASSERT_EQ(report->narrow.size(), arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (is_ascii(arguments[i])) {
            EXPECT_EQ(report->narrow[i], arguments[i]) << "argument " << i;
        }
    }
    EXPECT_TRUE(fs::equivalent(from_utf8(report->self), probe)) << report->self;
    EXPECT_TRUE(fs::equivalent(from_utf8(report->cwd), folder)) << report->cwd;
}

TEST(PlatformProcess, StartingOrEnteringWhatIsNotThereFails) {
    test::TempDir dir;
    auto started = start_detached_process(dir / "missing.exe", std::vector<std::string>{});
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().message().empty());

    CurrentDirectoryGuard restore;
    const auto before = fs::current_path();
    auto entered = set_current_directory(dir / "missing");
    ASSERT_FALSE(entered);
    EXPECT_EQ(fs::current_path(), before);
}

// What a running program does to its own file on Windows: nobody may replace or overwrite it
// until it ends. The self-update and the file check retry or fail with the system's text.
TEST(PlatformProcess, AFileHeldByAnotherProcessIsReplacedOnceReleased) {
    test::TempDir dir;
    std::ofstream(dir / "target.exe", std::ios::binary) << "old";
    std::ofstream(dir / "new.exe", std::ios::binary) << "new";
    const auto ready = dir / "held.txt";
    const std::vector<std::string> hold{"hold", utf8(dir / "target.exe"), "1500", utf8(ready)};
    ASSERT_TRUE(start_detached_process(QEL_TEST_PROBE, hold));
    ASSERT_TRUE(wait_for([&] { return fs::exists(ready); }));

    // Copying over it, as the self-update does, and renaming over it, as the file check does.
    auto copied = filesys::copy_file_atomically(dir / "new.exe", dir / "target.exe");
    auto replaced = filesys::rename_over(dir / "new.exe", dir / "target.exe");
#ifdef _WIN32
    ASSERT_FALSE(copied);
    ASSERT_FALSE(replaced);
    for (const auto& error : {copied.error(), replaced.error()}) {
        EXPECT_TRUE(error.value() == ERROR_SHARING_VIOLATION ||
                    error.value() == ERROR_ACCESS_DENIED)
            << error.value() << ": " << error.message();
        // The text the launcher shows is the system's text for that code.
        EXPECT_EQ(error.category(), std::system_category());
        EXPECT_FALSE(error.message().empty());
    }
    EXPECT_EQ(read_file(dir / "target.exe"), "old");
    // Later attempts, once the holder has ended, succeed.
    ASSERT_TRUE(wait_for(
        [&] { return filesys::copy_file_atomically(dir / "new.exe", dir / "target.exe"); }));
    EXPECT_EQ(read_file(dir / "target.exe"), "new");
    std::ofstream(dir / "target.exe", std::ios::binary) << "old";
    ASSERT_TRUE(filesys::rename_over(dir / "new.exe", dir / "target.exe"));
#else
    // POSIX writes into and renames over an open file; the holder keeps what it opened.
    ASSERT_TRUE(copied) << copied.error().message();
    ASSERT_TRUE(replaced) << replaced.error().message();
#endif
    EXPECT_EQ(read_file(dir / "target.exe"), "new");
    EXPECT_FALSE(fs::exists(dir / "new.exe"));
}

TEST(PlatformProcess, ATemporaryFileGoesWithAProcessThatNeverClosedIt) {
    test::TempDir dir;
    const auto ready = dir / "created.txt";
    const std::vector<std::string> arguments{"leave-temp", utf8(dir.path()), "left.tmp",
                                             utf8(ready)};
    ASSERT_TRUE(start_detached_process(QEL_TEST_PROBE, arguments));
    ASSERT_TRUE(wait_for([&] { return fs::exists(ready); }));
    EXPECT_TRUE(wait_for([&] { return !fs::exists(dir / "left.tmp"); }));
}

} // namespace
} // namespace qel::platform
