#pragma once
// Scratch directories and the output directory of tests.

#include <filesystem>
#include <string>

namespace qel::test {

// A fresh directory below the system's temporary directory, removed with its content when the
// object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qel-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Where tests leave artefacts worth looking at (screenshots, logs); created on demand.
std::filesystem::path output_dir();

} // namespace qel::test
