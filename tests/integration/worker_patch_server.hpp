#pragma once
// A patch server tree built by a test on disk and served over HTTPS on 127.0.0.1, with a real
// worker wired to it and running on a thread of its own.

#include "files/file_digest.hpp"
#include "files/name_rule.hpp"
#include "signing/content_check.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"
#include "support/test_paths.hpp"
#include "support/worker_harness.hpp"
#include "worker/worker_sequence.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

// One entry of a patch list as the test publishes it.
struct Node {
    enum class Kind { File, Directory, Archive };
    Kind kind;
    std::string name;
    std::string content;                 // files only
    std::vector<Node> children;          // directories: entries; archives: member files
    std::optional<std::string> digest{}; // listed instead of the content's digest
    // In a list that binds files: the members listed instead of the content's "sha256" and
    // "size", as JSON text ("" lists neither).
    std::optional<std::string> binding{};

    std::string listed_digest() const {
        return digest ? *digest
                      : digest_of_bytes(
                            std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                      content.size()))
                            .value();
    }
};

inline Node file(std::string name, std::string content) {
    return {Node::Kind::File, std::move(name), std::move(content), {}};
}
inline Node directory(std::string name, std::vector<Node> children) {
    return {Node::Kind::Directory, std::move(name), {}, std::move(children)};
}
inline Node archive(std::string name, std::vector<Node> members) {
    return {Node::Kind::Archive, std::move(name), {}, std::move(members)};
}

