// Stands in for the game in the Windows end-to-end run, where qel.exe must be a real Windows
// program: records its arguments (one a line) in started-with.txt and its working directory in
// started-in.txt, both beside itself, as the sample game's script does on other systems.
#include "platform/platform.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

} // namespace

int main(int argc, char** argv) {
    const auto self = qel::platform::current_executable_path();
    if (!self)
        return 2;
    const auto dir = self->parent_path();
    // The working directory first: the test takes started-with.txt as the sign of a finished run.
    std::ofstream(dir / "started-in.txt", std::ios::binary)
        << utf8(std::filesystem::current_path()) << '\n';
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(argv[i]) + '\n';
    std::ofstream(dir / "started-with.txt.part", std::ios::binary) << arguments;
    std::filesystem::rename(dir / "started-with.txt.part", dir / "started-with.txt");
    return 0;
}
