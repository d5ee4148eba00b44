// `qel-publish build`: turns a game directory into the patch server's tree.
//
//   OUT/qelpatch/vasta10/meta/status.json
//   OUT/qelpatch/vasta10/meta/patchlist.json
//   OUT/qelpatch/vasta10/base/vasta10.zip
//   OUT/qelpatch/vasta10/patch/<platform>/...            loose files
//   OUT/qelpatch/vasta10/patch/<platform>/.../X.archive/  members of the pair X.hed / X.dat
//   OUT/qelpatch/vasta10/meta/release.txt, release.sig    with --sign: the signed release
//
// The tree is built beside the old one and swapped in at the end, so a server that is live
// while publishing never serves a patch list whose files are not there yet.

#include "build_command.hpp"

#include "base_zip.hpp"
#include "build_places.hpp"
#include "changed_list.hpp"
#include "common/options.hpp"
#include "documents/patch_list.hpp"
#include "download/download.hpp"
#include "failure.hpp"
#include "files/file_digest.hpp"
#include "interruption.hpp"
#include "platform_overrides.hpp"
#include "progress.hpp"
#include "publish_json.hpp"
#include "publish_names.hpp"
#include "qel/archive/archive_store.hpp"
#include "release_signing.hpp"
#include "server_layout.hpp"
#include "server_tree.hpp"
#include "signing/content_check.hpp"
#include "signing/release_record.hpp"
#include "signing_key.hpp"
#include "source_tree.hpp"
#include "tree_swap.hpp"
#include "validate.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>
#include <string>
#include <system_error>
#include <vector>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

// `--sign -`: the key comes from standard input.
const fs::path key_from_standard_input = "-";

// Filled from the command line by parse_options; game, base and out are required, and platform
// starts as the all tree.
struct BuildOptions {
    fs::path game;
    fs::path base;
    fs::path out;
    std::string platform{layout::platform_all};
    std::optional<fs::path> game_windows; // a windows-x86 tree published beside the all tree
    std::optional<fs::path> changed_list; // where the changed URL paths go
    bool quiet = false;                   // errors only
    bool maintenance = false;
    std::optional<fs::path> sign_key;
    std::optional<std::uint64_t> release;
    bool force_release = false;
};

// "all or windows-x86"
std::string platform_choices() {
    std::string text;
    for (std::size_t i = 0; i < layout::platforms.size(); ++i) {
        if (i > 0)
            text += i + 1 == layout::platforms.size() ? " or " : ", ";
        text += layout::platforms[i];
    }
    return text;
}

// Each spec says whether the option takes a value; the array's size must match the eleven entries
// listed.
constexpr std::array<tool::OptionSpec, 11> build_option_specs{{{"--game", true},
                                                               {"--quiet", false},
                                                               {"--changed-list", true},
                                                               {"--game-windows-x86", true},
                                                               {"--base", true},
                                                               {"--out", true},
                                                               {"--platform", true},
                                                               {"--maintenance", false},
                                                               {"--sign", true},
                                                               {"--release", true},
                                                               {"--force-release", false}}};

