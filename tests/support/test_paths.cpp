/*
 * Creates randomly named scratch directories under the system temporary directory, removes them
 * with their content, and returns the tests' output directory.
 */
#include "support/test_paths.hpp"

#include <random>
#include <system_error>

namespace qel::test {

TempDir::TempDir(const std::string& prefix) {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / (prefix + "-" + std::to_string(random()) + "-" +
                                 std::to_string(random()));
        // The call returns false when the name is already taken, so the loop retries with fresh
        // random numbers.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path output_dir() {
    std::filesystem::path dir = QEL_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace qel::test
