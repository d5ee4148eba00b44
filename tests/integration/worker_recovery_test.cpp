// What the next run finds after a failure: a half-unpacked game, a staged launcher no longer
// wanted, our own temporary files, another launcher at work on the same installation.

#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

namespace qel::test {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Recovery : public PatchServerTest {
protected:
    void install_game() {
        write_file(install / "qel.exe", std::string("game"));
        write_file(install / "qel.ini", std::string("[CheckQEL]"));
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path.substr(prefix.size()));
        return paths;
    }
};

// The game's executable comes last and says that the game is installed: one that failed its
// check must not stand there, or no later run would install the game again.
TEST_F(Recovery, AGameExecutableThatFailsItsCheckIsNeverInstalled) {
    auto zip = make_zip({{.name = "data/a.txt", .content = "a"},
                         {.name = "qel.exe", .content = "the game", .method = zip_deflate}});
    corrupt_crc(zip, "qel.exe");
    set_base_game(zip);
    set_patch_list({directory("all", {file("qel.exe", "the game")})});
    start_worker();
    EXPECT_EQ(outline(events_until_state(WorkerState::Failed)).back(), state(WorkerState::Failed));
    EXPECT_EQ(error_lines(1), Lines{"CRC error"});
    EXPECT_FALSE(std::filesystem::exists(install / "qel.exe"));
    EXPECT_EQ(names_in(install.path()), (Lines{"data", "launcher.exe"}));

    set_base_game(make_zip({{.name = "data/a.txt", .content = "a"},
                            {.name = "qel.exe", .content = "the game"},
                            {.name = "qel.ini", .content = "[CheckQEL]"}}));
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "qel.exe"), "the game");
    const auto paths = requests();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "base/vasta10.zip"), 2);
}

} // namespace
} // namespace qel::test