// Parsing comes first, then every option is applied in the order parsed, so a repeated option
// keeps its last value; the checks that tie options together run last.
Result<BuildOptions> parse_options(std::span<const std::string_view> args) {
    BuildOptions options;
    auto parsed = tool::parse_arguments(args, build_option_specs);
    if (!parsed)
        return fail(parsed.error());
    if (!parsed->operands.empty())
        return fail("unexpected argument '" + parsed->operands.front() + "'");
    for (const auto& [arg, value] : parsed->options) {
        const auto* v = &value;
        if (arg == "--maintenance")
            options.maintenance = true;
        else if (arg == "--force-release")
            options.force_release = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg == "--game")
            options.game = *v;
        else if (arg == "--base")
            options.base = *v;
        else if (arg == "--out")
            options.out = *v;
        else if (arg == "--platform")
            options.platform = *v;
        else if (arg == "--game-windows-x86")
            options.game_windows = *v;
        else if (arg == "--changed-list")
            options.changed_list = *v;
        else if (arg == "--sign")
            options.sign_key = *v;
        else if (arg == "--release") {
            std::uint64_t number = 0;
            const auto* end = v->data() + v->size();
            // from_chars refuses a sign or letters and stops at the first non-digit, stop != end
            // refuses trailing text such as 12x, and the leading-zero test refuses 0 and 007; an
            // empty value fails on the error test before front is reached.
            auto [stop, error] = std::from_chars(v->data(), end, number);
            if (error != std::errc() || stop != end || number == 0 || v->front() == '0' ||
                number > signing::max_release_number)
                return fail("--release must be a whole number from 1 to " +
                            std::to_string(signing::max_release_number));
            options.release = number;
        }
    }
    // Only signing uses --release, and --force-release only relaxes the check on a given
    // --release, so each is refused without the option it relies on.
    if (options.release && !options.sign_key)
        return fail("--release needs --sign");
    if (options.force_release && !options.release)
        return fail("--force-release needs --release");
    if (options.game.empty() || options.base.empty() || options.out.empty())
        return fail("--game, --base and --out are required");
    // The platform must match one of layout::platforms exactly.
    if (std::ranges::find(layout::platforms, options.platform) == layout::platforms.end())
        return fail("--platform must be " + platform_choices());
    // A windows-x86 tree is published beside the all tree, so the game directory must be that all
    // tree.
    if (options.game_windows && options.platform != layout::platform_all)
        return fail("--game-windows-x86 needs the game directory as the all tree (--platform all)");
    return options;
}

// The digest is taken from the copy just made, so it describes the bytes the server will hold.
Result<std::string> copy_and_digest(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return fail("cannot copy " + quoted(from) + " to " + quoted(to) + ": " + ec.message());
    auto digest = file_digest(to);
    if (!digest)
        return fail("cannot read " + quoted(to) + ": " + digest.error().message());
    return *digest;
}

Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (auto written = filesys::write_whole_file(path, bytes); !written)
        return fail("cannot write " + quoted(path) + ": " + filesys::error_text(written.error()));
    return {};
}

// Copies a game tree below server_dir_ and builds the matching patch list entries. Directories
// recurse, a .hed with its .dat becomes an Archive whose members are written as separate files,
// and any other file is copied whole. With bind_files_ set, each published file also gets its
// SHA-256 and size.
class TreePublisher {
public:
    // `bind_files`: a signed release binds every file by its SHA-256 and size.
    TreePublisher(fs::path server_dir, Progress& progress, bool bind_files)
        : server_dir_(std::move(server_dir)), progress_(progress), bind_files_(bind_files) {}

    // Publishes the directory `local` of the game at `remote` (below the patch directory).
    Result<Directory> directory(const SourceNode& local, const fs::path& remote, std::string name) {
        // The stop signal is checked before each node, so an interruption ends the walk between
        // files.
        Directory dir{std::move(name), {}};
        for (const auto& node : local.children) {
            if (int signal = progress_.stop_signal())
                return interrupted(signal);
            if (node.directory) {
                auto child = directory(node, join_relative_utf8(remote, node.name), node.name);
                if (!child)
                    return std::unexpected(child.error());
                dir.children.push_back(PatchEntry{*std::move(child)});
                continue;
            }
            auto child = file_or_archive(local, node, remote);
            if (!child)
                return std::unexpected(child.error());
            // An empty optional is a data file that its header's archive entry already covers, so
            // it adds no entry of its own.
            if (*child)
                dir.children.push_back(**child);
        }
        return dir;
    }

private:
    // Only a non-directory of exactly that name counts, so a directory called x.dat does not make
    // x.hed an archive.
    static const SourceNode* sibling_file(const SourceNode& dir, std::string_view name) {
        for (const auto& node : dir.children)
            if (node.name == name && !node.directory)
                return &node;
        return nullptr;
    }

