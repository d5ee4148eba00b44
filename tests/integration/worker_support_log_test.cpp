#include "platform/platform.hpp"
#include "startup.hpp"
#include "steps/installation_lock.hpp"
#include "worker_patch_server.hpp"

#include <regex>
#include <sstream>

namespace qel::test {
namespace {

// The lines of a log without their time stamps.
Lines unstamped_lines(const std::filesystem::path& path) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
    std::istringstream in(read_text(path));
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        lines.push_back(std::regex_match(line, match, stamp) ? match[1].str()
                                                             : "<unstamped> " + line);
    }
    return lines;
}

Lines lines_of_text(const std::string& text) {
    std::istringstream in(text);
    Lines lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class SupportLogRun : public PatchServerTest {
protected:
    TempDir state{"qel state"};

    RunFacts facts() const {
        return {"1.0.1-test", server.host(), platform::operating_system_text(), install.path(),
                false};
    }

    // A run from start to the first failure, with its support log; the worker has ended when
    // this returns, so every line it wrote is in the log.
    void run_until_failure() {
        worker_done = false;
        pending.clear();
        start_worker();
        events_until_state(WorkerState::Failed);
        (void)error_lines(1);
        stop_worker();
    }
};

// What a player sends after a failure holds the header and the cause, which the window never
// shows.
TEST_F(SupportLogRun, AFailedRunLeavesTheHeaderAndTheCauseInTheLog) {
    write_file(install / "qel.exe", std::string("game"));
    write_file(install / "qel.ini", std::string("[CheckQEL]"));
    auto damaged = file("a.txt", "served");
    damaged.digest = file("a.txt", "listed").listed_digest();
    std::optional<InstallationLock> other_launcher;

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string cause;
    };
    const Case cases[] = {
        {"patch list 404", [] {}, "URL request failed: 404 Not Found"},
        {"digest differs", [&] { set_patch_list({directory("all", {damaged})}); },
         "Downloaded file does not match its digest: " +
             server.url(std::string(prefix) + "patch/all/a.txt")},
        {"installation locked",
         [&] {
             set_patch_list({directory("all", {file("a.txt", "a")})});
             other_launcher.emplace(InstallationLock::take(install.path()).value());
         },
         (install / installation_lock_name).string() + " is held by another launcher"},
    };
    const auto header = lines_of_text(support_log_header(facts()));
    const std::string free_space = "Free space on its volume: ";
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        support_log = start_support_log(state.path(), facts());
        ASSERT_TRUE(support_log);
        run_until_failure();
        support_log.reset();
        ++runs;

        const auto log = unstamped_lines(support_log_directory(state.path()) / "launcher.log");
        ASSERT_GE(log.size(), header.size());
        for (std::size_t i = 0; i < header.size(); ++i) {
            // The free space is asked when the run starts, and others write on that volume too.
            if (header[i].starts_with(free_space))
                EXPECT_TRUE(log[i].starts_with(free_space)) << log[i];
            else
                EXPECT_EQ(log[i], header[i]);
        }
        EXPECT_NE(std::find(log.begin(), log.end(), c.cause), log.end())
            << read_text(support_log_directory(state.path()) / "launcher.log");
        // The streams got exactly their lines, the log the same ones.
        for (const auto& line : h->console.error_lines())
            EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
    EXPECT_TRUE(std::filesystem::exists(support_log_directory(state.path()) /
                                        support_log_file_name(runs - 1)));
}

TEST_F(SupportLogRun, WithoutAUsableLogDirectoryTheLauncherStillGetsReady) {
    write_file(install / "qel.exe", std::string("game"));
    write_file(install / "qel.ini", std::string("[CheckQEL]"));
    set_patch_list({directory("all", {file("a.txt", "a")})});
    write_file(state / "qel-launcher", std::string("a file where the directory goes"));

    support_log = start_support_log(state.path(), facts());
    EXPECT_EQ(support_log, nullptr);
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "a.txt"), "a");
}

} // namespace
} // namespace qel::test
