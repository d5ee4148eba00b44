// Packs and unpacks 64 MiB of game-like data with the archive entry codec and, on the same
// input in the same run, with the system's compress/uncompress (ncompress), printing both
// throughputs. Not a test: run it by hand on a quiet machine. Each figure is the best of the
// repetitions, by the wall clock and by processor time (this process's for the codec, the
// finished child processes' for compress); on a shared, busy machine the processor-time ratio
// is the steadier one.
//
// Options: --mib N (input size, default 64), --repetitions N (default 3), --codec-only (skip
// compress/uncompress), --write-input FILE (also save the input, e.g. to run compress under a
// profiler on it). For instruction counts on a loaded machine, run a small input once under
// callgrind and count only the codec, e.g. with valgrind --tool=callgrind
// --toggle-collect='qel::archive::EntryCodec::pack*' bench_archive_codec --mib 8 --repetitions 1
// --codec-only (and compress/uncompress on the file written by --write-input).

#include "qel/archive/entry_codec.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t total_size = 64u << 20;
    int repetitions = 3;
    bool codec_only = false;
    std::string input_copy;
};

// Configuration and dialogue text: words from a fixed vocabulary with some structure.
void append_text(Bytes& out, std::size_t size, std::mt19937& random) {
    static const std::vector<std::string> vocabulary = [] {
        std::vector<std::string> words;
        std::mt19937 make(99);
        const std::string letters = "etaoinshrdlucmfwypvbgkqjxz";
        std::geometric_distribution<int> letter(0.15);
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int length = 2 + static_cast<int>(make() % 9);
            for (int j = 0; j < length; ++j)
                word += letters[static_cast<std::size_t>(std::min(letter(make), 25))];
            words.push_back(word);
        }
        return words;
    }();
    std::geometric_distribution<std::size_t> pick(0.01); // frequent words are frequent
    const std::size_t end = out.size() + size;
    int line = 0;
    while (out.size() < end) {
        std::string text;
        if (line % 12 == 0)
            text = "[section_" + std::to_string(random() % 400) + "]\n";
        text += vocabulary[pick(random) % vocabulary.size()] + " = ";
        const int words = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < words; ++i)
            text += vocabulary[pick(random) % vocabulary.size()] + (i + 1 < words ? " " : "");
        text += "\r\n";
        out.insert(out.end(), text.begin(), text.end());
        ++line;
    }
    out.resize(end);
}

// Item and monster tables: fixed-size little-endian records with ids, small counts and floats.
void append_table(Bytes& out, std::size_t size, std::mt19937& random) {
    const std::size_t end = out.size() + size;
    auto put = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    for (std::uint32_t id = random() % 1000; out.size() < end; ++id) {
        put(id);
        put(random() % 100);
        put(1000 + random() % 50 * 10);
        const float weight = static_cast<float>(random() % 400) / 4.0f;
        std::uint32_t bits;
        std::memcpy(&bits, &weight, 4);
        put(bits);
        put(id % 7 == 0 ? 0xFFFFFFFFu : 0);
        put(0);
    }
    out.resize(end);
}

// Textures and sounds that are already compressed: bytes without structure.
void append_compressed(Bytes& out, std::size_t size, std::mt19937& random) {
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(random() >> 24));
}

Bytes game_like_data(std::size_t total_size) {
    Bytes data;
    data.reserve(total_size);
    std::mt19937 random(2024);
    while (data.size() < total_size) {
        const std::size_t piece =
            std::min<std::size_t>(total_size - data.size(), (64u << 10) + random() % (960u << 10));
        switch (random() % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            append_text(data, piece, random);
            break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            append_table(data, piece, random);
            break;
        default:
            append_compressed(data, piece, random);
            break;
        }
    }
    return data;
}

struct Seconds {
    double wall = 1e30;
    double cpu = 1e30;
};

double own_cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The best wall-clock time and the best processor time, each over all repetitions.
template <typename Work> Seconds best_seconds(int repetitions, double (*cpu_clock)(), Work work) {
    Seconds best;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_clock();
        work();
        best.cpu = std::min(best.cpu, cpu_clock() - cpu_start);
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double megabytes_per_second(std::size_t bytes, double seconds) {
    return bytes / seconds / 1e6;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--mib" && has_value)
            options.total_size = std::strtoull(argv[++i], nullptr, 10) << 20;
        else if (arg == "--repetitions" && has_value)
            options.repetitions = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--codec-only")
            options.codec_only = true;
        else if (arg == "--write-input" && has_value)
            options.input_copy = argv[++i];
        else
            return false;
    }
    return options.total_size > 0;
}

} // namespace

