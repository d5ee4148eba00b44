#pragma once
// Small helpers shared by the archive tests.

#include "qel/archive/archive_error.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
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

inline Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace test
} // namespace qel::archive
