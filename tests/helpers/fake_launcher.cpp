// Stands in for the launcher and for the game in tests that start real processes. What it does
// depends on its own file name only, as the launcher's self-update does:
//   qel.exe        the game: records its arguments and working directory in game-run.txt
//   anything else  a launcher: runs the self-update check and records the outcome in runs.log;
//                  when hold-ms.txt exists it first stays alive that long (keeping its file busy)
#include "platform/platform.hpp"
#include "steps/self_update.hpp"

#include <chrono>
#include <fstream>
#include <string>

namespace {

void append_line(const std::filesystem::path& file, const std::string& line) {
    // Binary: the tests compare lines, which Windows' text mode would end with CR LF.
    std::ofstream(file, std::ios::app | std::ios::binary) << line << '\n';
}

} // namespace

int main(int argc, char** argv) {
    auto self = qel::platform::current_executable_path();
    if (!self)
        return 2;
    const auto dir = self->parent_path();
    if (self->filename() == "qel.exe") {
        std::string arguments;
        for (int i = 1; i < argc; ++i)
            arguments += std::string(i > 1 ? "|" : "") + argv[i];
        std::ofstream(dir / "game-run.txt", std::ios::binary)
            << "args:" << arguments << "\ncwd:" << std::filesystem::current_path().string() << '\n';
        return 0;
    }
    const auto log = dir / "runs.log";
    auto outcome = qel::self_update_check(*self);
    if (!outcome) {
        append_line(log, "error: " + outcome.error().message + ": " + outcome.error().cause);
        return 0;
    }
    if (*outcome == qel::SelfUpdateOutcome::Exit) {
        append_line(log, "update " + self->filename().string() + " exit");
        return 0;
    }
    const auto hold = dir / "hold-ms.txt";
    if (std::ifstream hold_file(hold); hold_file) {
        int milliseconds = 0;
        hold_file >> milliseconds;
        hold_file.close();
        std::filesystem::remove(hold);
        append_line(log, "holding");
        qel::platform::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    append_line(log, "run " + self->filename().string() + " argc=" + std::to_string(argc));
    return 0;
}