    Result<std::optional<PatchEntry>> file_or_archive(const SourceNode& dir, const SourceNode& node,
                                                      const fs::path& remote) {
        // A data file is published with its header file; one without a header is a loose file.
        const std::string_view name = node.name;
        // The last four characters are cut off, with min keeping short names in range: x.hed gives
        // x, and a two-character name gives an empty stem.
        const auto stem = name.substr(0, name.size() - std::min<std::size_t>(4, name.size()));
        // A data file with a header beside it is published on the header's turn; a header without
        // a data file falls through and is copied as a loose file, as is a lone data file.
        if (name.ends_with(".dat") && sibling_file(dir, std::string(stem) + ".hed"))
            return std::nullopt;
        if (name.ends_with(".hed")) {
            if (const auto* dat = sibling_file(dir, std::string(stem) + ".dat")) {
                auto archive = publish_archive(node, *dat, std::string(stem), remote);
                if (!archive)
                    return std::unexpected(archive.error());
                return PatchEntry{*std::move(archive)};
            }
        }
        progress_.tick(name);
        // The copy goes below server_dir_ at remote, and its directories are made first.
        const auto target = join_relative_utf8(server_dir_ / remote, name);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return fail("cannot create " + quoted(target.parent_path()) + ": " + ec.message());
        auto digest = copy_and_digest(node.source, target);
        if (!digest)
            return std::unexpected(digest.error());
        File file{node.name, *digest};
        if (bind_files_) {
            auto measured = signing::measure_file(target);
            if (!measured)
                return fail("cannot read " + quoted(target) + ": " +
                            measured.error().display_text());
            bind(file, *measured);
        }
        return PatchEntry{std::move(file)};
    }

    Result<Archive> publish_archive(const SourceNode& hed, const SourceNode& dat,
                                    const std::string& stem, const fs::path& remote) {
        // Both source files exist here, since file_or_archive calls this only for a header with a
        // data file beside it.
        auto store = archive::ArchiveStore::open({hed.source, dat.source});
        if (!store)
            return fail(quoted(hed.path) + ": " + std::string(archive::to_string(store.error())));
        Archive result{stem, {}};
        // Names are sorted and duplicates dropped, so each member is published once and in name
        // order, whatever the header lists.
        std::vector<std::string> names = store->names();
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const auto member_text = [&](const std::string& member) {
            return quoted(hed.path) + " member \"" + member + "\": ";
        };
        for (const auto& member : names) {
            if (int signal = progress_.stop_signal())
                return interrupted(signal);
            // A name that is refused stops the whole build, as does a member that cannot be read.
            if (auto refused = refuse_member_name(member); !refused.empty())
                return fail(member_text(member) + refused);
            progress_.tick(member);
            auto content = store->read_member(member);
            if (!content)
                return fail(member_text(member) + std::string(archive::to_string(content.error())));
            // Only the first 96 bytes, or the whole member if it is shorter, are checked for a PEM
            // private-key header.
            if (begins_with_private_key(
                    std::string_view(reinterpret_cast<const char*>(content->data()),
                                     std::min<std::size_t>(content->size(), 96))))
                return fail(member_text(member) +
                            "the member begins with a PEM private-key header; a private key is "
                            "never published");
            // Each member becomes its own file in the stem's archive_directory under remote, with
            // directories made by write_file.
            auto written = write_file(
                join_relative_utf8(server_dir_ / remote / path_from_utf8(archive_directory(stem)),
                                   member),
                *content);
            if (!written)
                return std::unexpected(written.error());
            // The digest comes from the member's bytes as read, the same bytes just written.
            auto digest = digest_of_bytes(*content);
            if (!digest)
                return fail(member_text(member) + digest.error().message());
            File file{member, *std::move(digest)};
            if (bind_files_) {
                auto measured = signing::measure(*content);
                if (!measured)
                    return fail(member_text(member) + measured.error().display_text());
                bind(file, *measured);
            }
            result.files.push_back(std::move(file));
        }
        return result;
    }

    // The hash is stored as hex text and the size as decimal text.
    static void bind(File& file, const signing::SignedFile& measured) {
        file.sha256 = signing::to_hex(measured.sha256);
        file.size = std::to_string(measured.size);
    }

