/*
 * Keeps the support log for each run. start makes the directory, shifts earlier runs' files one
 * age up, opens a fresh launcher.log with owner-only access and writes the header into it one line
 * at a time. write_line then stamps each line with the UTC time and appends it under a mutex,
 * until the byte limit or a failed write ends the log. support_log_file_name and utc_time_stamp
 * supply the file names and the time stamps that this process uses.
 */
#include "messages/support_log.hpp"

#include "qel/filesys/operations.hpp"

#include <cstdio>
#include <span>
#include <system_error>

namespace qel {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string stamped(std::string_view line) {
    auto text = utc_time_stamp(std::chrono::system_clock::now());
    text += ' ';
    text += line;
    text += '\n';
    return text;
}

// Moves each earlier run's log one age up; the oldest kept one is overwritten. Missing files
// are simply skipped, and a file that cannot be moved is overwritten by a younger one later.
void age_earlier_runs(const std::filesystem::path& directory, int runs_kept) {
    // Works from the oldest age down so each file moves into a slot already emptied: with
    // runs_kept 5, launcher.3.log becomes .4 first, then .2 becomes .3, .1 becomes .2, and
    // launcher.log becomes .1.
    for (int age = runs_kept - 1; age >= 1; --age) {
        const auto younger = directory / support_log_file_name(age - 1);
        std::error_code missing;
        // If exists reports an error, that age is treated as absent and skipped.
        if (std::filesystem::exists(younger, missing))
            (void)filesys::rename_over(younger, directory / support_log_file_name(age));
    }
}

} // namespace

std::string support_log_file_name(int age) {
    if (age == 0)
        return std::string(support_log_name);
    return "launcher." + std::to_string(age) + ".log";
}

std::string utc_time_stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Splitting the time at the day boundary gives the calendar date from the days since the epoch
    // and the time of day from the remainder, truncated to milliseconds.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<milliseconds>(time - day)};
    // The 24-character stamp and its terminator fit easily.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

std::shared_ptr<SupportLog> SupportLog::start(const std::filesystem::path& directory,
                                              std::string_view header, SupportLogLimits limits) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return nullptr;
    // With runs_kept of 1 or less nothing is aged, and the open below simply truncates the
    // previous launcher.log.
    if (limits.runs_kept > 1)
        age_earlier_runs(directory, limits.runs_kept);
    // Others' lines (paths, addresses) are nobody else's business on a shared machine.
    auto file =
        filesys::File::open(directory / support_log_name, filesys::OpenMode::CreateOrTruncate,
                            filesys::Access::OwnerOnly);
    if (!file)
        return nullptr;
    auto log = std::make_shared<SupportLog>(*std::move(file), limits.run_bytes);
    // Each header line gets its own stamp. A trailing line feed adds no empty line, "a\n\nb"
    // writes an empty middle line, and an empty header writes nothing.
    for (std::size_t begin = 0; begin < header.size();) {
        auto end = header.find('\n', begin);
        if (end == std::string_view::npos)
            end = header.size();
        log->write_line(header.substr(begin, end - begin));
        begin = end + 1;
    }
    return log;
}

void SupportLog::write_line(std::string_view line) {
    // The stamp is built before the lock is taken, so it records the time of the call and
    // formatting does not hold up other writers.
    auto text = stamped(line);
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    // The limit counts stamped bytes. The first line that would cross it is replaced by the notice
    // and ends the log, so the file may pass run_bytes by the length of that notice.
    if (written_ + text.size() > run_bytes_) {
        text = stamped("The rest of this run is left out: its log holds at most " +
                       std::to_string(run_bytes_) + " bytes.");
        ended_ = true;
    }
    if (!file_.write(bytes_of(text))) {
        ended_ = true;
        return;
    }
    // Only bytes that were actually written are counted.
    written_ += text.size();
}

} // namespace qel
