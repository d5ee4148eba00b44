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
#include "documents/patch_list.hpp"
#include "failure.hpp"
#include "files/file_digest.hpp"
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
#include "tree_swap.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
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

struct BuildOptions {
    fs::path game;
    fs::path base;
    fs::path out;
    std::string platform{layout::platform_all};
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

Result<BuildOptions> parse_options(std::span<const std::string_view> args) {
    BuildOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg(args[i]);
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size())
                return fail(arg + " needs a value");
            return std::string(args[++i]);
        };
        if (arg == "--maintenance") {
            options.maintenance = true;
            continue;
        }
        if (arg == "--force-release") {
            options.force_release = true;
            continue;
        }
        auto v = value();
        if (!v)
            return std::unexpected(v.error());
        if (arg == "--game")
            options.game = *v;
        else if (arg == "--base")
            options.base = *v;
        else if (arg == "--out")
            options.out = *v;
        else if (arg == "--platform")
            options.platform = *v;
        else if (arg == "--sign")
            options.sign_key = *v;
        else if (arg == "--release") {
            std::uint64_t number = 0;
            const auto* end = v->data() + v->size();
            auto [stop, error] = std::from_chars(v->data(), end, number);
            if (error != std::errc() || stop != end || number == 0 || v->front() == '0' ||
                number > signing::max_release_number)
                return fail("--release must be a whole number from 1 to " +
                            std::to_string(signing::max_release_number));
            options.release = number;
        } else
            return fail("unknown option " + arg);
    }
    if (options.release && !options.sign_key)
        return fail("--release needs --sign");
    if (options.force_release && !options.release)
        return fail("--force-release needs --release");
    if (options.game.empty() || options.base.empty() || options.out.empty())
        return fail("--game, --base and --out are required");
    if (std::ranges::find(layout::platforms, options.platform) == layout::platforms.end())
        return fail("--platform must be " + platform_choices());
    for (const auto& dir : {options.game, options.base})
        if (!fs::is_directory(dir))
            return fail(quoted(dir) + " is not a directory");
    return options;
}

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

// Entries of a directory in byte order of their names, so the output never depends on the
// file system's listing order.
Result<std::vector<fs::directory_entry>> sorted_entries(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        entries.push_back(entry);
    if (ec)
        return fail("cannot list " + quoted(dir) + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return utf8_of(a.path().filename()) < utf8_of(b.path().filename());
    });
    return entries;
}

class TreePublisher {
public:
    // `bind_files`: a signed release binds every file by its SHA-256 and size.
    TreePublisher(fs::path server_dir, Progress& progress, bool bind_files)
        : server_dir_(std::move(server_dir)), progress_(progress), bind_files_(bind_files) {}

    // Publishes `local` (a directory of the game) at `remote` (below the platform directory).
    Result<Directory> directory(const fs::path& local, const fs::path& remote, std::string name) {
        Directory dir{std::move(name), {}};
        auto entries = sorted_entries(local);
        if (!entries)
            return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            auto file_name = utf8_of(entry.path().filename());
            if (auto refused = refuse_name(file_name); !refused.empty())
                return fail(quoted(entry.path()) + ": " + refused);
            if (entry.is_directory()) {
                auto child = directory(entry.path(), remote / file_name, file_name);
                if (!child)
                    return std::unexpected(child.error());
                dir.children.push_back(PatchEntry{*std::move(child)});
            } else if (entry.is_regular_file()) {
                auto child = file_or_archive(entry.path(), remote, file_name);
                if (!child)
                    return std::unexpected(child.error());
                if (*child)
                    dir.children.push_back(**child);
            }
        }
        return dir;
    }