    fs::path server_dir_;
    Progress& progress_;
    bool bind_files_;
};

// Launchers refuse a release older than one they accepted, so a new release must have a
// number above the one published now; the default, the time in seconds, only grows.
Result<std::uint64_t> release_number(const BuildOptions& options) {
    // now is the wall-clock time in whole seconds since the epoch; it serves as the default number
    // and as the measure for the check below.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A number far ahead of the time is most likely a typo, and launchers that accept it refuse
    // every lower number from that key for good.
    constexpr std::uint64_t year = 366 * 24 * 60 * 60;
    // The limit is a 366-day year of 31,622,400 seconds past now: with now at 1,000,000,000,
    // release 1,040,000,000 is refused unless --force-release is given.
    if (options.release && !options.force_release &&
        *options.release > static_cast<std::uint64_t>(now.count()) + year)
        return fail("release " + std::to_string(*options.release) +
                    " is more than a year past the publish time in seconds (" +
                    std::to_string(now.count()) +
                    "); launchers that accept it refuse every lower number signed by this key "
                    "(give --force-release if it is meant)");
    // The release already published is read from the live tree in --out, not from staging, which
    // has none yet.
    auto published = published_release(ServerTree(options.out).root);
    if (!published)
        return fail("cannot read the published release: " + published.error());
    // Two builds within one second take the next number rather than fail.
    const auto number = options.release.value_or(
        std::max(static_cast<std::uint64_t>(now.count()), published->value_or(0) + 1));
    // This mainly catches a given --release, since the default is at least published + 1. Example:
    // published 1000 and now 990 give 1001 by default, while --release 1000 is refused.
    if (*published && number <= **published)
        return fail("release " + std::to_string(number) + " is not newer than release " +
                    std::to_string(**published) + " published in " + quoted(options.out) +
                    "; launchers that accepted it would refuse this one (give a larger --release)");
    return number;
}

struct Signing {
    SigningKey key;
    std::uint64_t release;
};

// The bytes of the files below `root`, for the summary.
std::uint64_t bytes_below(const fs::path& root) {
    std::uint64_t total = 0;
    std::error_code ec;
    // Iteration stops at the first error and the total read so far is returned, so the summary can
    // undercount but never fails the build.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            total += it->file_size(ec);
    return total;
}

