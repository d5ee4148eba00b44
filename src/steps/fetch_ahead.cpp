#include "steps/fetch_ahead.hpp"

#include "steps/verified_fetch.hpp"

namespace qel {

FetchAhead::FetchAhead(std::vector<FetchJob> jobs, const HttpClient& client,
                       ParallelFetchLimits limits)
    : jobs_(std::move(jobs)), fetch_(client, limits) {}

void FetchAhead::found(std::size_t job, const FoundAhead& found) {
    // The walk compares exactly so: what it will find equal is not fetched.
    if (job >= jobs_.size() || job < walk_at_ || !jobs_[job].url ||
        (found.digest && *found.digest == jobs_[job].listed.digest))
        return;
    const auto& url = *jobs_[job].url;
    fetch_.enqueue(job, url, size_limit(url, jobs_[job].listed));
}

void FetchAhead::taken(std::size_t job) {
    walk_at_ = job;
    // What the walk has passed is never taken: its memory and connections go.
    fetch_.forget_below(job);
}

std::optional<FetchedBody> FetchAhead::body_for(const Url& url, const ListedContent& listed) {
    const std::size_t job = walk_at_;
    if (job >= jobs_.size() || jobs_[job].url != url || jobs_[job].listed != listed)
        return std::nullopt;
    return fetch_.take(job);
}

} // namespace qel
