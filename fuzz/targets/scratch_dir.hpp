/*
 * Gives each fuzzing process one temporary directory path, built on first use from the process id;
 * fresh_scratch_dir wipes and recreates it, and write_file then stores raw input bytes in files
 * there.
 */
#pragma once
// A directory of this fuzzing process's own, emptied before each input.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

namespace qel::fuzz {

inline const std::filesystem::path& scratch_dir() {
    static const auto dir =
        std::filesystem::temp_directory_path() / ("qel-fuzz-" + std::to_string(::getpid()));
    return dir;
}

inline std::filesystem::path fresh_scratch_dir() {
    const auto& dir = scratch_dir();
    // remove_all on a missing path removes nothing and does not fail, so the first call works too.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace qel::fuzz
