// How much CPU the window takes while the player looks at it: idle at Ready, idle on RETRY after
// a failure, and while a worker reports progress as fast as a file check does. Target: under 1 %
// of a core for the two idle phases under Xvfb.
//
//   bench_window_cpu [--seconds N] [--x-server-pid PID]
//
// The window's own frame loop runs on the main thread, counting frames; a stand-in worker thread
// sends the events and reads the process's CPU time and the frame count at the start and end of
// each phase (its own share is a few sends). With --x-server-pid the X server's CPU time over each
// phase is reported too, for the frames the window draws cost the server work as well. Needs an X
// server (DISPLAY).

#include "messages/channel.hpp"
#include "messages/messages.hpp"
#include "ui/launcher_window_shell.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc; negative when it cannot be read.
double other_process_cpu_seconds(long pid) {
    if (pid <= 0)
        return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields after the name start with the state (field 3); utime and stime are fields 14, 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Phase {
    const char* name;
    double seconds;
    double cpu;
    double x_server_cpu;
    long frames;
};

void report(const Phase& p) {
    std::printf("%-22s window %6.2f %% of a core, %5.1f frames/s", p.name,
                100.0 * p.cpu / p.seconds, double(p.frames) / p.seconds);
    if (p.x_server_cpu >= 0)
        std::printf(", X server %6.2f %%", 100.0 * p.x_server_cpu / p.seconds);
    std::printf("  (over %.1f s)\n", p.seconds);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    long x_server_pid = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (option == "--x-server-pid" && i + 1 < argc)
            x_server_pid = std::atol(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_window_cpu [--seconds N] [--x-server-pid PID]\n");
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_window_cpu needs an X server: set DISPLAY (e.g. Xvfb)\n");
        return 1;
    }

    auto [command_sender, command_receiver] = qel::make_channel<qel::GuiCommand>();
    auto [event_sender, event_receiver] = qel::make_channel<qel::WorkerEvent>();
    auto window = qel::ui::LauncherWindowShell::open(
        std::move(command_sender), std::move(event_receiver), {"https://example.invalid", {}, {}});
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        return 1;
    }

    std::atomic<long> frames = 0;
    std::thread worker([&, events = std::move(event_sender)]() mutable {
        auto measure = [&](const char* name, auto&& during) {
            const double cpu = process_cpu_seconds();
            const double x_cpu = other_process_cpu_seconds(x_server_pid);
            const long first_frame = frames;
            const auto start = Clock::now();
            during();
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            const double x_end = other_process_cpu_seconds(x_server_pid);
            report({name, wall, process_cpu_seconds() - cpu, x_cpu < 0 ? -1 : x_end - x_cpu,
                    frames - first_frame});
        };
        const auto idle = std::chrono::duration<double>(seconds);

        events.send(qel::WorkerEvent::State{qel::WorkerState::Ready});
        std::this_thread::sleep_for(2s); // the first frames, the picture's upload
        measure("idle at Ready", [&] { std::this_thread::sleep_for(idle); });

        events.send(qel::WorkerEvent::Error{"Failed to get server status"});
        events.send(qel::WorkerEvent::State{qel::WorkerState::Failed});
        std::this_thread::sleep_for(1s);
        measure("idle on RETRY", [&] { std::this_thread::sleep_for(idle); });

        events.send(qel::WorkerEvent::State{qel::WorkerState::Busy});
        measure("progress every 2 ms", [&] {
            const auto end = Clock::now() + idle;
            for (int i = 0; Clock::now() < end; ++i) {
                events.send(qel::WorkerEvent::Progress{
                    "Checking data/file" + std::to_string(i) + ".bin", float(i % 1000) / 1000});
                std::this_thread::sleep_for(2ms);
            }
        });
        events.send(qel::WorkerEvent::State{qel::WorkerState::CloseWindow});
    });
    // The loop of LauncherWindowShell::run(), counted.
    while ((*window)->render_frame()) {
        ++frames;
        (*window)->wait_for_next_frame();
    }
    worker.join();
    window->reset();
    return 0;
}
