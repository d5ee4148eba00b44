#pragma once
// Whole bodies fetched ahead, several at once, for a caller that takes them one after the other
// in the order of their ids: a libcurl multi handle on a thread of its own, every transfer made
// exactly like the blocking client's (same settings, same error texts). Bodies wait in memory
// within a byte budget; what the budget cannot hold is left to the caller to fetch itself.

#include "download/download.hpp"
#include "download/http_client.hpp"
#include "url.hpp"

#include <condition_variable>
#include <cstdint>
#include <curl/curl.h>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qel {

struct ParallelFetchLimits {
    unsigned transfers = 8; // at once; 0: nothing is fetched ahead
    std::uint64_t bytes_in_flight = std::uint64_t{64} << 20;
};

using FetchedBody = std::expected<std::vector<std::uint8_t>, TransferError>;

class ParallelFetch {
public:
    // `client` must outlive the fetch; its settings are copied.
    ParallelFetch(const HttpClient& client, ParallelFetchLimits limits);
    ParallelFetch(const ParallelFetch&) = delete;
    ParallelFetch& operator=(const ParallelFetch&) = delete;
    // Cancels every transfer and waits for the thread.
    ~ParallelFetch();

    // Fetches `url` under `id`; lower ids start first. An id already known is ignored. A body
    // longer than `limit` stops with its refusal, before the excess is held.
    void enqueue(std::size_t id, Url url, std::optional<SizeLimit> limit = std::nullopt);
    // The outcome of `id`, waiting while it is queued or in flight; none when the caller must
    // fetch it itself: never queued, forgotten, or too large for what the budget has left.
    // Forgets `id`. take and forget_below are called from one thread.
    std::optional<FetchedBody> take(std::size_t id);
    // Forgets every id below `id`, cancelling their transfers.
    void forget_below(std::size_t id);

    // How many transfers were started, and the most bytes held at once (tests and benchmarks).
    std::size_t started() const;
    std::uint64_t peak_bytes_in_flight() const;

    struct Running;

private:
    enum class State { Queued, Running, Done, LeftToCaller };
    struct Entry {
        Url url;
        std::optional<SizeLimit> limit{};
        State state = State::Queued;
        std::optional<FetchedBody> outcome{};
        std::uint64_t reserved = 0; // budget held by the body
        std::uint64_t needed = 0;   // known size of a body that waits for budget
        std::size_t bounces = 0;    // how often it was stopped to wait for budget
        bool wanted = false;        // the caller waits for it: it goes first
        bool cancelled = false;
    };

    enum class Grant { Granted, Wait, Never };

    void run();
    // The rest under the lock.
    void wake();
    void release(Entry& entry);
    bool fits(std::uint64_t more) const;
    // Grows what `id` holds of the budget to `total` bytes; Wait only for a body of known size.
    Grant reserve(std::size_t id, std::uint64_t total, bool size_known);
    void finish(Running& running, std::expected<void, HttpFailure> outcome);

    friend struct Running;

    const TransferSettings& settings_;
    const ParallelFetchLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, Entry> entries_;
    std::uint64_t bytes_in_flight_ = 0;
    std::uint64_t peak_bytes_in_flight_ = 0;
    std::size_t started_ = 0;
    bool stopping_ = false;
    bool working_ = false;   // the thread runs and can make transfers
    CURLM* multi_ = nullptr; // the thread's multi handle while it runs, for waking it

    std::thread thread_; // last: started once everything above exists
};

} // namespace qel
