#include "platform/platform.hpp"
#include "steps/file_walk.hpp"
#include "worker_patch_server.hpp"

namespace qel::test {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> wait_for_lines(const std::filesystem::path& file, std::size_t count) {
    for (int i = 0; i < 300 && lines_of(file).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return lines_of(file);
}

// The running launcher, however the patch list spells its name.
class PublishedLauncher : public PatchServerTest,
                          public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> spellings_of_the_launcher() {
    std::vector<std::string> names{"launcher.exe", "./launcher.exe", "sub/../launcher.exe"};
#ifdef _WIN32
    names.push_back("LAUNCHER.EXE");
#endif
    return names;
}

INSTANTIATE_TEST_SUITE_P(Spellings, PublishedLauncher,
                         ::testing::ValuesIn(spellings_of_the_launcher()),
                         [](const auto& info) { return "name" + std::to_string(info.index); });

// Three real processes: the old launcher (still running and holding its file), the new launcher
// stored under the update name, and the new launcher started from the real name.
TEST_P(PublishedLauncher, ReplacesTheRunningOne) {
    const auto program = read_text(QEL_TEST_LAUNCHER);
    const auto old_version = program + "version 1", new_version = program + "version 2";
    write_file(launcher, old_version);
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    write_file(install / "qel.exe", std::string("game"));
    write_file(install / "qel.ini", std::string("[CheckQEL]"));
    std::filesystem::create_directory(install / "sub");
    set_patch_list({directory("all", {file(GetParam(), new_version)})});

    const auto runs = install / "runs.log";
    write_file(install / "hold-ms.txt", std::string("700"));
    ASSERT_TRUE(platform::start_detached_process(launcher, std::span<const std::string>{}));
    ASSERT_EQ(wait_for_lines(runs, 1), std::vector<std::string>{"holding"});

    start_worker();
    auto events = events_until_state(WorkerState::Ready);
    EXPECT_EQ(events.size() > 2 ? describe(events[events.size() - 2]) : "",
              describe(WorkerEvent::Progress{"1 files checked.", 1.0f}));
    // The new launcher has been started: the worker ends without waiting for PLAY.
    EXPECT_EQ(events_until_state(WorkerState::CloseWindow),
              std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::CloseWindow}});
    worker_thread.join();
    const auto url = Url::parse(server.url(std::string(prefix) + "patch/all/"))->join(GetParam());
    EXPECT_EQ(download_lines(),
              std::vector<std::string>{"Updating " + url->str() + " -> " +
                                       (install / "launcher.exe.vqelupdate").string()});

    auto lines = wait_for_lines(runs, 4);
    ASSERT_EQ(lines.size(), 4u);
#ifdef _WIN32
    // Windows refuses to replace a running program's file: the update waits for its end.
    EXPECT_EQ(lines[1], "run launcher.exe argc=1") << "the old launcher ran to its end";
#endif
    // POSIX renames over a running program's file at once; the old one keeps what it runs.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "run launcher.exe argc=1") << "the old launcher ran to its end";
    EXPECT_EQ(lines[2], "run launcher.exe argc=1") << "the new launcher started without arguments";
    EXPECT_EQ(lines[3], "update launcher.exe.vqelupdate exit");
    EXPECT_EQ(read_text(launcher), new_version);
    // The restarted launcher removed the temporary one.
    for (int i = 0; i < 100 && std::filesystem::exists(install / "launcher.exe.vqelupdate"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));
}

TEST_F(PatchServerTest, AnUpToDateLauncherIsNotStoredAgain) {
    write_file(install / "qel.exe", std::string("game"));
    write_file(install / "qel.ini", std::string("[CheckQEL]"));
    set_patch_list({directory("all", {file("launcher.exe", "the running launcher")})});
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));
    EXPECT_EQ(download_lines(), std::vector<std::string>{});
}

#ifndef _WIN32
// The temporary launcher path is formed before the launcher's digest is compared: a launcher
// whose own name is not text could never update itself, so the walk fails even when it is current.
// (A whole sequence stops earlier, at the leftover check.)
TEST_F(PatchServerTest, ALauncherWithoutATemporaryPathFailsTheWalkEvenWhenCurrent) {
    const auto listed = launcher;
    launcher = install / std::filesystem::path("\xFF");
    std::filesystem::create_hard_link(listed, launcher);
    const auto node = file("launcher.exe", "the running launcher");
    set_patch_list({directory("all", {node})});
    h.emplace(WorkerHarness::create(launcher, server.host(), certs.client_options()));
    h->worker->digest_cache_dir = cache.path();
    Directory list{"all", {}};
    list.children.push_back({File{node.name, node.listed_digest()}});
    FileWalk walk(h->worker->step_context(), "all", 1);
    auto url = h->worker->endpoints.patch_url.join("all/");
    ASSERT_TRUE(url);
    EXPECT_EQ(walk.walk(list, install.path(), *url),
              std::unexpected(std::string("Failed to read launcher file name as a string")));
    EXPECT_EQ(download_lines(), Lines{});
}
#endif

} // namespace
} // namespace qel::test
