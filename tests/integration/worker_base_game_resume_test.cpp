#include "download/download.hpp"
#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

namespace qel::test {
namespace {

// Bytes that do not compress, so the archive is as large as its content.
std::string noise(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    std::uint32_t state = seed;
    for (auto& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

struct Game {
    std::string data;
    std::vector<std::uint8_t> zip;
};

// Each version has its own size: the test server's ETag, like common servers', comes from the
// size and the modification time, which Windows keeps only to the second.
Game game_version(unsigned seed) {
    Game game{noise(400'000 + 1000 * seed, seed), {}};
    game.zip = make_zip({{.name = "data/big.bin", .content = game.data},
                         {.name = "qel.ini", .content = "[CheckQEL]"},
                         {.name = "qel.exe", .content = "game " + std::to_string(seed)}});
    return game;
}

class BaseGameResume : public PatchServerTest {
protected:
    const std::string base_path = std::string(prefix) + "base/vasta10.zip";
    const std::filesystem::path partial = install / ".qel-base-game.partial";
    const std::filesystem::path record = install / ".qel-base-game.validator";

    void SetUp() override {
        PatchServerTest::SetUp();
        set_patch_list({directory("all", {})});
    }

    // Runs the sequence (the first run, or RETRY) with the base game cut at 60 %; it fails.
    std::uint64_t run_cut(const Game& game, bool first) {
        set_base_game(game.zip);
        const std::uint64_t cut = game.zip.size() * 6 / 10;
        server.set_file_serving({.cut_path = base_path, .cut_after = cut});
        if (first)
            start_worker();
        else
            press(GuiCommand::Retry);
        auto events = outline(events_until_state(WorkerState::Failed));
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed while downloading base game")});
        EXPECT_EQ(std::filesystem::file_size(partial), cut);
        EXPECT_TRUE(std::filesystem::exists(record));
        return cut;
    }

    // RETRY; the base game's progress events of that run.
    std::vector<WorkerEvent::Progress> retry_until_ready() {
        press(GuiCommand::Retry);
        std::vector<WorkerEvent::Progress> progress;
        for (const auto& event : events_until_state(WorkerState::Ready))
            if (auto* p = std::get_if<WorkerEvent::Progress>(&event.value))
                if (p->text.starts_with("Downloading base game ("))
                    progress.push_back(*p);
        return progress;
    }

    void expect_installed(const Game& game) {
        EXPECT_TRUE(read_text(install / "data" / "big.bin") == game.data);
        EXPECT_FALSE(std::filesystem::exists(partial));
        EXPECT_FALSE(std::filesystem::exists(record));
    }

    std::vector<RecordedRequest> base_requests() const {
        std::vector<RecordedRequest> found;
        for (auto& request : server.answered_requests())
            if (request.path == base_path)
                found.push_back(request);
        return found;
    }
};

TEST_F(BaseGameResume, ADownloadCutAt60PercentAsksOnlyForTheRestOnRetry) {
    const auto game = game_version(1);
    const auto cut = run_cut(game, true);
    server.set_file_serving({});
    const auto progress = retry_until_ready();
    expect_installed(game);

    auto requests = base_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_TRUE(requests[1].header("If-Range"));
    EXPECT_EQ(requests[1].status, 206);
    EXPECT_EQ(requests[1].body_bytes, game.zip.size() - cut);
    // The same texts as a whole download, starting from what was already there.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(),
              download_progress_event("base game", game.zip.size(), game.zip.size()));
    EXPECT_GE(progress.front().fraction,
              static_cast<float>(cut) / static_cast<float>(game.zip.size()));
    EXPECT_TRUE(progress.front().text.ends_with(" / " + format_size(game.zip.size()) + ")"));
}

// A changed archive, a server without ranges and a 416: each time the second run starts the
// file over, and what is installed is exactly the server's current archive.
TEST_F(BaseGameResume, ARetryStartsOverWhenTheServerCannotContinueTheFile) {
    struct Case {
        const char* what;
        unsigned next_version;
        FileServing serving;
        std::vector<int> statuses; // of the base game requests of the retry
    };
    const Case cases[] = {
        {"changed archive", 2, {}, {200}},
        {"no ranges", 1, {.ranges = FileServing::Ranges::Ignored}, {200}},
        {"416", 1, {.ranges = FileServing::Ranges::Unsatisfiable}, {416, 200}},
    };
    bool first = true;
    for (const auto& c : cases) {
        std::filesystem::remove(install / "qel.exe");
        run_cut(game_version(1), first);
        first = false;
        const auto game = game_version(c.next_version);
        if (c.next_version != 1)
            set_base_game(game.zip);
        server.set_file_serving(c.serving);
        const auto before = base_requests().size();
        const auto progress = retry_until_ready();
        expect_installed(game);
        EXPECT_EQ(read_text(install / "qel.exe"), "game " + std::to_string(c.next_version))
            << c.what;
        auto requests = base_requests();
        std::vector<int> statuses;
        for (auto at = requests.begin() + static_cast<std::ptrdiff_t>(before); at != requests.end();
             ++at)
            statuses.push_back(at->status);
        EXPECT_EQ(statuses, c.statuses) << c.what;
        EXPECT_TRUE(requests[before].header("Range")) << c.what;
        EXPECT_EQ(requests.back().body_bytes, game.zip.size()) << c.what;
        ASSERT_FALSE(progress.empty()) << c.what;
        EXPECT_LT(progress.front().fraction, 0.6f) << c.what;
    }
}

// The installation, not the archive, stopped the unpacking: the verified download stays, and
// RETRY unpacks it again without asking the server once more.
TEST_F(BaseGameResume, ADownloadThatTheInstallationStoppedIsUnpackedAgainOnRetry) {
    const auto game = game_version(3);
    set_base_game(game.zip);
    // A directory where an entry goes.
    std::filesystem::create_directories(install / "qel.ini" / "in the way");
    start_worker();
    EXPECT_EQ(outline(events_until_state(WorkerState::Failed)).back(), state(WorkerState::Failed));
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error("Failed while unpacking base game")});
    EXPECT_FALSE(std::filesystem::exists(install / "qel.exe"));
    EXPECT_EQ(std::filesystem::file_size(partial), game.zip.size());
    EXPECT_TRUE(std::filesystem::exists(record));

    std::filesystem::remove_all(install / "qel.ini");
    const auto progress = retry_until_ready();
    expect_installed(game);
    EXPECT_EQ(read_text(install / "qel.exe"), "game 3");
    EXPECT_EQ(base_requests().size(), 1u);
    EXPECT_EQ(progress, (std::vector<WorkerEvent::Progress>{download_progress_event(
                            "base game", game.zip.size(), game.zip.size())}));
}

// What does not fit on the installation's volume is refused before its first byte, and a
// partial download that could still be continued is kept for when there is room.
TEST_F(BaseGameResume, ADownloadThatCannotFitIsRefusedBeforeItsFirstByte) {
    constexpr std::uint64_t past_an_exbibyte = (std::uint64_t{1} << 60) + 1;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::size_t requests; // for the base game
        bool kept;            // the partial download and its validator
        std::string needs;
    };
    const Case cases[] = {
        {"announced length",
         [&] { server.respond(base_path, {.body = "PK", .announced_length = past_an_exbibyte}); },
         1, false, "1.00 EiB"},
        {"the rest of a partial download",
         [&] {
             write_file(partial, std::string(1024, 'p'));
             write_file(record, "qel-partial-download 1\nlength " +
                                    std::to_string(past_an_exbibyte + 1024) + "\netag \"a\"\n");
         },
         0, true, "1.00 EiB"},
    };
    set_base_game(game_version(4).zip);
    bool first = true;
    std::size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const auto before = base_requests().size();
        if (first)
            start_worker();
        else
            press(GuiCommand::Retry);
        first = false;
        events_until_state(WorkerState::Failed);
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed while downloading base game")});
        const auto cause = error_lines(++errors).back();
        EXPECT_TRUE(cause.starts_with("Not enough free disk space: the base game download needs " +
                                      c.needs + ", "))
            << cause;
        EXPECT_EQ(base_requests().size() - before, c.requests);
        EXPECT_EQ(std::filesystem::exists(partial), c.kept);
        EXPECT_EQ(std::filesystem::exists(record), c.kept);
        EXPECT_FALSE(std::filesystem::exists(install / "qel.exe"));
    }
}

} // namespace
} // namespace qel::test
