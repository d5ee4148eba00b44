/*
 * Makes one platform directory of the installation match the patch list by walking its tree in
 * list order. walk first lists, through list_jobs, every digest job and fetch job in the order
 * walk_directory will reach them, then runs walk_directory with a DigestLookAhead and a FetchAhead
 * built from those lists, and points context_ at the FetchAhead only while walk_directory runs.
 * walk_directory creates missing directories and hands each loose file to check_loose_file and
 * each archive to check_archive_members, counting every file through file_checked. check_platform
 * finds the platform's directory, joins its URL and reports a count mismatch.
 */
#include "steps/file_walk.hpp"

#include "files/name_rule.hpp"
#include "steps/archive_member_check.hpp"
#include "steps/loose_file_check.hpp"

#include <memory>
#include <variant>

namespace qel {
namespace {

// One text for a name refused on either side, local or server.
const std::string invalid_file_path = "Invalid file path";

// Only direct children of the root are searched, and only directories; the first whose name equals
// `platform` wins, nullptr when none does.
const Directory* find_platform_directory(const Directory& root, std::string_view platform) {
    for (const auto& child : root.children) {
        if (const auto* directory = std::get_if<Directory>(&child.kind);
            directory && directory->name == platform)
            return directory;
    }
    return nullptr;
}

} // namespace

FileWalk::FileWalk(const StepContext& context, std::string_view platform, std::uint64_t total)
    : context_(context), platform_(platform), total_(total) {}

void FileWalk::file_checked() {
    // Counted before sending, so the first event reads "1 / total"; the fraction is n / total, for
    // example 3 of 12 files gives 0.25.
    const auto n = ++result_.checked;
    context_.send(WorkerEvent::Progress{"Checking file " + std::to_string(n) + " / " +
                                            std::to_string(total_) + " for platform '" + platform_ +
                                            "'",
                                        static_cast<float>(n) / static_cast<float>(total_)});
}

// The local path is checked first (enclosed_path or enclosed_file_path by `becomes`), then the
// name plus `url_suffix` is joined onto `url` and the join's own error passed on; only then is
// containment checked. A directory "data" under ".../win/" becomes ".../win/data/".
std::expected<FileWalk::Child, std::string>
FileWalk::locate(const std::filesystem::path& local_path, const Url& url, const std::string& name,
                 std::string_view url_suffix, Becomes becomes) const {
    auto local = becomes == Becomes::Directory ? enclosed_path(local_path, name)
                                               : enclosed_file_path(local_path, name);
    if (!local)
        return std::unexpected(invalid_file_path);
    // Another host, a query, a fragment or a path above the directory is refused too.
    auto child_url = url.join(name + std::string(url_suffix));
    if (!child_url)
        return std::unexpected(child_url.error());
    if (!child_url->is_within(url))
        return std::unexpected(invalid_file_path);
    return Child{*std::move(local), *std::move(child_url)};
}

// A refused binding yields a FetchJob with no URL, so nothing is fetched ahead for it and the walk
// meets the refusal itself.
FetchJob FileWalk::fetch_job(Url url, const File& file) const {
    // None for a binding the walk refuses.
    auto listed = listed_content(file, context_.files_bound);
    if (!listed)
        return {};
    return {std::move(url), *std::move(listed)};
}

// Uses the same locate calls in the same order as walk_directory, and pushes one FetchJob for each
// DigestJob, so position i in both lists is the i-th file or member the walk reaches. Returns
// false at the first refused name, keeping the jobs listed so far.
bool FileWalk::list_jobs(const Directory& directory, const std::filesystem::path& local_path,
                         const Url& url, std::vector<DigestJob>& jobs,
                         std::vector<FetchJob>& fetches) const {
    for (const auto& entry : directory.children) {
        if (const auto* file = std::get_if<File>(&entry.kind)) {
            auto child = locate(local_path, url, file->name, "", Becomes::FileOrPair);
            if (!child)
                return false;
            jobs.push_back(LooseFileJob{std::move(child->local)});
            fetches.push_back(fetch_job(std::move(child->url), *file));
        } else if (const auto* sub = std::get_if<Directory>(&entry.kind)) {
            auto child = locate(local_path, url, sub->name, "/", Becomes::Directory);
            if (!child || !list_jobs(*sub, child->local, child->url, jobs, fetches))
                return false;
        } else {
            const auto& archive = std::get<Archive>(entry.kind);
            auto child = locate(local_path, url, archive.name, ".archive/", Becomes::FileOrPair);
            if (!child)
                return false;
            const auto pair = archive_paths_replacing_extension(child->local);
            for (const auto& member : archive.files) {
                // Each member hashes within the archive's pair of paths, derived from the
                // archive's local path.
                jobs.push_back(MemberJob{pair, member.name});
                // None for a name the archive check refuses.
                auto fetched_from = member_url(child->url, member.name);
                // An empty FetchJob keeps fetches aligned with jobs when member_url refuses the
                // name.
                fetches.push_back(fetched_from ? fetch_job(*std::move(fetched_from), member)
                                               : FetchJob{});
            }
        }
    }
    return true;
}

std::expected<void, std::string> FileWalk::walk(const Directory& directory,
                                                const std::filesystem::path& local_path,
                                                const Url& url) {
    // Outlives the lambda, so save_all runs only after the look-ahead inside it has been
    // destroyed.
    MemberDigestMemos memos(context_.digest_cache_dir);
    std::vector<DigestJob> jobs;
    std::vector<FetchJob> fetches;
    (void)list_jobs(directory, local_path, url, jobs, fetches);
    auto walked = [&] {
        // Declared after the fetches, so that its threads, which tell them what they find, stop
        // first.
        FetchAhead fetch_ahead(std::move(fetches), context_.http_client, fetch_ahead_limits);
        DigestLookAhead look_ahead(std::move(jobs), memos, look_ahead_limits, &fetch_ahead);
        context_.fetch_ahead = &fetch_ahead;
        // Declared last, so on any return from the lambda the pointer is cleared before the
        // look-ahead and the fetches ahead are destroyed.
        const std::unique_ptr<StepContext, void (*)(StepContext*)> unpoint(
            &context_, [](StepContext* context) { context->fetch_ahead = nullptr; });
        return walk_directory(directory, local_path, url, look_ahead);
    }();
    // Whatever the outcome: every remembered digest is exact.
    memos.save_all();
    return walked;
}

std::expected<void, std::string> FileWalk::walk_directory(const Directory& directory,
                                                          const std::filesystem::path& local_path,
                                                          const Url& url,
                                                          DigestLookAhead& look_ahead) {
    std::error_code error;
    (void)std::filesystem::status(local_path, error);
    if (error) {
        std::filesystem::create_directory(local_path, error);
        if (error)
            return std::unexpected(error.message());
    }
    for (const auto& entry : directory.children) {
        if (const auto* file = std::get_if<File>(&entry.kind)) {
            auto child = locate(local_path, url, file->name, "", Becomes::FileOrPair);
            if (!child)
                return std::unexpected(child.error());
            // Counted before the check, so a failing file still advances the progress.
            file_checked();
            auto checked = check_loose_file(context_, *file, child->local, child->url, look_ahead);
            if (!checked)
                return std::unexpected(checked.error());
            // A later staged launcher would replace an earlier one in the result.
            if (*checked)
                result_.new_launcher = *std::move(*checked);
        } else if (const auto* sub = std::get_if<Directory>(&entry.kind)) {
            auto child = locate(local_path, url, sub->name, "/", Becomes::Directory);
            if (!child)
                return std::unexpected(child.error());
            if (auto walked = walk_directory(*sub, child->local, child->url, look_ahead); !walked)
                return walked;
        } else {
            const auto& archive = std::get<Archive>(entry.kind);
            auto child = locate(local_path, url, archive.name, ".archive/", Becomes::FileOrPair);
            if (!child)
                return std::unexpected(child.error());
            // The member check reports each member through the lambda, so members count towards
            // the total like loose files.
            if (auto checked = check_archive_members(
                    context_, archive, archive_paths_replacing_extension(child->local), child->url,
                    [this] { file_checked(); }, look_ahead);
                !checked)
                return checked;
        }
    }
    return {};
}

// A platform the root does not list is not an error: it returns a result with nothing checked.
// Every other failure is wrapped under the same "Failed to check files" title.
std::expected<FileCheckResult, WorkerError>
check_platform(const StepContext& context, const Directory& root, std::string_view platform) {
    const auto* directory = find_platform_directory(root, platform);
    if (directory == nullptr) {
        context.console.output_line("No patch directory found for platform '" +
                                    std::string(platform) + "'");
        return FileCheckResult{};
    }
    const auto failure = "Failed to check files for platform '" + std::string(platform) + "'";
    // The trailing "/" gives the directory URL that walk requires.
    auto url = context.endpoints.patch_url.join(std::string(platform) + "/");
    if (!url)
        return std::unexpected(WorkerError{failure, url.error()});
    const auto count = count_files(*directory);
    FileWalk walk(context, platform, count);
    if (auto walked = walk.walk(*directory, context.install_dir, *url); !walked)
        return std::unexpected(WorkerError{failure, walked.error()});
    // A mismatch is only written to the console; the result is still returned.
    if (walk.result().checked != count)
        context.console.error_line("Checked files: " + std::to_string(walk.result().checked) +
                                   "; total files: " + std::to_string(count) +
                                   ". These should match.");
    context.send(WorkerEvent::Progress{std::to_string(count) + " files checked.", 1.0f});
    return walk.result();
}

} // namespace qel
