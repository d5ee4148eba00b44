#pragma once
// What qel-archive does with a pair. Each returns the process exit status.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qel::archive_tool {

struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// PAIR may name the header file, the data file or the pair without extension.
int list_members(const std::filesystem::path& pair, Streams io);
// Without `output` the content goes to standard output.
int extract_member(const std::filesystem::path& pair, const std::string& name,
                   const std::filesystem::path* output, Streams io);
int extract_all(const std::filesystem::path& pair, const std::filesystem::path& directory,
                Streams io);
int add_member(const std::filesystem::path& pair, const std::string& name,
               const std::filesystem::path& file, Streams io);
// Removes the member and compacts the pair, so that its bytes are gone too.
int remove_member(const std::filesystem::path& pair, const std::string& name, Streams io);
int compact_pair(const std::filesystem::path& pair, Streams io);
int verify_pair(const std::filesystem::path& pair, Streams io);
int pack_file(const std::filesystem::path& in, const std::filesystem::path& out, Streams io);
int unpack_file(const std::filesystem::path& in, std::uint32_t length,
                const std::filesystem::path& out, Streams io);

} // namespace qel::archive_tool