private:
    static bool has_extension(const fs::path& path, std::string_view ext) {
        return path.extension() == ext;
    }

    static fs::path sibling(const fs::path& path, std::string_view ext) {
        auto other = path;
        return other.replace_extension(ext);
    }

    Result<std::optional<PatchEntry>> file_or_archive(const fs::path& path, const fs::path& remote,
                                                      const std::string& name) {
        // A data file is published with its header file; one without a header is a loose file.
        if (has_extension(path, ".dat") && fs::is_regular_file(sibling(path, ".hed")))
            return std::nullopt;
        if (has_extension(path, ".hed") && fs::is_regular_file(sibling(path, ".dat"))) {
            auto archive = publish_archive(path, remote);
            if (!archive)
                return std::unexpected(archive.error());
            return PatchEntry{*std::move(archive)};
        }
        progress_.tick(name);
        fs::path target = server_dir_ / remote / name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        auto digest = copy_and_digest(path, target);
        if (!digest)
            return std::unexpected(digest.error());
        File file{name, *digest};
        if (bind_files_) {
            auto measured = signing::measure_file(target);
            if (!measured)
                return fail("cannot read " + quoted(target) + ": " +
                            measured.error().display_text());
            bind(file, *measured);
        }
        return PatchEntry{std::move(file)};
    }

    Result<Archive> publish_archive(const fs::path& hed, const fs::path& remote) {
        auto stem = utf8_of(hed.stem());
        auto store = archive::ArchiveStore::open({hed, sibling(hed, ".dat")});
        if (!store)
            return fail(quoted(hed) + ": " + std::string(archive::to_string(store.error())));
        Archive result{stem, {}};
        std::vector<std::string> names = store->names();
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const auto& member : names) {
            if (auto refused = refuse_member_name(member); !refused.empty())
                return fail(quoted(hed) + " member \"" + member + "\": " + refused);
            progress_.tick(member);
            auto content = store->read_member(member);
            if (!content)
                return fail(quoted(hed) + " member \"" + member +
                            "\": " + std::string(archive::to_string(content.error())));
            auto written =
                write_file(server_dir_ / remote / archive_directory(stem) / member, *content);
            if (!written)
                return std::unexpected(written.error());
            auto digest = digest_of_bytes(*content);
            if (!digest)
                return fail(quoted(hed) + " member \"" + member +
                            "\": " + digest.error().message());
            File file{member, *std::move(digest)};
            if (bind_files_) {
                auto measured = signing::measure(*content);
                if (!measured)
                    return fail(quoted(hed) + " member \"" + member +
                                "\": " + measured.error().display_text());
                bind(file, *measured);
            }
            result.files.push_back(std::move(file));
        }
        return result;
    }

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
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto number = options.release.value_or(static_cast<std::uint64_t>(now.count()));
    // A number far ahead of the time is most likely a typo, and launchers that accept it refuse
    // every lower number from that key for good.
    constexpr std::uint64_t year = 366 * 24 * 60 * 60;
    if (options.release && !options.force_release &&
        *options.release > static_cast<std::uint64_t>(now.count()) + year)
        return fail("release " + std::to_string(number) +
                    " is more than a year past the publish time in seconds (" +
                    std::to_string(now.count()) +
                    "); launchers that accept it refuse every lower number signed by this key "
                    "(give --force-release if it is meant)");
    auto published = published_release(ServerTree(options.out).root);
    if (!published)
        return fail("cannot read the published release: " + published.error());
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

Result<void> build(const BuildOptions& options, std::ostream& log) {
    // The key and the release number are checked before any work is done.
    std::optional<Signing> signer;
    if (options.sign_key) {
        auto key = SigningKey::load(*options.sign_key);
        if (!key)
            return fail(key.error());
        auto release = release_number(options);
        if (!release)
            return std::unexpected(release.error());
        signer.emplace(Signing{*std::move(key), *release});
    }

    std::error_code ec;
    fs::create_directories(options.out, ec);
    if (ec)
        return fail("cannot create " + quoted(options.out) + ": " + ec.message());
    auto staging = options.out / filesys::unique_name(".publish");
    const ServerTree server(staging);
    struct RemoveStaging {
        fs::path path;
        ~RemoveStaging() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_staging{staging};

    Progress progress(log);
    TreePublisher publisher(server.patch(), progress, signer.has_value());
    auto platform_dir = publisher.directory(options.game, options.platform, options.platform);
    if (!platform_dir)
        return std::unexpected(platform_dir.error());
    Directory root{"", {}};
    root.children.push_back(PatchEntry{*std::move(platform_dir)});

    // What the launcher reads must be what the launcher's own reader accepts.
    auto patch_list = to_json(root);
    auto status =
        status_json(options.maintenance ? ServerStatus::Maintenance : ServerStatus::Online);
    auto as_bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    if (auto parsed = parse_patch_list(as_bytes(patch_list), FileBindings::Kept);
        !parsed || *parsed != root)
        return fail("the patch list does not read back: " +
                    (parsed ? std::string("different tree") : parsed.error().message));
    if (auto parsed = parse_server_status(as_bytes(status)); !parsed)
        return fail("the status document does not read back: " + parsed.error().message);

    if (auto zip = write_base_zip(options.base, server.base_game_zip(), progress); !zip)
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
        const signing::TrustedKeys own{{signer->key.public_key()}};
        if (auto verified = verify_release_tree(server.root, own); !verified)
            return fail("the signed release does not verify: " + verified.error());
        log << "qel-publish: signed release " << signer->release << "\n";
    }

    auto live = ServerTree(options.out).top;
    auto aside = options.out / filesys::unique_name(".publish-old");
    if (auto swapped = swap_in_tree(server.top, live, aside); !swapped)
        return swapped;
    log << "qel-publish: published " << progress.count() << " files to " << utf8_of(live) << "\n";
    return {};
}

} // namespace

int run_build(std::span<const std::string_view> args, std::ostream& /*out*/, std::ostream& err) {
    auto options = parse_options(args);
    if (!options)
        return tool::usage_error(program_name, build_command, options.error().text, err);
    auto built = build(*options, err);
    if (!built) {
        err << "qel-publish build: " << built.error().text << "\n";
        return exit_failed;
    }
    return exit_ok;
}

} // namespace qel::publish
