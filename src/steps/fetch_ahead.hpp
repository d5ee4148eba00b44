#pragma once
// Files and members fetched ahead of the walk, several at once: as soon as the digest look-ahead
// finds one missing or different from the list, its URL is queued (lower list positions start
// first). The walk still decides, verifies and writes everything itself, in list order; it takes
// a body fetched ahead only for the job it is at, for the very URL and listed digest it would
// fetch (and so the same digest, and size and SHA-256 of a signed release), and fetches it
// itself whenever none is there.

#include "download/http_client.hpp"
#include "download/parallel_fetch.hpp"
#include "steps/digest_look_ahead.hpp"
#include "steps/listed_content.hpp"
#include "url.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// What the walk fetches for one job of the digest look-ahead when it differs (same order).
struct FetchJob {
    std::optional<Url> url; // none: a name or binding the walk refuses
    ListedContent listed;
};

class FetchAhead final : public LookAheadObserver {
public:
    FetchAhead(std::vector<FetchJob> jobs, const HttpClient& client, ParallelFetchLimits limits);

    void found(std::size_t job, const FoundAhead& found) override;
    void taken(std::size_t job) override;

    // The outcome of fetching `url` ahead, when it is the one listed as `listed` for the job the
    // walk took last; none: the walk fetches it itself.
    std::optional<FetchedBody> body_for(const Url& url, const ListedContent& listed);

    std::size_t started() const { return fetch_.started(); }

private:
    const std::vector<FetchJob> jobs_;
    std::atomic<std::size_t> walk_at_{0};
    ParallelFetch fetch_; // last: its thread stops before the jobs go
};

} // namespace qel
