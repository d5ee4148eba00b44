// A patch of many files, fetched ahead several at once: what the walk shows and writes is what it
// showed and wrote fetching one file after the other, failures included.

#include "steps/file_walk.hpp"
#include "worker_patch_server.hpp"

#include <qel/archive/archive_store.hpp>

namespace qel::test {
namespace {

// install_game writes qel.exe and qel.ini, which the walk finds already in place.
class WorkerFetchAhead : public PatchServerTest {
protected:
    void install_game() {
        write_file(install / "qel.exe", std::string("game"));
        write_file(install / "qel.ini", std::string("[CheckQEL]"));
    }
};

// Pads to three digits: 7 gives "f007.txt" and 100 gives "f100.txt". Past three digits, the
// padding drops to zero, so 1234 gives "f1234.txt".
std::string name_of_file(int i) {
    auto digits = std::to_string(i);
    return "f" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits + ".txt";
}
// Every file gets a different size: i=0 has 100 x's, and i=100 has 3800.
std::string content_of_file(int i) {
    return "file " + std::to_string(i) + std::string(static_cast<std::size_t>(100 + i * 37), 'x');
}

// 200 files in two directories, the 101st broken: the failure is today's text, nothing after it
// is written, and RETRY once the server is right converges.
TEST_F(WorkerFetchAhead, AFetchFailingMidwayEndsTheWalkAtItsPlace) {
    constexpr int count = 200;
    constexpr int broken = 100;
    // Index 100 is the first file of directory b, since 0 to 99 go to a. The digest failure text
    // names this URL.
    const auto broken_url = server.url(std::string(prefix) + "patch/all/b/" + name_of_file(broken));
    const std::pair<const char*, std::string> cases[] = {
        {"missing", "URL request failed: 404 Not Found"},
        {"bad digest", "Downloaded file does not match its digest: " + broken_url},
    };
    // Each case starts clean: the base game files are rewritten, directories from the previous
    // case are removed, and the done flag and queued events are reset.
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        install_game();
        for (const auto& entry : std::filesystem::directory_iterator(install.path()))
            if (entry.is_directory())
                std::filesystem::remove_all(entry.path());
        worker_done = false;
        pending.clear();

        auto list = [&](bool right) {
            std::vector<Node> a, b;
            for (int i = 0; i < count; ++i) {
                auto node = file(name_of_file(i), content_of_file(i));
                // Lists the digest of other content, so the served body fails its check.
                if (i == broken && !right && std::string_view(what) == "bad digest")
                    node.digest = file("x", "not what is served").listed_digest();
                (i < count / 2 ? a : b).push_back(std::move(node));
            }
            return std::vector<Node>{directory("all", {directory("a", a), directory("b", b)})};
        };
        set_patch_list(list(false));
        // Removing the published file makes the server answer 404 for it.
        if (std::string_view(what) == "missing")
            std::filesystem::remove(tree / "patch" / "all" / "b" / name_of_file(broken));
        // Slow enough that the files after the broken one are in flight when the walk reaches it.
        server.set_latency(std::chrono::milliseconds(5));
        // Server requests accumulate across cases, so only those after this point are counted.
        const auto requests_before = server.requests().size();
        start_worker();
        const auto events = outline(events_until_state(WorkerState::Failed));
        ASSERT_GE(events.size(), 2u);
        // The event before the Failed state is the progress for file 101 of 200, with fraction
        // 101/200 = 0.505.
        EXPECT_EQ(events[events.size() - 2],
                  progress("Checking file " + std::to_string(broken + 1) + " / " +
                               std::to_string(count) + " for platform 'all'",
                           static_cast<float>(broken + 1) / count));
        // A predicate that accepts anything takes exactly the next event, which is the error.
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed to check files for platform 'all'")});
        EXPECT_EQ(error_lines(1), Lines{text});
        // One line each for files 0 to 100, the broken one included. Bodies fetched ahead of it
        // add none.
        EXPECT_EQ(download_lines().size(), static_cast<std::size_t>(broken + 1));
        for (int i = 0; i < count; ++i) {
            const auto path = install / (i < count / 2 ? "a" : "b") / name_of_file(i);
            if (i < broken)
                EXPECT_EQ(read_text(path), content_of_file(i)) << i;
            else
                EXPECT_FALSE(std::filesystem::exists(path)) << i;
        }

        std::size_t fetches = 0;
        const auto requests = server.requests();
        const auto all = std::vector(
            requests.begin() + static_cast<std::ptrdiff_t>(requests_before), requests.end());
        for (const auto& request : all)
            fetches += request.path.find("/patch/all/") != std::string::npos;
        // More than 101 requests under /patch/all/ shows that files after the broken one were
        // requested ahead.
        EXPECT_GT(fetches, static_cast<std::size_t>(broken + 1)) << "nothing was fetched ahead";
        server.set_latency(std::chrono::milliseconds(0));
        set_patch_list(list(true));
        press(GuiCommand::Retry);
        events_until_state(WorkerState::Ready);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(read_text(install / (i < count / 2 ? "a" : "b") / name_of_file(i)),
                      content_of_file(i))
                << i;
        // Joins the worker thread before the next case assigns a new one, since assigning to a
        // joinable std::thread terminates the program.
        stop_worker();
    }
}

// Archive members too: members missing from their pair are fetched ahead, added in list order,
// and a member listed twice is fetched once.
TEST_F(WorkerFetchAhead, MembersAreAddedInListOrder) {
    install_game();
    std::vector<Node> members;
    for (int i = 0; i < 60; ++i)
        members.push_back(file(name_of_file(i), content_of_file(i)));
    // f007 is listed a second time, yet only 60 download lines are expected, so it is fetched
    // once.
    members.push_back(file(name_of_file(7), content_of_file(7)));
    set_patch_list({directory("all", {archive("pack", members)})});
    start_worker();
    events_until_state(WorkerState::Ready);
    const auto lines = download_lines();
    ASSERT_EQ(lines.size(), 60u);
    // The lines must follow list order, f000 to f059, even though members are fetched ahead.
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(lines[i].starts_with(
            "Downloading " +
            server.url(std::string(prefix) + "patch/all/pack.archive/" + name_of_file(i)) + " -> "))
            << lines[i];
    auto store = archive::ArchiveStore::open({install / "pack.hed", install / "pack.dat"});
    ASSERT_TRUE(store);
    for (int i = 0; i < 60; ++i) {
        auto content = store->read_member(name_of_file(i));
        ASSERT_TRUE(content) << i;
        EXPECT_EQ(std::string(content->begin(), content->end()), content_of_file(i));
    }
}

// With a budget smaller than some bodies, the walk fetches those itself: every file ends right.
TEST_F(WorkerFetchAhead, BodiesBeyondTheBudgetAreFetchedByTheWalk) {
    // Sizes cycle through 1, 30001, 60001, 90001 and 120001 bytes. The last two exceed the 64 KiB
    // budget set below, so the walk fetches them itself.
    std::vector<Node> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(
            file(name_of_file(i), std::string(static_cast<std::size_t>(i % 5) * 30'000 + 1,
                                              static_cast<char>('a' + i))));
    const auto platform = directory("all", files);
    set_patch_list({platform});
    // Drives FileWalk directly, without a worker thread, so that fetch_ahead_limits can be set on
    // it.
    h.emplace(WorkerHarness::create(launcher, server.host(), certs.client_options()));
    h->worker->digest_cache_dir = cache.path();
    // Mirrors the published files by name and listed digest.
    Directory list{"all", {}};
    for (const auto& node : files)
        list.children.push_back({File{node.name, node.listed_digest()}});
    FileWalk walk(h->worker->step_context(), "all", files.size());
    walk.fetch_ahead_limits = {.transfers = 8, .bytes_in_flight = 64 * 1024};
    auto url = h->worker->endpoints.patch_url.join("all/");
    ASSERT_TRUE(url);
    ASSERT_TRUE(walk.walk(list, install.path(), *url));
    for (const auto& node : files)
        EXPECT_EQ(read_text(install / node.name), node.content) << node.name;
    // Each file is downloaded exactly once, whether fetched ahead or by the walk.
    EXPECT_EQ(download_lines().size(), files.size());
}

} // namespace
} // namespace qel::test
