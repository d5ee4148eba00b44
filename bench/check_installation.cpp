// Checking an up-to-date installation: loose files and archive members hashed and compared with
// the patch list, as every patch sequence does, against md5sum over the same content in the same
// run (the loose files, and each member's unpacked content written out as a file). Target: the
// second check (memo warm) takes at most half of md5sum's time.
//
//   bench_check_installation [--dir DIR] [--shape loose|archives|both] [--size BYTES[K|M|G]]
//                            [--rounds N] [--no-serial] [--window]
//
// Shapes: "loose", about 2 GB in 5,000 loose files and 2 archives of 1,000 members (the loose
// files hold 80 % of the bytes); "archives", 80 % of the bytes in 3 archives of 2,000 members and
// the rest in 1,000 loose files. --size scales both. Each installation is generated once into
// DIR/<shape> (default DIR: a new directory in the system's temporary directory, removed
// afterwards) and reused when it already holds one of that shape. Page cache warm; times are the
// best of --rounds (default 2). Rows:
//   serial   the walk alone, no memo (the check as it was before digests were computed ahead)
//   first    look-ahead on every core, memo empty
//   second   look-ahead on every core, memo warm
// Peak memory is the check's own (the process's resident set, sampled every millisecond);
// md5sum's is the largest of its processes.
//
// --window (needs DISPLAY) then checks once more (memo warm) with the launcher's window showing
// the check's events, twice: drawing every frame at the display's rate, as the window did while
// anything changed, and with the window's own pacing (at most 30 frames a second while only
// the progress moves). Rows: the check's time, the CPU of the window's thread (drawing) and of
// the whole process, and the frames drawn.