inline std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(digits[(c >> 4) & 0x0f]);
            out.push_back(digits[c & 0x0f]);
            continue;
        }
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The "sha256" and "size" members of `content`, as a signed release lists them.
inline std::string binding_of(const std::string& content) {
    auto measured = signing::measure(
        std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return "\"sha256\":\"" + signing::to_hex(measured.value().sha256) +
           "\",\"size\":" + std::to_string(content.size());
}

// `bind`: every file record carries the members a signed release adds.
inline std::string json_of(const Node& node, bool bind = false) {
    auto file_record = [bind](const Node& f) {
        auto record =
            "{\"name\":" + json_string(f.name) + ",\"digest\":" + json_string(f.listed_digest());
        if (bind) {
            const auto binding = f.binding ? *f.binding : binding_of(f.content);
            if (!binding.empty())
                record += "," + binding;
        }
        return record + "}";
    };
    switch (node.kind) {
    case Node::Kind::File:
        return "{\"File\":" + file_record(node) + "}";
    case Node::Kind::Archive: {
        std::string files;
        for (const auto& member : node.children)
            files += (files.empty() ? "" : ",") + file_record(member);
        return "{\"Archive\":{\"name\":" + json_string(node.name) + ",\"files\":[" + files + "]}}";
    }
    case Node::Kind::Directory:
        break;
    }
    std::string children;
    for (const auto& child : node.children)
        children += (children.empty() ? "" : ",\n") + json_of(child, bind);
    return "{\"Directory\":{\"name\":" + json_string(node.name) + ",\"children\":[" + children +
           "]}}";
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline void write_file(const std::filesystem::path& path,
                       const std::vector<std::uint8_t>& content) {
    write_file(path, std::string(content.begin(), content.end()));
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the files below a node where the server serves them ("\\" is "/" in URLs). Names
// that leave their directory are not published: they are there to be refused, and must not
// write anywhere outside the tree.
inline void publish(const Node& node, const std::filesystem::path& at) {
    auto below = [&](const std::string& name) -> std::optional<std::filesystem::path> {
        if (!is_enclosed_name(name))
            return std::nullopt;
        auto slashed = name;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        return at / slashed;
    };
    switch (node.kind) {
    case Node::Kind::File:
        if (auto path = below(node.name))
            write_file(*path, node.content);
        break;
    case Node::Kind::Directory:
        if (auto path = below(node.name))
            for (const auto& child : node.children)
                publish(child, *path);
        break;
    case Node::Kind::Archive:
        if (auto path = below(node.name + ".archive"))
            for (const auto& member : node.children)
                publish(member, *path);
        break;
    }
}

// Lines of an outline of events (PatchServerTest::outline), and how to expect them.
using Lines = std::vector<std::string>;

inline std::string progress(const std::string& text, float fraction) {
    return describe(WorkerEvent::Progress{text, fraction});
}
inline std::string status(const std::string& text) {
    return describe(WorkerEvent::Status{text});
}
inline std::string error(const std::string& text) {
    return describe(WorkerEvent::Error{text});
}
inline std::string state(WorkerState s) {
    return describe(WorkerEvent::State{s});
}

// Compares line by line; an expected line ending in "*" only fixes the beginning.
inline void expect_outline(const Lines& actual, const Lines& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (expected[i].ends_with('*'))
            EXPECT_TRUE(actual[i].starts_with(expected[i].substr(0, expected[i].size() - 1)))
                << "line " << i << ": " << actual[i];
        else
            EXPECT_EQ(actual[i], expected[i]) << "line " << i;
    }
    if (actual.size() != expected.size())
        for (const auto& line : actual)
            ADD_FAILURE() << "  got: " << line;
}

class PatchServerTest : public ::testing::Test {
protected:
    static constexpr std::string_view prefix = "/qelpatch/vasta10/";

    TestCertificates certs = TestCertificates::create();
    HttpsTestServer server{certs.server};
    TempDir tree{"qel-server"};
    TempDir install{"qel install"};
    // The worker's per-user cache, never the real user's.
    TempDir cache{"qel cache"};
    std::filesystem::path launcher = install / "launcher.exe";
    std::optional<WorkerHarness> h;
    std::thread worker_thread;
    std::vector<std::chrono::milliseconds> pauses;
    std::atomic<bool> worker_done = false;
    std::deque<WorkerEvent> pending;
    // With release keys: the oldest release the worker accepts (0: none).
    std::uint64_t release_floor = 0;
    // Gets every diagnostic line of the worker too, when set before start_worker.
    std::shared_ptr<SupportLog> support_log;
    // Lists bind every file by SHA-256 and size, as a signed release's do.
    bool bind_files = false;

    void SetUp() override {
        server.serve_directory(std::string(prefix), tree.path());
        write_file(launcher, std::string("the running launcher"));
        set_status("\"Online\"");
    }

    void TearDown() override { stop_worker(); }

    void set_status(const std::string& json) { write_file(tree / "meta" / "status.json", json); }

    // Publishes the platform directories, their files and the patch list.
    void set_patch_list(const std::vector<Node>& platforms) {
        std::filesystem::remove_all(tree / "patch");
        for (const auto& platform : platforms)
            publish(platform, tree / "patch");
        std::string children;
        for (const auto& platform : platforms)
            children += (children.empty() ? "" : ",\n") + json_of(platform, bind_files);
        write_file(tree / "meta" / "patchlist.json",
                   "{\"name\":\"root\",\"children\":[" + children + "]}");
    }

    void set_base_game(const std::vector<std::uint8_t>& zip) {
        write_file(tree / "base" / "vasta10.zip", zip);
    }

    // `release_public_key`: the worker checks signed releases with these keys.
    void start_worker(std::string_view release_public_key = {}) {
        h.emplace(WorkerHarness::create(launcher, server.host(), certs.client_options(),
                                        release_public_key, support_log));
        h->worker->digest_cache_dir = cache.path();
        h->worker->release_floor = release_floor;
        worker_thread = std::thread([this] {
            run(*h->worker, [this](std::chrono::milliseconds d) { pauses.push_back(d); });
            h->worker.reset();
            worker_done = true;
        });
    }

    void stop_worker() {
        if (!worker_thread.joinable())
            return;
        // A command that meets the worker between a state change and its discarding of queued
        // commands is dropped, as a late press would be: repeat it until the worker ends.
        for (int i = 0; i < 200 && !worker_done; ++i) {
            (void)h->commands.send(GuiCommand::Exit);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        worker_thread.join();
    }

    // The next event, or none after `timeout`.
    std::optional<WorkerEvent> next_event(std::chrono::milliseconds timeout) {
        if (!pending.empty()) {
            auto event = std::move(pending.front());
            pending.pop_front();
            return event;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto event = h->events.try_receive();
            if (event)
                return *std::move(event);
            if (event.error() == TryReceiveError::Closed ||
                std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Sends `command` as the player would once the window shows the worker waiting: repeated
    // while the worker drops it (a press that arrives during a state change is discarded).
    void press(GuiCommand command) {
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(h->commands.send(command));
            if (auto event = next_event(std::chrono::milliseconds(250))) {
                pending.push_back(*std::move(event));
                return;
            }
        }
        FAIL() << "the worker never answered " << name_of(command);
    }

    // Events up to and including the first that `last` accepts; fails the test when the worker
    // closes the window or says nothing for a minute first.
    std::vector<WorkerEvent> events_until(const std::function<bool(const WorkerEvent&)>& last) {
        std::vector<WorkerEvent> events;
        while (auto event = next_event(std::chrono::seconds(60))) {
            events.push_back(*event);
            if (last(*event))
                return events;
            if (*event == WorkerEvent{WorkerEvent::State{WorkerState::CloseWindow}})
                break;
        }
        ADD_FAILURE() << "the worker ended or stalled before the expected event";
        return events;
    }

    // The standard-output lines of fetched files, without those of missing platform directories.
    std::vector<std::string> download_lines() const {
        std::vector<std::string> lines;
        for (auto& line : h->console.output_lines())
            if (!line.starts_with("No patch directory found for platform '"))
                lines.push_back(line);
        return lines;
    }

    // Diagnostic lines are written just after the events they explain.
    std::vector<std::string> error_lines(std::size_t at_least) {
        for (int i = 0; i < 250 && h->console.error_lines().size() < at_least; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return h->console.error_lines();
    }

    std::vector<WorkerEvent> events_until_state(WorkerState state) {
        return events_until(
            [state](const WorkerEvent& e) { return e == WorkerEvent{WorkerEvent::State{state}}; });
    }

    // The events with every transfer progress event folded into one "<label> download" line, as
    // their number depends on how the connection delivers the pieces.
    static std::vector<std::string> outline(const std::vector<WorkerEvent>& events) {
        std::vector<std::string> lines;
        for (const auto& event : events) {
            auto text = describe(event);
            for (const char* label : {"Downloading patch info (", "Downloading base game ("}) {
                if (text.starts_with(std::string("Progress(") + label))
                    text = std::string(label) + "...)";
            }
            if (lines.empty() || lines.back() != text || !text.ends_with("...)"))
                lines.push_back(text);
        }
        return lines;
    }
};

} // namespace qel::test
