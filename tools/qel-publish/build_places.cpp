/*
 * Checks the places a build uses and clears what an interrupted build left behind. check_places
 * works in three passes: every source must exist as a directory, then no source and the output may
 * contain each other in either direction, then, if a key is given, it may lie in no source and not
 * in the output; the first problem found is returned. remove_leftover_trees scans the output
 * directory, deletes the staging and set-aside trees it recognises, and logs each removal.
 */
#include "build_places.hpp"

#include "source_tree.hpp"

#include <qel/filesys/unique_name.hpp>
#include <system_error>
#include <vector>

namespace qel::publish {

namespace fs = std::filesystem;

Result<void> check_places(std::span<const SourcePlace> sources, const fs::path& out,
                          const std::optional<fs::path>& signing_key) {
    for (const auto& source : sources) {
        std::error_code ec;
        const bool directory = fs::is_directory(source.path, ec);
        // An error other than "not found" means the path could not be inspected and is reported as
        // unreadable; a missing path leaves `directory` false and falls through to "is not a
        // directory".
        if (ec && ec != std::errc::no_such_file_or_directory)
            return fail("cannot read " + source.description + " " + quoted(source.path) + ": " +
                        ec.message());
        if (!directory)
            return fail(quoted(source.path) + " is not a directory");
    }
    // This pass runs only once every source is known to be a directory, and it tests both
    // directions of nesting for each source.
    for (const auto& source : sources) {
        if (lies_within(out, source.path))
            return fail("the output directory " + quoted(out) + " lies inside " +
                        source.description + " " + quoted(source.path) +
                        ": every release would publish the one before");
        if (lies_within(source.path, out))
            return fail(source.description + " " + quoted(source.path) +
                        " lies inside the output directory " + quoted(out) +
                        ", which the web server serves and each build replaces");
    }
    // The key is checked only when one was given; each source is tested before the output
    // directory.
    if (signing_key) {
        for (const auto& source : sources)
            if (lies_within(*signing_key, source.path))
                return fail("the signing key " + quoted(*signing_key) + " lies inside " +
                            source.description + " " + quoted(source.path) +
                            ", which is published; keep it off the patch server");
        if (lies_within(*signing_key, out))
            return fail("the signing key " + quoted(*signing_key) +
                        " lies inside the output directory " + quoted(out) +
                        ", which the web server serves; keep it off the patch server");
    }
    return {};
}

Result<void> remove_leftover_trees(const fs::path& out, std::ostream& log) {
    std::error_code ec;
    // Names are collected before anything is removed, because the standard leaves unspecified
    // whether a directory_iterator sees entries deleted while it runs.
    std::vector<fs::path> leftovers;
    // The first listing error ends the loop and stays in `ec`, which the check below reports.
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = utf8_of(it->path().filename());
        // Only names that is_unique_name accepts with one of these two suffixes are collected;
        // every other entry in `out` is left alone.
        if (filesys::is_unique_name(name, ".publish") ||
            filesys::is_unique_name(name, ".publish-old"))
            leftovers.push_back(it->path());
    }
    if (ec)
        return fail("cannot list " + quoted(out) + ": " + ec.message());
    // The first failed removal stops the loop; the trees removed before it stay removed and are
    // already logged.
    for (const auto& leftover : leftovers) {
        fs::remove_all(leftover, ec);
        if (ec)
            return fail("cannot remove " + quoted(leftover) +
                        ", left by an interrupted build: " + ec.message());
        log << "qel-publish: removed " << quoted(leftover) << ", left by an interrupted build\n";
    }
    return {};
}

} // namespace qel::publish
