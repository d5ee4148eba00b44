/*
 * Gives the archive tests ways to build byte vectors from hex or text, to read and write whole
 * files, and a fixture that owns a scratch directory with a pair path in it. PrintTo lets gtest
 * show an ArchiveError by its name instead of a number.
 */
#pragma once
// Small helpers shared by the archive tests.

#include "qel/archive/archive_error.hpp"
#include "qel/archive/archive_store.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::archive {

inline void PrintTo(ArchiveError error, std::ostream* os) {
    *os << to_string(error);
}

namespace test {

using Bytes = std::vector<std::uint8_t>;

// Reads whitespace-separated hex numbers until the first token that does not parse. For example,
// "30 98 A9 00" gives four bytes. A value above 0xFF keeps only its low byte through the cast.
inline Bytes hex(std::string_view digits) {
    Bytes out;
    std::istringstream in{std::string(digits)};
    unsigned value = 0;
    while (in >> std::hex >> value)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

inline Bytes text(std::string_view chars) {
    return Bytes(chars.begin(), chars.end());
}

// A missing file yields an empty vector rather than an error.
inline Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // Truncates any existing content, so afterwards the file holds exactly `bytes`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A scratch directory with the pair data.hed / data.dat in it.
class PairTest : public ::testing::Test {
protected:
    qel::test::TempDir dir{"qel-archive"};
    ArchivePaths paths = archive_paths_appending_extensions(dir / "data");

    ArchiveStore open_store() {
        auto store = ArchiveStore::open(paths);
        // ASSERT_* only works in void functions, so a failed open is recorded here as a non-fatal
        // failure showing the error's name, and the value is still taken.
        EXPECT_TRUE(store.has_value()) << (store ? "" : to_string(store.error()));
        return std::move(store).value();
    }

    std::vector<std::filesystem::path> directory_entries() const {
        std::vector<std::filesystem::path> entries;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            entries.push_back(entry.path().filename());
        // Sorted so tests can compare against a fixed list, whatever order the directory iterator
        // yields.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

} // namespace test
} // namespace qel::archive