Result<void> build(const BuildOptions& options, std::ostream& log, const BuildHooks& hooks) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<SourcePlace> places{{"the game directory", options.game},
                                    {"the base game directory", options.base}};
    if (options.game_windows)
        places.push_back({"the windows-x86 game directory", *options.game_windows});
    // "-" means standard input, not a file, so it is left out of the place checks.
    auto key_file = options.sign_key;
    if (key_file == key_from_standard_input)
        key_file.reset();
    if (auto checked = check_places(places, options.out, key_file); !checked)
        return checked;
    // Nested, the all tree would publish the Windows tree as a directory of its own (or the
    // reverse).
    if (options.game_windows && (lies_within(*options.game_windows, options.game) ||
                                 lies_within(options.game, *options.game_windows)))
        return fail("the windows-x86 game directory " + quoted(*options.game_windows) +
                    " and the game directory " + quoted(options.game) +
                    " lie inside one another; keep the two trees apart");
    if (options.changed_list && lies_within(*options.changed_list, options.out))
        return fail("the changed list " + quoted(*options.changed_list) +
                    " lies inside the output directory " + quoted(options.out) +
                    ", which the web server serves");

    // The key and the release number are checked before any work is done.
    std::optional<Signing> signer;
    // Standard input is read from hooks.key_input when that is set, otherwise from std::cin.
    if (options.sign_key) {
        auto key = *options.sign_key == key_from_standard_input
                       ? SigningKey::load(hooks.key_input ? *hooks.key_input : std::cin)
                       : SigningKey::load(*options.sign_key);
        if (!key)
            return fail(key.error());
        // The release number is worked out only when signing, and only after the key has loaded.
        auto release = release_number(options);
        if (!release)
            return std::unexpected(release.error());
        signer.emplace(Signing{*std::move(key), *release});
    }

    // Everything that is refused is refused before anything is written.
    auto game = read_source_tree(options.game, {"the game directory", true});
    if (!game)
        return std::unexpected(game.error());
    auto base = read_source_tree(options.base, {"the base game directory", false});
    if (!base)
        return std::unexpected(base.error());
    std::optional<SourceNode> game_windows;
    if (options.game_windows) {
        auto tree =
            read_source_tree(*options.game_windows, {"the windows-x86 game directory", true});
        if (!tree)
            return std::unexpected(tree.error());
        game_windows = *std::move(tree);
    }

    // The output directory is created only now, after every source tree has been read and
    // accepted.
    std::error_code ec;
    fs::create_directories(options.out, ec);
    if (ec)
        return fail("cannot create " + quoted(options.out) + ": " + ec.message());
    // Leftover trees from an earlier interrupted run are cleared before a new staging directory is
    // named.
    if (auto removed = remove_leftover_trees(options.out, log); !removed)
        return removed;
    // Staging lies inside --out under a fresh unique name, so nothing the live server serves is
    // touched until the swap.
    auto staging = options.out / filesys::unique_name(".publish");
    const ServerTree server(staging);
    // Its destructor runs on every exit from build, success included, removing whatever is left of
    // staging and ignoring errors.
    struct RemoveStaging {
        fs::path path;
        ~RemoveStaging() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_staging{staging};

    Progress progress(log, hooks.stop);
    // Files go below the staging tree's patch directory; signing decides whether each entry is
    // bound.
    TreePublisher publisher(server.patch(), progress, signer.has_value());
    // The game tree is published at the chosen platform's directory, whose name is also the
    // entry's name.
    auto platform_dir = publisher.directory(*game, options.platform, options.platform);
    if (!platform_dir)
        return std::unexpected(platform_dir.error());
    Directory root{"", {}};
    root.children.push_back(PatchEntry{*std::move(platform_dir)});
    if (game_windows) {
        const std::string windows{layout::platform_windows};
        auto windows_dir = publisher.directory(*game_windows, windows, windows);
        if (!windows_dir)
            return std::unexpected(windows_dir.error());
        // The all directory is the first child, pushed just above.
        auto& all_dir = std::get<Directory>(root.children.front().kind);
        // What the windows-x86 tree also has is taken out of the all directory; the counts
        // returned only feed the log line.
        auto left_out = leave_out_overridden(
            all_dir, *windows_dir, join_relative_utf8(server.patch(), layout::platform_all));
        if (!left_out)
            return std::unexpected(left_out.error());
        if (left_out->files + left_out->members > 0)
            log << "qel-publish: left out of the all list what the windows-x86 tree has: "
                << left_out->files << (left_out->files == 1 ? " file, " : " files, ")
                << left_out->members
                << (left_out->members == 1 ? " archive member\n" : " archive members\n");
        root.children.push_back(PatchEntry{*std::move(windows_dir)});
    }

    // What the launcher reads must be what the launcher's own reader accepts.
    auto patch_list = to_json(root);
    auto status =
        status_json(options.maintenance ? ServerStatus::Maintenance : ServerStatus::Online);
    auto as_bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // The patch list must parse back, with file bindings kept, to a tree equal to root; a list
    // that parses into a different tree fails too.
    if (auto parsed = parse_patch_list(as_bytes(patch_list), FileBindings::Kept);
        !parsed || *parsed != root)
        return fail("the patch list does not read back: " +
                    (parsed ? std::string("different tree") : parsed.error().message));
    if (auto parsed = parse_server_status(as_bytes(status)); !parsed)
        return fail("the status document does not read back: " + parsed.error().message);

    // Only after both documents read back is anything beyond the copied tree written: the base
    // ZIP, then the patch list and the status in meta.
    if (auto zip = write_base_zip(*base, server.base_game_zip(), progress); !zip)
        return zip;
    if (auto w = write_file(server.meta(layout::patch_list_file), as_bytes(patch_list)); !w)
        return w;
    if (auto w = write_file(server.meta(layout::status_file), as_bytes(status)); !w)
        return w;

    // The statement covers the files as they lie in the new tree, and is checked the way a
    // launcher checks it before the tree goes live.
    if (signer) {
        auto signed_release = sign_release_tree(server.root, signer->key, signer->release);
        if (!signed_release)
            return fail(signed_release.error());
        // Verification trusts only this key's public half, so it checks exactly what this build
        // signed.
        const signing::TrustedKeys own{{signer->key.public_key()}};
        if (auto verified = verify_release_tree(server.root, own); !verified)
            return fail("the signed release does not verify: " + verified.error());
        log << "qel-publish: signed release " << signer->release << "\n";
    }

    // This is the last stop check; past it the tree is swapped in and the run completes.
    if (int signal = progress.stop_signal())
        return interrupted(signal);
    std::vector<std::string> changed;
    if (options.changed_list) {
        // Changes are found by comparing the live tree with staging, so they must be taken before
        // the swap replaces the live one.
        auto paths = changed_paths(ServerTree(options.out).root, server.root);
        if (!paths)
            return std::unexpected(paths.error());
        changed = *std::move(paths);
    }
    auto live = ServerTree(options.out).top;
    // The live tree is moved aside under a unique name while the new one takes its place.
    auto aside = options.out / filesys::unique_name(".publish-old");
    if (auto swapped = swap_in_tree(server.top, live, aside); !swapped)
        return swapped;
    const auto counts = count_patch_list(root);
    // Elapsed time comes from the monotonic clock and is printed with one decimal.
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.1f", seconds.count());
    log << "qel-publish: published " << counts.files << (counts.files == 1 ? " file, " : " files, ")
        << counts.archive_members
        << (counts.archive_members == 1 ? " archive member" : " archive members")
        << " and the base game, " << format_size(bytes_below(ServerTree(options.out).root))
        << " in all, to " << quoted(live) << " in " << time_text << " s\n";
    if (options.changed_list) {
        std::string text;
        for (const auto& path : changed)
            text += path + "\n";
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // The list is written after the swap, so a failure here leaves a published tree, and the
        // message says so.
        if (auto written = filesys::write_file_atomically(*options.changed_list, bytes); !written)
            return fail("the tree is published, but the changed list cannot be written to " +
                        quoted(*options.changed_list) + ": " +
                        filesys::error_text(written.error()));
        log << "qel-publish: " << changed.size() << " changed paths listed in "
            << quoted(*options.changed_list) << "\n";
    }
    return {};
}

} // namespace

