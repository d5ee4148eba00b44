#pragma once
// Making an installation match one platform directory of the patch list: the walk over its tree
// in list order, with one progress event per file. Each loose file goes to the loose-file check,
// each archive to the archive-member check; their digests are computed ahead on every core
// (digest_look_ahead.hpp) and, for archive members, remembered in the per-user cache
// (member_digest_memo.hpp).

#include "documents/patch_list.hpp"
#include "messages/messages.hpp"
#include "steps/digest_look_ahead.hpp"
#include "steps/fetch_ahead.hpp"
#include "steps/member_digest_memo.hpp"
#include "steps/step_context.hpp"
#include "url.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// What a walk found besides the files it made right.
struct FileCheckResult {
    std::uint64_t checked = 0;
    // A new launcher the walk has stored beside the running one, to be started after "Ready!".
    std::optional<std::filesystem::path> new_launcher;
};

class FileWalk {
public:
    // `total` is the platform's file count, the denominator of every progress fraction.
    FileWalk(const StepContext& context, std::string_view platform, std::uint64_t total);

    // Walks `directory`, mapped to `local_path` and to `url` (which ends in "/"). The error is
    // the failure's display text.
    std::expected<void, std::string> walk(const Directory& directory,
                                          const std::filesystem::path& local_path, const Url& url);

    // The pool's limits (tests and benchmarks; by default one thread per hardware thread).
    LookAheadLimits look_ahead_limits = default_look_ahead_limits();
    // How many files are fetched ahead at once, within how many bytes (0 transfers: none).
    ParallelFetchLimits fetch_ahead_limits{};

    const FileCheckResult& result() const { return result_; }

private:
    // A child's local path and server location; a name that would leave the directory is
    // refused on both sides.
    struct Child {
        std::filesystem::path local;
        Url url;
    };
    // A directory may be the one it is listed in ("."); a file or a pair never is.
    enum class Becomes { Directory, FileOrPair };
    std::expected<Child, std::string> locate(const std::filesystem::path& local_path,
                                             const Url& url, const std::string& name,
                                             std::string_view url_suffix, Becomes becomes) const;
    void file_checked();
    FetchJob fetch_job(Url url, const File& file) const;
    // What the walk of `directory` will hash, in its order, up to the first name it refuses, and
    // what it would fetch for each.
    bool list_jobs(const Directory& directory, const std::filesystem::path& local_path,
                   const Url& url, std::vector<DigestJob>& jobs,
                   std::vector<FetchJob>& fetches) const;
    std::expected<void, std::string> walk_directory(const Directory& directory,
                                                    const std::filesystem::path& local_path,
                                                    const Url& url, DigestLookAhead& look_ahead);

    // A copy, pointed at the walk's fetches ahead while it runs.
    StepContext context_;
    std::string platform_;
    std::uint64_t total_;
    FileCheckResult result_;
};

// One platform of the sequence: finds its directory among the root's children and walks it.
// A platform the list does not name checks nothing.
std::expected<FileCheckResult, WorkerError>
check_platform(const StepContext& context, const Directory& root, std::string_view platform);

} // namespace qel
