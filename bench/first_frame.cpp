// How fast the window comes up and how much CPU a frame costs.
//
//   bench_first_frame            runs itself as a child process and reports
//                                  - process start to first frame (wall clock, as the player
//                                    sees it: spawning, loading, window, fonts, picture)
//                                  - inside the child: main() to window open, to first frame
//                                  - CPU and wall time per frame over the following frames
//
// Needs an X server (DISPLAY), e.g. Xvfb; Mesa's software OpenGL renders there.

#include "messages/channel.hpp"
#include "messages/messages.hpp"
#include "platform/platform.hpp"
#include "ui/launcher_window_shell.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

constexpr int measured_frames = 300;

int run_child() {
    const long long main_entry = now_ns();
    auto [command_sender, command_receiver] = qel::make_channel<qel::GuiCommand>();
    auto [event_sender, event_receiver] = qel::make_channel<qel::WorkerEvent>();
    auto window = qel::ui::LauncherWindowShell::open(
        std::move(command_sender), std::move(event_receiver), {"https://example.invalid", {}, {}});
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        return 1;
    }
    const long long opened = now_ns();
    (*window)->render_frame();
    const long long first_frame = now_ns();

    // A busy frame: progress with a text, as during a download.
    event_sender.send(
        qel::WorkerEvent::Progress{"Downloading data.dat (12.5 MiB / 80.0 MiB)", 0.4f});
    (*window)->render_frame();
    const std::clock_t cpu_start = std::clock();
    const long long wall_start = now_ns();
    for (int i = 0; i < measured_frames; ++i)
        (*window)->render_frame();
    const double cpu_ms = 1000.0 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double wall_ms = (now_ns() - wall_start) / 1e6;

    std::printf("main_entry_ns %lld\nopened_ns %lld\nfirst_frame_ns %lld\n", main_entry, opened,
                first_frame);
    std::printf("frame_cpu_ms %.3f\nframe_wall_ms %.3f\n", cpu_ms / measured_frames,
                wall_ms / measured_frames);
    (*window)->close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child")
        return run_child();
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_first_frame needs an X server: set DISPLAY (e.g. Xvfb)\n");
        return 1;
    }
    auto self = qel::platform::current_executable_path();
    if (!self) {
        std::fprintf(stderr, "cannot find this program: %s\n", self.error().message().c_str());
        return 1;
    }
    const auto report = std::filesystem::temp_directory_path() /
                        ("qel-first-frame-" + std::to_string(std::random_device{}()) + ".txt");
    const std::string command = "\"" + self->string() + "\" --child > \"" + report.string() + "\"";

    // The child's steady clock is the same system-wide monotonic clock as ours, so its
    // timestamps can be subtracted from the moment just before it was spawned (which also
    // counts the shell that std::system starts, about a millisecond).
    const long long spawned = now_ns();
    const int status = std::system(command.c_str());
    std::map<std::string, double> values;
    {
        std::ifstream in(report);
        std::string key;
        double value = 0;
        while (in >> key >> value)
            values[key] = value;
    }
    std::filesystem::remove(report);
    if (status != 0 || !values.contains("first_frame_ns")) {
        std::fprintf(stderr, "the child run failed (status %d)\n", status);
        return 1;
    }
    auto ms_since_spawn = [&](const char* key) { return (values[key] - spawned) / 1e6; };
    std::printf("process start -> main()        %8.1f ms\n", ms_since_spawn("main_entry_ns"));
    std::printf("process start -> window open   %8.1f ms\n", ms_since_spawn("opened_ns"));
    std::printf("process start -> first frame   %8.1f ms\n", ms_since_spawn("first_frame_ns"));
    std::printf("one frame: CPU %.2f ms, wall %.2f ms (mean of %d frames)\n",
                values["frame_cpu_ms"], values["frame_wall_ms"], measured_frames);
    return 0;
}