int run_build(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
              const BuildHooks& hooks) {
    auto options = parse_options(args);
    // Option errors are reported as usage errors in the tools' shared form.
    if (!options)
        return tool::usage_error_line(program_name, build_command, options.error().text, err);
    Result<void> built;
    // An ostream with no buffer fails every write and drops it, so --quiet silences the log
    // without other changes.
    std::ostream silent(nullptr); // --quiet: what goes here is dropped
    try {
        built = build(*options, options->quiet ? silent : err, hooks);
    } catch (const std::exception& error) {
        // Every expected failure is a Result; this is the last line against one that is not.
        built = fail(error.what());
    }
    if (!built) {
        // The failure still goes to err under --quiet, since only the log was silenced.
        err << "qel-publish build: " << built.error().text << "\n";
        // A stop by signal exits with 128 plus the signal number, as shells report it, so signal
        // 15 gives 143; any other failure gives exit_failed.
        return built.error().signal != 0 ? 128 + built.error().signal : exit_failed;
    }
    (void)out;
    return exit_ok;
}

int run_build(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    // The guard is held for the whole run, and hooks.stop asks InterruptionGuard::signal for a
    // pending stop; the overload that takes hooks does the work.
    const InterruptionGuard guard;
    return run_build(args, out, err, BuildHooks{[] { return InterruptionGuard::signal(); }});
}

} // namespace qel::publish
