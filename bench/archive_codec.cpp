// Packs and unpacks 64 MiB of game-like data with the archive entry codec and, on the same
// input in the same run, with the system's compress/uncompress (ncompress), printing both
// throughputs. Not a test: run it by hand on a quiet machine.

#include "qel/archive/entry_codec.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t total_size = 64u << 20;
constexpr int repetitions = 3;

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

Bytes game_like_data() {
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

template <typename Work> double best_seconds(Work work) {
    double best = 1e30;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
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

} // namespace

int main() {
    using qel::archive::EntryCodec;
    const Bytes data = game_like_data();

    Bytes packed;
    const double pack_seconds = best_seconds([&] { packed = EntryCodec::pack(data); });
    bool restored_ok = false;
    const double unpack_seconds = best_seconds([&] {
        const auto restored = EntryCodec::unpack(packed, static_cast<std::uint32_t>(data.size()));
        restored_ok = restored && *restored == data;
    });

    const auto dir = std::filesystem::temp_directory_path() /
                     ("qel-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto input = dir / "input.bin";
    const auto z = dir / "input.Z";
    write_file(input, data);
    const std::string compress = "compress -c \"" + input.string() + "\" > \"" + z.string() + "\"";
    const std::string uncompress = "uncompress -c \"" + z.string() + "\" > /dev/null";
    bool tool_ok = true;
    const double compress_seconds =
        best_seconds([&] { tool_ok = std::system(compress.c_str()) != -1 && tool_ok; });
    const double uncompress_seconds =
        best_seconds([&] { tool_ok = std::system(uncompress.c_str()) == 0 && tool_ok; });
    std::error_code ignored;
    const auto z_size = std::filesystem::file_size(z, ignored);
    std::filesystem::remove_all(dir, ignored);

    std::printf("input: %zu bytes of mixed text, tables and compressed data (best of %d)\n",
                data.size(), repetitions);
    std::printf("%-12s %12s %10s %14s %14s\n", "codec", "packed", "ratio", "pack MB/s",
                "unpack MB/s");
    std::printf("%-12s %12zu %9.3f%% %14.1f %14.1f\n", "entry codec", packed.size(),
                100.0 * packed.size() / data.size(),
                megabytes_per_second(data.size(), pack_seconds),
                megabytes_per_second(data.size(), unpack_seconds));
    std::printf("%-12s %12ju %9.3f%% %14.1f %14.1f\n", "ncompress",
                static_cast<std::uintmax_t>(z_size),
                100.0 * static_cast<double>(z_size) / data.size(),
                megabytes_per_second(data.size(), compress_seconds),
                megabytes_per_second(data.size(), uncompress_seconds));
    std::printf("speed vs ncompress: pack %.2fx, unpack %.2fx\n", compress_seconds / pack_seconds,
                uncompress_seconds / unpack_seconds);
    if (!restored_ok || !tool_ok) {
        std::printf("FAILED: %s\n", restored_ok ? "compress/uncompress did not run"
                                                : "unpacking did not restore the input");
        return 1;
    }
    return 0;
}
