// Checking an up-to-date installation: loose files and archive members hashed and compared with
// the patch list, as every patch sequence does. The loose files are also hashed by md5sum in the
// same run, for comparison (target: the check takes at most 1.1 times md5sum's time).
//
//   bench_check_installation [--dir DIR] [--size BYTES[K|M|G]] [--files N] [--members N]
//                            [--rounds N]
//
// The installation is generated once into DIR (default: a new directory in the system's
// temporary directory, removed afterwards) and reused when DIR already holds one of that shape.
// Default shape: about 2 GB, 5,000 loose files and 2 archives of 1,000 members each; the loose
// files hold 80 % of the bytes. Times are the best of --rounds (default 2), page cache warm.

#include "files/file_digest.hpp"
#include "startup.hpp"
#include "steps/archive_member_check.hpp"
#include "steps/file_walk.hpp"
#include "worker/patch_worker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <qel/archive/archive_store.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shape {
    std::uint64_t size = 2'000'000'000;
    std::uint64_t files = 5000;
    std::uint64_t members = 1000;
    int rounds = 2;

    std::string tag() const {
        return std::to_string(size) + "-" + std::to_string(files) + "-" + std::to_string(members);
    }
};

std::uint64_t parse_size(std::string text) {
    std::uint64_t factor = 1;
    switch (text.empty() ? ' ' : text.back()) {
    case 'K':
        factor = 1ull << 10;
        break;
    case 'M':
        factor = 1ull << 20;
        break;
    case 'G':
        factor = 1ull << 30;
        break;
    default:
        break;
    }
    if (factor != 1)
        text.pop_back();
    return std::stoull(text) * factor;
}

// Content that compresses a little, like game data, produced fast.
void fill(std::vector<std::uint8_t>& bytes, std::mt19937_64& random) {
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        auto value = random();
        if ((value & 3) == 0)
            value &= 0x0f0f0f0f0f0f0f0fULL;
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
            bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
}

qel::File listed(const std::string& name, const std::vector<std::uint8_t>& content) {
    return {name, qel::digest_of_bytes(content).value()};
}

struct Installation {
    qel::Directory loose{"all", {}};
    qel::Directory archives{"all", {}};
    std::vector<fs::path> loose_paths;
    std::uint64_t loose_bytes = 0;
    std::uint64_t member_bytes = 0;
};

// Writes the installation (unless `reuse`) and returns the patch list describing it.
Installation make_installation(const fs::path& dir, const Shape& shape, bool reuse) {
    Installation out;
    std::mt19937_64 random(2024);
    const std::uint64_t loose_total = shape.size / 10 * 8;
    const std::uint64_t member_total = shape.size - loose_total;
    const std::uint64_t file_size = loose_total / shape.files;
    const std::uint64_t member_size = member_total / (2 * shape.members);
    std::vector<std::uint8_t> content;

    const std::uint64_t per_directory = 100;
    for (std::uint64_t i = 0; i < shape.files; ++i) {
        const auto sub = "dir" + std::to_string(i / per_directory);
        const auto name = "file" + std::to_string(i) + ".bin";
        if (out.loose.children.empty() ||
            std::get<qel::Directory>(out.loose.children.back().kind).name != sub)
            out.loose.children.push_back({qel::Directory{sub, {}}});
        content.resize(file_size + (i % 7) * 4096);
        fill(content, random);
        const auto path = dir / sub / name;
        if (!reuse) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(content.data()),
                       static_cast<std::streamsize>(content.size()));
        }
        std::get<qel::Directory>(out.loose.children.back().kind)
            .children.push_back({listed(name, content)});
        out.loose_paths.push_back(path);
        out.loose_bytes += content.size();
    }

    for (int a = 0; a < 2; ++a) {
        qel::Archive archive{"pack" + std::to_string(a) + ".arc", {}};
        auto paths = qel::archive_paths_replacing_extension(dir / archive.name);
        std::optional<qel::archive::ArchiveStore> store;
        if (!reuse) {
            auto opened = qel::archive::ArchiveStore::open(paths);
            if (!opened) {
                std::fprintf(stderr, "open: %s\n", qel::archive::to_string(opened.error()).data());
                std::exit(1);
            }
            store.emplace(std::move(*opened));
        }
        for (std::uint64_t m = 0; m < shape.members; ++m) {
            content.resize(member_size + (m % 5) * 1024);
            fill(content, random);
            const auto name = "textures\\t" + std::to_string(m) + ".dds";
            if (store && !store->add_member(name, content)) {
                std::fprintf(stderr, "add_member failed\n");
                std::exit(1);
            }
            archive.files.push_back(listed(name, content));
            out.member_bytes += content.size();
        }
        if (store && (!store->save() || !store->compact())) {
            std::fprintf(stderr, "save failed\n");
            std::exit(1);
        }
        out.archives.children.push_back({std::move(archive)});
    }
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_md5sum(const fs::path& dir, const std::vector<fs::path>& files) {
    const auto list = dir / "md5sum-input.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& file : files)
            out << file.string() << '\0';
    }
    const auto command = "xargs -0 md5sum < '" + list.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "md5sum failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

