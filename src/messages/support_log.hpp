#pragma once
// The log for support: every diagnostic line of a run, with its UTC time, in a file of the
// user's own, so a player whose launcher has no console can still send what happened. The log
// is a convenience: when its directory or file cannot be made or written there is no log, and
// the launcher carries on exactly as without one.

#include "qel/filesys/file.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qel {

struct SupportLogLimits {
    // Runs kept: `launcher.log` for this one, `launcher.1.log` for the one before, and so on.
    int runs_kept = 5;
    // Bytes of lines one run writes; then one line saying the rest was left out, and nothing more.
    std::uint64_t run_bytes = std::uint64_t{1} << 20;
};

inline constexpr std::string_view support_log_name = "launcher.log";

// The file of the run `age` runs back: launcher.log, launcher.1.log, launcher.2.log, ...
std::string support_log_file_name(int age);

// "2026-01-31T23:59:58.123Z": the time stamp that begins each line of the log.
std::string utc_time_stamp(std::chrono::system_clock::time_point time);

class SupportLog {
public:
    // Creates `directory` when missing, moves the logs of earlier runs one age up (dropping the
    // oldest beyond `limits.runs_kept`), and starts `launcher.log` with the lines of `header`.
    // None when any of that fails: the launcher then runs without a log.
    static std::shared_ptr<SupportLog> start(const std::filesystem::path& directory,
                                             std::string_view header, SupportLogLimits limits = {});

    // Appends "<time stamp> <line>" and a line feed in one write, whole even when several
    // threads write at once. A line past the size limit is left out; a failed write ends the log.
    void write_line(std::string_view line);

    SupportLog(filesys::File file, std::uint64_t run_bytes)
        : file_(std::move(file)), run_bytes_(run_bytes) {}

private:
    std::mutex mutex_;
    filesys::File file_;
    std::uint64_t run_bytes_;
    std::uint64_t written_ = 0;
    bool ended_ = false;
};

} // namespace qel
