#include "startup.hpp"
#include "support/worker_harness.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Startup, InstallDirIsTheLaunchersDirectoryExactly) {
    const std::filesystem::path dir =
        std::filesystem::path("/home/pl ayer") / std::filesystem::path(u8"Spiele/Vondrel Ärger ☃");
    EXPECT_EQ(install_dir_of(dir / "qel launcher.exe").value(), dir);
    EXPECT_EQ(install_dir_of("/qel-launcher").value(), std::filesystem::path("/"));
}

TEST(Startup, APathWithoutParentFails) {
    EXPECT_EQ(install_dir_of("/").error(), "No parent directory for the launcher was found.");
}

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

TEST(Startup, TheWorkerThreadRunsAndClosesTheWindowWhenItEnds) {
    auto h = test::WorkerHarness::create("/opt/qel/launcher");
    start_worker_thread(std::move(h.worker));
    std::vector<WorkerEvent> events;
    while (auto event = h.events.receive()) {
        // Once the worker waits for the player, closing the window ends it.
        if (*event == WorkerEvent{WorkerEvent::State{WorkerState::Ready}} ||
            *event == WorkerEvent{WorkerEvent::State{WorkerState::Failed}}) {
            ASSERT_TRUE(h.commands.send(GuiCommand::Exit));
        }
        events.push_back(std::move(*event));
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), WorkerEvent{WorkerEvent::State{WorkerState::CloseWindow}});
}

} // namespace
} // namespace qel