double run_check(qel::PatchWorker& worker, qel::Receiver<qel::WorkerEvent>& events,
                 const qel::Directory& directory, std::uint64_t count, const fs::path& dir) {
    auto url = worker.endpoints.patch_url.join("all/");
    const auto start = Clock::now();
    qel::FileWalk walk(worker.step_context(), "all", count);
    auto checked = walk.walk(directory, dir, *url);
    const auto elapsed = seconds_since(start);
    if (!checked || walk.result().checked != count) {
        std::fprintf(stderr, "check failed: %s\n", checked ? "count" : checked.error().c_str());
        std::exit(1);
    }
    while (events.try_receive()) {
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    Shape shape;
    std::optional<fs::path> given_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--dir")
            given_dir = argv[i + 1];
        else if (option == "--size")
            shape.size = parse_size(argv[i + 1]);
        else if (option == "--files")
            shape.files = std::stoull(argv[i + 1]);
        else if (option == "--members")
            shape.members = std::stoull(argv[i + 1]);
        else if (option == "--rounds")
            shape.rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const auto dir = given_dir
                         ? *given_dir
                         : fs::temp_directory_path() /
                               ("qel-bench-install-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const auto marker = dir / "bench-shape.txt";
    std::string existing;
    std::ifstream(marker) >> existing;
    const bool reuse = existing == shape.tag();
    if (!reuse) {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
    }

    std::printf("installation: %s (%s)\n", dir.string().c_str(), reuse ? "reused" : "generating");
    std::fflush(stdout);
    auto start = Clock::now();
    auto installation = make_installation(dir, shape, reuse);
    if (!reuse)
        std::ofstream(marker) << shape.tag();
    std::printf("%s in %.1f s: %llu loose files (%.1f MB), 2 archives of %llu members (%.1f MB)\n",
                reuse ? "listed" : "generated", seconds_since(start),
                static_cast<unsigned long long>(shape.files), installation.loose_bytes / 1e6,
                static_cast<unsigned long long>(shape.members), installation.member_bytes / 1e6);

    auto launcher = qel::initialize_launcher(dir / "launcher.exe", "patch.invalid", {},
                                             qel::Console([](auto) {}, [](auto) {}));
    if (!launcher) {
        std::fprintf(stderr, "initialize: %s\n", launcher.error().c_str());
        return 1;
    }
    auto& worker = *launcher->worker;
    auto& events = launcher->event_receiver;

    // Warm the page cache so both sides read from memory.
    run_md5sum(dir, installation.loose_paths);

    double best_md5sum = 1e9, best_loose = 1e9, best_members = 1e9;
    const auto member_count = 2 * shape.members;
    for (int round = 0; round < shape.rounds; ++round) {
        best_md5sum = std::min(best_md5sum, run_md5sum(dir, installation.loose_paths));
        best_loose =
            std::min(best_loose, run_check(worker, events, installation.loose, shape.files, dir));
        best_members = std::min(
            best_members, run_check(worker, events, installation.archives, member_count, dir));
    }
    fs::remove(dir / "md5sum-input.txt");

    std::printf("loose files  md5sum %7.3f s   check %7.3f s   ratio %.3f   (%.0f MB/s)\n",
                best_md5sum, best_loose, best_loose / best_md5sum,
                installation.loose_bytes / 1e6 / best_loose);
    std::printf("members      check %7.3f s   %.0f members/s   %.1f MB/s unpacked\n", best_members,
                member_count / best_members, installation.member_bytes / 1e6 / best_members);
    if (!given_dir)
        fs::remove_all(dir);
    return 0;
}