#include "files/file_digest.hpp"
#include "startup.hpp"
#include "steps/archive_member_check.hpp"
#include "steps/file_walk.hpp"
#include "ui/frame_pacer.hpp"
#include "ui/launcher_window_shell.hpp"
#include "worker/patch_worker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <qel/archive/archive_store.hpp>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Shape {
    std::string name;
    std::uint64_t size = 2'000'000'000;
    std::uint64_t files = 5000;
    std::uint64_t archives = 2;
    std::uint64_t members = 1000;
    std::uint64_t loose_percent = 80;

    std::string tag() const {
        return name + "-" + std::to_string(size) + "-" + std::to_string(files) + "-" +
               std::to_string(archives) + "-" + std::to_string(members) + "-" +
               std::to_string(loose_percent);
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

void write_out(const fs::path& path, const std::vector<std::uint8_t>& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

struct Installation {
    qel::Directory list{"all", {}};
    std::uint64_t count = 0;
    // What md5sum reads: the loose files and the members' contents written out.
    std::vector<fs::path> md5sum_paths;
    std::uint64_t loose_bytes = 0;
    std::uint64_t member_bytes = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Writes the installation (unless `reuse`) and returns the patch list describing it.
Installation make_installation(const fs::path& dir, const Shape& shape, bool reuse) {
    Installation out;
    std::mt19937_64 random(2024);
    const std::uint64_t loose_total = shape.size / 100 * shape.loose_percent;
    const std::uint64_t member_total = shape.size - loose_total;
    const std::uint64_t file_size = loose_total / shape.files;
    const std::uint64_t member_size = member_total / (shape.archives * shape.members);
    std::vector<std::uint8_t> content;

    const std::uint64_t per_directory = 100;
    for (std::uint64_t i = 0; i < shape.files; ++i) {
        const auto sub = "dir" + std::to_string(i / per_directory);
        const auto name = "file" + std::to_string(i) + ".bin";
        if (out.list.children.empty() ||
            !std::holds_alternative<qel::Directory>(out.list.children.back().kind) ||
            std::get<qel::Directory>(out.list.children.back().kind).name != sub)
            out.list.children.push_back({qel::Directory{sub, {}}});
        content.resize(file_size + (i % 7) * 4096);
        fill(content, random);
        const auto path = dir / sub / name;
        if (!reuse)
            write_out(path, content);
        std::get<qel::Directory>(out.list.children.back().kind)
            .children.push_back({listed(name, content)});
        out.md5sum_paths.push_back(path);
        out.loose_bytes += content.size();
        ++out.count;
    }

    for (std::uint64_t a = 0; a < shape.archives; ++a) {
        qel::Archive archive{"pack" + std::to_string(a) + ".arc", {}};
        auto paths = qel::archive_paths_replacing_extension(dir / archive.name);
        std::optional<qel::archive::ArchiveStore> store;
        if (!reuse) {
            auto opened = qel::archive::ArchiveStore::open(paths);
            if (!opened)
                fail("open: " + std::string(qel::archive::to_string(opened.error())));
            store.emplace(std::move(*opened));
        }
        for (std::uint64_t m = 0; m < shape.members; ++m) {
            content.resize(member_size + (m % 5) * 1024);
            fill(content, random);
            const auto name = "textures\\t" + std::to_string(m) + ".dds";
            const auto written_out =
                dir / "members-out" / ("pack" + std::to_string(a)) / ("t" + std::to_string(m));
            if (store) {
                if (!store->add_member(name, content))
                    fail("add_member failed");
                write_out(written_out, content);
            }
            archive.files.push_back(listed(name, content));
            out.md5sum_paths.push_back(written_out);
            out.member_bytes += content.size();
            ++out.count;
        }
        if (store && (!store->save() || !store->compact()))
            fail("save failed");
        out.list.children.push_back({std::move(archive)});
    }
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measure {
    double seconds = 1e9;
    double peak_mb = 0;
    void keep(double s, double mb) {
        seconds = std::min(seconds, s);
        peak_mb = std::max(peak_mb, mb);
    }
};

// The process's resident set now, in MB (Linux).
double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The largest resident set seen while it lives, sampled every millisecond. Memory freed before
// (by the generation or an earlier check) is given back to the system first, so it is not
// counted.
class PeakMemory {
public:
    PeakMemory() {
        malloc_trim(0);
        sampler_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                peak_ = std::max(peak_.load(), resident_mb());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    double stop() {
        sampler_.request_stop();
        sampler_.join();
        return std::max(peak_.load(), resident_mb());
    }

private:
    std::atomic<double> peak_ = 0;
    std::jthread sampler_;
};

struct Md5sumRun {
    double seconds = 0;
    double peak_mb = 0; // the largest md5sum process
};

Md5sumRun run_md5sum(const fs::path& dir, const std::vector<fs::path>& files) {
    const auto list = dir / "md5sum-input.txt";
    const auto peaks = dir / "md5sum-peaks.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& file : files)
            out << file.string() << '\0';
    }
    fs::remove(peaks);
    const auto command = "xargs -0 /usr/bin/time -a -o '" + peaks.string() + "' -f %M md5sum < '" +
                         list.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        fail("md5sum failed (it runs under /usr/bin/time)");
    Md5sumRun run{.seconds = seconds_since(start)};
    std::ifstream in(peaks);
    for (double kilobytes = 0; in >> kilobytes;)
        run.peak_mb = std::max(run.peak_mb, kilobytes / 1024.0);
    fs::remove(list);
    fs::remove(peaks);
    return run;
}

enum class Mode { Serial, MemoEmpty, MemoWarm };

Measure run_check(qel::PatchWorker& worker, qel::Receiver<qel::WorkerEvent>& events,
                  const Installation& installation, const fs::path& dir, const fs::path& cache,
                  Mode mode) {
    if (mode == Mode::MemoEmpty)
        fs::remove_all(cache);
    worker.digest_cache_dir = mode == Mode::Serial ? std::nullopt : std::optional<fs::path>(cache);
    auto url = worker.endpoints.patch_url.join("all/");
    PeakMemory memory;
    const auto start = Clock::now();
    qel::FileWalk walk(worker.step_context(), "all", installation.count);
    if (mode == Mode::Serial)
        walk.look_ahead_limits.threads = 0;
    auto checked = walk.walk(installation.list, dir, *url);
    const auto elapsed = seconds_since(start);
    if (!checked || walk.result().checked != installation.count)
        fail("check failed: " + (checked ? std::string("count") : checked.error()));
    while (events.try_receive()) {
    }
    Measure measure;
    measure.keep(elapsed, memory.stop());
    return measure;
}

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One warm check on a thread of its own while the window, on this thread, shows its events.
void check_with_window(const Installation& installation, const fs::path& dir, const fs::path& cache,
                       bool every_frame) {
    auto launcher = qel::initialize_launcher(dir / "launcher.exe", "patch.invalid", {},
                                             qel::Console([](auto) {}, [](auto) {}));
    if (!launcher)
        fail("initialize: " + launcher.error());
    auto& worker = *launcher->worker;
    auto window = qel::ui::LauncherWindowShell::open(std::move(launcher->command_sender),
                                                     std::move(launcher->event_receiver),
                                                     {"https://example.invalid", {}, {}});
    if (!window)
        fail(window.error());
    double check_seconds = 0;
    const double thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread checker([&] {
        worker.send_event(qel::WorkerEvent::State{qel::WorkerState::Busy});
        // The window's receiver has moved: run_check finds nothing left to drain.
        check_seconds =
            run_check(worker, launcher->event_receiver, installation, dir, cache, Mode::MemoWarm)
                .seconds;
        worker.send_event(qel::WorkerEvent::State{qel::WorkerState::CloseWindow});
    });
    long frames = 0;
    qel::ui::FramePacer display_rate;
    while ((*window)->render_frame()) {
        ++frames;
        if (every_frame)
            display_rate.wait_for_next_frame();
        else
            (*window)->wait_for_next_frame();
    }
    const double drawing = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
    checker.join();
    const double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
    std::printf("%-34s %8.3f s  window thread %6.3f s CPU, process %6.3f s CPU, %ld frames\n",
                every_frame ? "check + window, every frame" : "check + window, paced",
                check_seconds, drawing, process, frames);
    std::fflush(stdout);
}

void bench_shape(const Shape& shape, const fs::path& root, int rounds, bool serial,
                 bool with_window) {
    const auto dir = root / shape.name;
    fs::create_directories(dir);
    const auto marker = dir / "bench-shape.txt";
    std::string existing;
    std::ifstream(marker) >> existing;
    const bool reuse = existing == shape.tag();
    if (!reuse) {
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove_all(entry.path());
    }
    std::printf("\n[%s] %s (%s)\n", shape.name.c_str(), dir.string().c_str(),
                reuse ? "reused" : "generating");
    std::fflush(stdout);
    auto start = Clock::now();
    if (!reuse) {
        // Generated in a child process, so that none of its memory stays in the one measured.
        const auto child = fork();
        if (child == 0) {
            make_installation(dir, shape, false);
            std::ofstream(marker) << shape.tag();
            std::_Exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            fail("generating the installation failed");
    }
    const auto installation = make_installation(dir, shape, true);
    std::printf("%s in %.1f s: %llu loose files (%.1f MB), %llu archives of %llu members "
                "(%.1f MB unpacked)\n",
                reuse ? "listed" : "generated", seconds_since(start),
                static_cast<unsigned long long>(shape.files), installation.loose_bytes / 1e6,
                static_cast<unsigned long long>(shape.archives),
                static_cast<unsigned long long>(shape.members), installation.member_bytes / 1e6);

    const auto cache = root / ("cache-" + shape.name);
    auto launcher = qel::initialize_launcher(dir / "launcher.exe", "patch.invalid", {},
                                             qel::Console([](auto) {}, [](auto) {}));
    if (!launcher)
        fail("initialize: " + launcher.error());
    auto& worker = *launcher->worker;
    auto& events = launcher->event_receiver;

    // Warm the page cache so every side reads from memory.
    run_md5sum(dir, installation.md5sum_paths);
    Measure md5sum, serial_check, first, second;
    for (int round = 0; round < rounds; ++round) {
        const auto m = run_md5sum(dir, installation.md5sum_paths);
        md5sum.keep(m.seconds, m.peak_mb);
        if (serial) {
            const auto c = run_check(worker, events, installation, dir, cache, Mode::Serial);
            serial_check.keep(c.seconds, c.peak_mb);
        }
        const auto f = run_check(worker, events, installation, dir, cache, Mode::MemoEmpty);
        first.keep(f.seconds, f.peak_mb);
        const auto s = run_check(worker, events, installation, dir, cache, Mode::MemoWarm);
        second.keep(s.seconds, s.peak_mb);
    }

    const double total_mb = (installation.loose_bytes + installation.member_bytes) / 1e6;
    const auto row = [&](const char* name, const Measure& m) {
        std::printf("%-34s %8.3f s  %5.2fx md5sum  %7.0f MB/s  peak %6.1f MB\n", name, m.seconds,
                    m.seconds / md5sum.seconds, total_mb / m.seconds, m.peak_mb);
    };
    row("md5sum", md5sum);
    if (serial)
        row("check, serial, no memo (before)", serial_check);
    row("check, look-ahead, memo empty", first);
    row("check, look-ahead, memo warm", second);
    if (with_window) {
        // Warm the memo again: the rounds above end with it warm, unless there were none.
        run_check(worker, events, installation, dir, cache, Mode::MemoEmpty);
        check_with_window(installation, dir, cache, true);
        check_with_window(installation, dir, cache, false);
    }
    fs::remove_all(cache);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> given_dir;
    std::string which = "both";
    std::optional<std::uint64_t> size;
    int rounds = 2;
    bool serial = true;
    bool with_window = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--no-serial")
            serial = false;
        else if (option == "--window")
            with_window = true;
        else if (option == "--dir" && has_value)
            given_dir = argv[++i];
        else if (option == "--shape" && has_value)
            which = argv[++i];
        else if (option == "--size" && has_value)
            size = parse_size(argv[++i]);
        else if (option == "--rounds" && has_value)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            fail("usage: bench_check_installation [--dir DIR] [--shape loose|archives|both] "
                 "[--size BYTES[K|M|G]] [--rounds N] [--no-serial] [--window]");
    }
    const auto root = given_dir
                          ? *given_dir
                          : fs::temp_directory_path() /
                                ("qel-bench-install-" + std::to_string(std::random_device{}()));
    std::vector<Shape> shapes;
    if (which == "loose" || which == "both")
        shapes.push_back({.name = "loose"});
    if (which == "archives" || which == "both")
        shapes.push_back({.name = "archives",
                          .files = 1000,
                          .archives = 3,
                          .members = 2000,
                          .loose_percent = 20});
    if (shapes.empty())
        fail("unknown shape: " + which);
    for (auto& shape : shapes) {
        if (size)
            shape.size = *size;
        bench_shape(shape, root, rounds, serial, with_window);
    }
    if (!given_dir)
        fs::remove_all(root);
    return 0;
}
