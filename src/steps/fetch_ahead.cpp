#include "steps/fetch_ahead.hpp"

namespace qel {

FetchAhead::FetchAhead(std::vector<FetchJob> jobs, const HttpClient& client,
                       ParallelFetchLimits limits)
    : jobs_(std::move(jobs)), fetch_(client, limits) {}

void FetchAhead::found(std::size_t job, const FoundAhead& found) {
    // The walk compares exactly so: what it will find equal is not fetched.
    if (job >= jobs_.size() || job < walk_at_ || !jobs_[job].url ||
        (found.digest && *found.digest == jobs_[job].listed_digest))
        return;
    fetch_.enqueue(job, *jobs_[job].url);
}

void FetchAhead::taken(std::size_t job) {
    walk_at_ = job;
    // What the walk has passed is never taken: its memory and connections go.
    fetch_.forget_below(job);
}

std::optional<FetchedBody> FetchAhead::body_for(const Url& url, std::string_view listed_digest) {
    const std::size_t job = walk_at_;
    if (job >= jobs_.size() || jobs_[job].url != url || jobs_[job].listed_digest != listed_digest)
        return std::nullopt;
    return fetch_.take(job);
}

} // namespace qel
