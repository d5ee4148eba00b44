/*
 * Tests launcher startup. The install directory comes from the launcher path, the worker record is
 * built from the host and the release key setting, and the worker thread must run and end.
 * WorkerHarness builds a worker and keeps the channel ends that the tests use to read WorkerEvent
 * values and send GuiCommand values. The worker tests check that the window is told to close when
 * the worker ends, and that a thread which cannot start gives a diagnostic and still closes the
 * window.
 */
#include "startup.hpp"
#include "support/worker_harness.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace qel {
namespace {

// The install directory is exactly the parent path, with its spaces and non-ASCII characters kept;
// a launcher at the root gives "/".
TEST(Startup, InstallDirIsTheLaunchersDirectoryExactly) {
    const std::filesystem::path dir =
        std::filesystem::path("/home/pl ayer") / std::filesystem::path(u8"Spiele/Vondrel Ärger ☃");
    EXPECT_EQ(install_dir_of(dir / "qel launcher.exe").value(), dir);
    EXPECT_EQ(install_dir_of("/qel-launcher").value(), std::filesystem::path("/"));
}

// The root itself has no parent directory and yields an error, not itself.
TEST(Startup, APathWithoutParentFails) {
    EXPECT_EQ(install_dir_of("/").error(), "No parent directory for the launcher was found.");
}

// The install directory is the launcher's parent, and the patch URL is built from the host and
// port given.
TEST(Startup, InitializationBuildsTheWorkerRecord) {
    auto h = test::WorkerHarness::create("/opt/qel/launcher", "patch.example.com:8443");
    EXPECT_EQ(h.worker->install_dir, std::filesystem::path("/opt/qel"));
    EXPECT_EQ(h.worker->launcher_path, std::filesystem::path("/opt/qel/launcher"));
    EXPECT_EQ(h.worker->endpoints.patch_url.str(),
              "https://patch.example.com:8443/qelpatch/vasta10/patch/");
    EXPECT_FALSE(h.worker->new_launcher);
}

TEST(Startup, AnUnusableHostFailsInitialization) {
    auto launcher = initialize_launcher("/opt/qel/launcher", "bad host");
    ASSERT_FALSE(launcher);
    EXPECT_FALSE(launcher.error().empty());
}

// The setting is the fourth harness argument and the fifth argument of initialize_launcher. Empty
// turns release checks off; whitespace-only, duplicate or truncated keys make startup fail with
// the setting's prefix.
TEST(Startup, TheReleaseKeySettingGivesTheWorkerItsTrustedKeys) {
    // PublicKey{1} and PublicKey{2} set only the first byte, so the two keys differ.
    const signing::PublicKey one{1}, two{2};
    const auto text_one = signing::public_key_text(one), text_two = signing::public_key_text(two);
    auto keys_of = [](std::string_view setting) {
        return test::WorkerHarness::create("/opt/qel/launcher", "patch.example.com", {}, setting)
            .worker->release_keys;
    };
    EXPECT_EQ(keys_of(""), std::nullopt) << "empty: releases are not checked";
    EXPECT_EQ(keys_of(text_one), (signing::TrustedKeys{{one}}));
    EXPECT_EQ(keys_of(" " + text_one + " ; " + text_two), (signing::TrustedKeys{{one, two}}));

    for (const auto& bad : {std::string(" "), text_one + ";" + text_one, text_one.substr(1)}) {
        auto launcher = initialize_launcher("/opt/qel/launcher", "patch.example.com", {}, {}, bad);
        ASSERT_FALSE(launcher) << bad;
        EXPECT_TRUE(launcher.error().starts_with("Release public key setting: ")) << bad;
    }
}

// An update launcher ends right after its check, without a thread or a window: the worker goes
// before the window's end of the channel, so its farewell finds a receiver and writes no line.
TEST(Startup, ALauncherEndedBeforeItsWindowWritesNoStrayLine) {
    std::vector<std::string> lines;
    // Both line sinks given to initialize_launcher collect into lines, so any stray line from
    // either one would be caught.
    const auto record = [&lines](std::string_view line) { lines.emplace_back(line); };
    {
        // The launcher is destroyed at the closing brace, before lines is checked.
        auto launcher =
            initialize_launcher("/opt/qel/launcher", "patch.example.com", {}, {record, record});
        ASSERT_TRUE(launcher);
    }
    EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST(Startup, TheWorkerThreadRunsAndClosesTheWindowWhenItEnds) {
    auto h = test::WorkerHarness::create("/opt/qel/launcher");
    ASSERT_TRUE(start_worker_thread(std::move(h.worker)));
    std::vector<WorkerEvent> events;
    bool waiting_for_player = false;
    // Polls the events until the worker's end of the channel closes, collecting every event.
    while (true) {
        auto event = h.events.try_receive();
        if (!event) {
            if (event.error() == TryReceiveError::Closed)
                break;
            // A command sent while the worker is still changing state is dropped with the
            // queue, so keep closing the window until the worker has ended.
            if (waiting_for_player)
                (void)h.commands.send(GuiCommand::Exit);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Ready or Failed means the worker now waits for the player, so from then on Exit is sent
        // whenever the queue is empty.
        if (*event == WorkerEvent{WorkerEvent::State{WorkerState::Ready}} ||
            *event == WorkerEvent{WorkerEvent::State{WorkerState::Failed}})
            waiting_for_player = true;
        events.push_back(std::move(*event));
    }
    ASSERT_FALSE(events.empty());
    // The last event before the channel closes is CloseWindow.
    EXPECT_EQ(events.back(), WorkerEvent{WorkerEvent::State{WorkerState::CloseWindow}});
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// Keeps this process from mapping anything new, a new thread's stack included.
void limit_address_space_to_what_is_used() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            // VmSize is given in kB. Both the soft and the hard limit are set to 64 KiB above the
            // current size, and the result of setrlimit is not checked.
            const rlim_t used = std::stoull(line.substr(7)) * 1024;
            const rlimit limit{used + 64 * 1024, used + 64 * 1024};
            setrlimit(RLIMIT_AS, &limit);
        }
    }
}

// Runs in a child process, which exits 1 if the thread started, 2 if the events are not exactly
// one CloseWindow, and 0 otherwise; stderr must carry the diagnostic prefix. The harness is
// created before the limit is set. std::_Exit ends the child without running destructors or atexit
// handlers.
TEST(StartupDeathTest, AWorkerThreadThatCannotStartIsADiagnosticNotACrash) {
    EXPECT_EXIT(
        {
            auto h = test::WorkerHarness::create("/opt/qel/launcher");
            limit_address_space_to_what_is_used();
            auto started = start_worker_thread(std::move(h.worker));
            if (started)
                std::_Exit(1);
            std::fprintf(stderr, "%s\n", started.error().c_str());
            // The worker was released, which tells the window to close.
            const bool released =
                h.drain_events() ==
                std::vector<WorkerEvent>{WorkerEvent::State{WorkerState::CloseWindow}};
            std::_Exit(released ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "Could not start the worker thread: ");
}
#endif

} // namespace
} // namespace qel
