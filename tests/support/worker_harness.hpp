#pragma once
// A PatchWorker wired to channels and a console that the test holds, as start-up wires it to
// the window and the process's streams.

#include "messages/channel.hpp"
#include "messages/console.hpp"
#include "messages/messages.hpp"
#include "support/printers.hpp"
#include "worker/patch_worker.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::test {

// Collects diagnostic lines; safe to write from the worker thread while the test reads.
class CapturedConsole {
public:
    Console console() const;
    std::vector<std::string> error_lines() const;
    std::vector<std::string> output_lines() const;

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> errors;
        std::vector<std::string> outputs;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

struct WorkerHarness {
    Sender<GuiCommand> commands;
    Receiver<WorkerEvent> events;
    CapturedConsole console;
    std::unique_ptr<PatchWorker> worker;

    // `host` is the patch server's host:port; `client` trusts the test's authority when given;
    // `release_public_key` is the release key setting (empty: releases are not checked);
    // `log`: the support log that gets every line the console gets.
    static WorkerHarness create(const std::filesystem::path& launcher_path,
                                const std::string& host = "patch.invalid",
                                HttpClientOptions client = {},
                                std::string_view release_public_key = {},
                                std::shared_ptr<SupportLog> log = {});

    // Every event queued so far, without waiting.
    std::vector<WorkerEvent> drain_events();
};

} // namespace qel::test
