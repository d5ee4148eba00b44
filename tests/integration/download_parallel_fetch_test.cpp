// Bodies fetched ahead by the multi handle: the same bytes and the same failures as the blocking
// client's, within the byte budget, and nothing left running when the caller moves on.

#include "download/parallel_fetch.hpp"
#include "download_fixture.hpp"

#include <thread>

namespace qel::test {
namespace {

using namespace std::chrono_literals;

using ParallelFetchTest = DownloadTest;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST_F(ParallelFetchTest, OutcomesAreTheBlockingClientsOwn) {
    server.respond("/ok", {.body = std::string(5000, 'o')});
    server.respond("/empty", {.body = ""});
    server.respond("/missing", {.status = 404, .body = "error page"});
    server.respond("/moved", {.status = 302, .headers = {{"Location", "/ok"}}});
    server.respond("/broken", {.body = std::string(3000, 'b'), .break_after = 1000});
    server.respond("/chunked", {.body = std::string(3000, 'c'),
                                .framing = Response::Framing::Chunked,
                                .piece_sizes = {700}});
    const std::vector<std::string> paths = {"/ok",    "/empty",  "/missing",
                                            "/moved", "/broken", "/chunked"};
    ParallelFetch fetch(client, {});
    for (std::size_t id = 0; id < paths.size(); ++id)
        fetch.enqueue(id, url(paths[id]));
    for (std::size_t id = 0; id < paths.size(); ++id) {
        SCOPED_TRACE(paths[id]);
        auto ahead = fetch.take(id);
        ASSERT_TRUE(ahead);
        auto blocking = download_bytes(client, url(paths[id]));
        ASSERT_EQ(ahead->has_value(), blocking.has_value());
        if (blocking) {
            EXPECT_EQ(**ahead, *blocking);
        } else {
            EXPECT_EQ(ahead->error().kind, blocking.error().kind);
            EXPECT_EQ(ahead->error().display_text(), blocking.error().display_text());
        }
    }
    EXPECT_EQ(fetch.started(), paths.size());
}

// A body longer than its size limit, announced or not, is stopped as soon as it runs past the
// limit, by the multi handle as by the blocking client, and its excess is never held.
TEST_F(ParallelFetchTest, ASizeLimitStopsALongerBodyBeforeItsExcessIsHeld) {
    constexpr std::uint64_t limit = 1000;
    const std::string exact(limit, 'x');
    constexpr std::uint64_t endless = std::uint64_t{64} << 20;
    server.respond("/exact", {.body = exact, .framing = Response::Framing::Chunked});
    server.respond("/announced", {.body = exact + "y"});
    server.respond(
        "/chunked",
        {.body = exact + "y", .framing = Response::Framing::Chunked, .piece_sizes = {limit, 1}});
    server.respond("/endless", {.body = exact,
                                .filler_bytes = endless,
                                .framing = Response::Framing::CloseDelimited,
                                .piece_sizes = {256}});
    const std::vector<std::string> paths = {"/exact", "/announced", "/chunked", "/endless"};
    const auto limit_of = [&](const std::string& path) {
        return SizeLimit{limit, "longer than listed: " + path};
    };
    ParallelFetch fetch(client, {});
    for (std::size_t id = 0; id < paths.size(); ++id)
        fetch.enqueue(id, url(paths[id]), limit_of(paths[id]));
    for (std::size_t id = 0; id < paths.size(); ++id) {
        SCOPED_TRACE(paths[id]);
        auto ahead = fetch.take(id);
        ASSERT_TRUE(ahead);
        BodySizeLimit check(limit_of(paths[id]));
        auto blocking = download_bytes(client, url(paths[id]), {}, &check);
        for (const auto* outcome : {&*ahead, &blocking}) {
            if (id == 0) {
                ASSERT_TRUE(*outcome) << outcome->error().display_text();
                EXPECT_EQ(**outcome, bytes_of(exact));
            } else {
                ASSERT_FALSE(*outcome);
                EXPECT_EQ(outcome->error().kind, TransferError::Kind::Refused);
                EXPECT_EQ(outcome->error().display_text(), limit_of(paths[id]).refusal);
            }
        }
    }
    // Each body held at most its limit, however much of it arrived.
    EXPECT_LE(fetch.peak_bytes_in_flight(), paths.size() * limit);
    // Both transfers of the endless body stopped long before its end.
    for (const auto& request : server.answered_requests()) {
        if (request.path == "/endless") {
            EXPECT_LT(request.body_bytes, endless);
        }
    }
}

// Bodies wait for room in the budget; one larger than all of it, announced or not, is left to
// the caller, and so is one that waits for room that later bodies hold (heads arrive in any order).
TEST_F(ParallelFetchTest, TheBudgetHoldsBodiesAndLeavesLargerOnesToTheCaller) {
    constexpr std::uint64_t budget = 100 * 1024;
    std::vector<std::string> bodies;
    for (int i = 0; i < 12; ++i) {
        bodies.push_back(std::string(40 * 1024, static_cast<char>('a' + i)));
        server.respond("/f" + std::to_string(i), {.body = bodies.back()});
    }
    server.respond("/f4", {.body = std::string(150 * 1024, 'L')});
    server.respond("/f7", {.body = std::string(150 * 1024, 'U'),
                           .framing = Response::Framing::Chunked,
                           .piece_sizes = {16 * 1024}});
    ParallelFetch fetch(client, {.transfers = 8, .bytes_in_flight = budget});
    for (std::size_t id = 0; id < bodies.size(); ++id)
        fetch.enqueue(id, url("/f" + std::to_string(id)));
    std::this_thread::sleep_for(200ms); // room for the budget to fill
    std::size_t fetched_ahead = 0;
    for (std::size_t id = 0; id < bodies.size(); ++id) {
        SCOPED_TRACE(id);
        auto ahead = fetch.take(id);
        if (id == 4 || id == 7) {
            EXPECT_FALSE(ahead);
        } else if (ahead) {
            ASSERT_TRUE(*ahead) << ahead->error().display_text();
            EXPECT_EQ(**ahead, bytes_of(bodies[id]));
            ++fetched_ahead;
        }
    }
    // How many come ahead depends on the order the responses arrive in (a body whose room a
    // later one took is left to the caller), so only that some do is certain.
    EXPECT_GE(fetched_ahead, 1u);
    EXPECT_LE(fetch.peak_bytes_in_flight(), budget);
}

// What the caller passes is cancelled; what it never queued or asks for twice is its own to
// fetch; destroying the fetch mid-transfer leaves nothing running.
TEST_F(ParallelFetchTest, WhatTheCallerPassesIsCancelled) {
    server.set_latency(300ms);
    for (int i = 0; i < 6; ++i)
        server.respond("/s" + std::to_string(i), {.body = "slow " + std::to_string(i)});
    {
        ParallelFetch fetch(client, {});
        for (std::size_t id = 0; id < 6; ++id)
            fetch.enqueue(id, url("/s" + std::to_string(id)));
        // All in flight, so that those passed are cancelled mid-transfer, not merely dropped.
        for (int wait = 0; fetch.started() < 6 && wait < 500; ++wait)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fetch.started(), 6u);
        fetch.forget_below(4);
        EXPECT_FALSE(fetch.take(2));
        auto fourth = fetch.take(4);
        ASSERT_TRUE(fourth && *fourth);
        EXPECT_EQ(**fourth, bytes_of("slow 4"));
        EXPECT_FALSE(fetch.take(4));
        EXPECT_FALSE(fetch.take(9));
    } // /s5 is still in flight here
    ParallelFetch nothing(client, {.transfers = 0});
    nothing.enqueue(0, url("/s0"));
    EXPECT_FALSE(nothing.take(0));
    EXPECT_EQ(nothing.started(), 0u);
}

} // namespace
} // namespace qel::test