int main(int argc, char** argv) {
    using qel::archive::EntryCodec;
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--mib N] [--repetitions N] [--codec-only] "
                     "[--write-input FILE]\n",
                     argv[0]);
        return 2;
    }
    const int repetitions = options.repetitions;
    const Bytes data = game_like_data(options.total_size);
    if (!options.input_copy.empty())
        write_file(options.input_copy, data);

    Bytes packed;
    const Seconds pack_seconds =
        best_seconds(repetitions, own_cpu_seconds, [&] { packed = EntryCodec::pack(data); });
    bool restored_ok = false;
    const Seconds unpack_seconds = best_seconds(repetitions, own_cpu_seconds, [&] {
        const auto restored = EntryCodec::unpack(packed, static_cast<std::uint32_t>(data.size()));
        restored_ok = restored && *restored == data;
    });
    if (options.codec_only) {
        std::printf("input: %zu bytes, packed %zu bytes (best of %d)\n", data.size(), packed.size(),
                    repetitions);
        std::printf("entry codec: pack %.1f MB/s, unpack %.1f MB/s (wall clock); pack %.1f MB/s, "
                    "unpack %.1f MB/s (processor time)\n",
                    megabytes_per_second(data.size(), pack_seconds.wall),
                    megabytes_per_second(data.size(), unpack_seconds.wall),
                    megabytes_per_second(data.size(), pack_seconds.cpu),
                    megabytes_per_second(data.size(), unpack_seconds.cpu));
        if (!restored_ok)
            std::printf("FAILED: unpacking did not restore the input\n");
        return restored_ok ? 0 : 1;
    }

    const auto dir = std::filesystem::temp_directory_path() /
                     ("qel-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto input = dir / "input.bin";
    const auto z = dir / "input.Z";
    write_file(input, data);
    const std::string compress = "compress -c \"" + input.string() + "\" > \"" + z.string() + "\"";
    // Debian diverts ncompress's uncompress to uncompress.real and installs gzip's script as
    // uncompress, so "compress -d" is the way to reach ncompress's own decoder.
    const std::string uncompress = "compress -d -c \"" + z.string() + "\" > /dev/null";
    bool tool_ok = true;
    const Seconds compress_seconds = best_seconds(repetitions, children_cpu_seconds, [&] {
        tool_ok = std::system(compress.c_str()) != -1 && tool_ok;
    });
    const Seconds uncompress_seconds = best_seconds(repetitions, children_cpu_seconds, [&] {
        tool_ok = std::system(uncompress.c_str()) == 0 && tool_ok;
    });
    std::error_code ignored;
    const auto z_size = std::filesystem::file_size(z, ignored);
    std::filesystem::remove_all(dir, ignored);

    std::printf("input: %zu bytes of mixed text, tables and compressed data (best of %d)\n",
                data.size(), repetitions);
    std::printf("%-12s %12s %10s %10s %10s %10s %10s\n", "", "", "", "wall clock", "", "processor",
                "");
    std::printf("%-12s %12s %10s %10s %10s %10s %10s\n", "codec", "packed", "ratio", "pack MB/s",
                "unpack", "pack MB/s", "unpack");
    auto row = [&](const char* name, std::uintmax_t size, Seconds pack, Seconds unpack) {
        std::printf("%-12s %12ju %9.3f%% %10.1f %10.1f %10.1f %10.1f\n", name, size,
                    100.0 * static_cast<double>(size) / data.size(),
                    megabytes_per_second(data.size(), pack.wall),
                    megabytes_per_second(data.size(), unpack.wall),
                    megabytes_per_second(data.size(), pack.cpu),
                    megabytes_per_second(data.size(), unpack.cpu));
    };
    row("entry codec", packed.size(), pack_seconds, unpack_seconds);
    row("ncompress", static_cast<std::uintmax_t>(z_size), compress_seconds, uncompress_seconds);
    std::printf(
        "speed vs ncompress: pack %.2fx, unpack %.2fx (wall clock); "
        "pack %.2fx, unpack %.2fx (processor time)\n",
        compress_seconds.wall / pack_seconds.wall, uncompress_seconds.wall / unpack_seconds.wall,
        compress_seconds.cpu / pack_seconds.cpu, uncompress_seconds.cpu / unpack_seconds.cpu);
    if (!restored_ok || !tool_ok) {
        std::printf("FAILED: %s\n", restored_ok ? "compress/uncompress did not run"
                                                : "unpacking did not restore the input");
        return 1;
    }
    return 0;
}
