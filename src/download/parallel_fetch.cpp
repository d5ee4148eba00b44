#include "download/parallel_fetch.hpp"

#include "download/body_sinks.hpp"
#include "download/curl_easy.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace qel {
namespace {

struct MultiHandleDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

// How long the thread sleeps in libcurl at most when nothing happens; a wake-up cuts it short.
constexpr int poll_milliseconds = 1000;

} // namespace

// One transfer on the thread: its handle, and a sink that holds the body in memory exactly as
// download_bytes does, within the fetch's budget.
struct ParallelFetch::Running final : ResponseSink {
    Running(ParallelFetch& owner, std::size_t id, const std::optional<SizeLimit>& limit)
        : owner(owner), id(id),
          size_check(limit ? std::optional<BodySizeLimit>(*limit) : std::nullopt),
          memory(no_progress, max_in_memory_body, size_check ? &*size_check : nullptr),
          transfer(*this, owner.settings_) {}

    bool on_head(const ResponseHead& head) override {
        // A refused status is reported as such, whatever its announced length; so is a length
        // past the size limit, before it takes any of the budget.
        const bool refused_length = size_check && !size_check->on_announced(head.content_length);
        if (head.status >= 200 && head.status <= 299 && head.content_length && !refused_length &&
            !hold(*head.content_length, true))
            return false;
        return memory.on_head(head);
    }

    bool on_body_piece(std::span<const std::uint8_t> piece) override {
        received += piece.size();
        // A body past its size limit is refused (by the sink's check) before it takes budget.
        if (size_check && received > size_check->bytes())
            return memory.on_body_piece(piece);
        return hold(received, false) && memory.on_body_piece(piece);
    }

    bool hold(std::uint64_t total, bool size_known) {
        std::lock_guard lock(owner.mutex_);
        switch (owner.reserve(id, total, size_known)) {
        case Grant::Granted:
            return true;
        case Grant::Wait:
            waits_for = total;
            return false;
        case Grant::Never:
            left_to_caller = true;
            return false;
        }
        return false;
    }

    ParallelFetch& owner;
    std::size_t id;
    ProgressObserver no_progress;
    std::optional<BodySizeLimit> size_check; // fresh for every start: it counts what arrives
    MemoryBodySink memory;
    Transfer transfer;
    EasyHandle easy;
    ErrorBuffer error_text{};
    std::uint64_t received = 0;
    std::optional<std::uint64_t> waits_for;
    bool left_to_caller = false;
};

ParallelFetch::ParallelFetch(const HttpClient& client, ParallelFetchLimits limits)
    : settings_(client.settings()), limits_(limits) {
    if (limits_.transfers == 0 || curl_setup() != CURLE_OK)
        return;
    // Without its thread nothing starts: every body is left to the caller.
    working_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        working_ = false;
    }
}

ParallelFetch::~ParallelFetch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake();
    }
    if (thread_.joinable())
        thread_.join();
}

void ParallelFetch::wake() {
    if (multi_ != nullptr)
        curl_multi_wakeup(multi_);
}

void ParallelFetch::release(Entry& entry) {
    bytes_in_flight_ -= entry.reserved;
    entry.reserved = 0;
}

bool ParallelFetch::fits(std::uint64_t more) const {
    return bytes_in_flight_ + more <= limits_.bytes_in_flight;
}

ParallelFetch::Grant ParallelFetch::reserve(std::size_t id, std::uint64_t total, bool size_known) {
    auto& entry = entries_.at(id);
    if (total <= entry.reserved)
        return Grant::Granted;
    if (total > limits_.bytes_in_flight)
        return Grant::Never;
    const auto more = total - entry.reserved;
    if (!fits(more))
        return size_known ? Grant::Wait : Grant::Never;
    bytes_in_flight_ += more;
    peak_bytes_in_flight_ = std::max(peak_bytes_in_flight_, bytes_in_flight_);
    entry.reserved = total;
    return Grant::Granted;
}

void ParallelFetch::enqueue(std::size_t id, Url url, std::optional<SizeLimit> limit) {
    std::lock_guard lock(mutex_);
    if (limits_.transfers == 0 || stopping_)
        return;
    if (entries_.try_emplace(id, Entry{.url = std::move(url), .limit = std::move(limit)}).second)
        wake();
}

std::optional<FetchedBody> ParallelFetch::take(std::size_t id) {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(id);
    // A forgotten id is not waited for: its entry goes when its transfer ends, and only the
    // thread knows when that is.
    if (found == entries_.end() || found->second.cancelled)
        return std::nullopt;
    auto& entry = found->second;
    // Waited for unless it is waiting for budget that later bodies hold: those are taken only
    // after this one.
    if (working_ && !(entry.state == State::Queued && entry.needed > 0 && !fits(entry.needed))) {
        const auto bounces = entry.bounces;
        entry.wanted = true;
        wake();
        changed_.wait(lock, [&] {
            return entry.state == State::Done || entry.state == State::LeftToCaller ||
                   entry.bounces > bounces || !working_;
        });
    }
    if (entry.state == State::Running) {
        // Started again after it waited for budget: the caller no longer waits for it.
        entry.cancelled = true;
        wake();
        return std::nullopt;
    }
    std::optional<FetchedBody> outcome;
    if (entry.state == State::Done)
        outcome = std::move(entry.outcome);
    release(entry);
    entries_.erase(found);
    wake();
    return outcome;
}

void ParallelFetch::forget_below(std::size_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end() && it->first < id;) {
        if (it->second.state == State::Running) {
            it->second.cancelled = true;
            ++it;
        } else {
            release(it->second);
            it = entries_.erase(it);
        }
    }
    wake();
}

std::size_t ParallelFetch::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::uint64_t ParallelFetch::peak_bytes_in_flight() const {
    std::lock_guard lock(mutex_);
    return peak_bytes_in_flight_;
}

void ParallelFetch::finish(Running& running, std::expected<void, HttpFailure> outcome) {
    std::lock_guard lock(mutex_);
    auto& entry = entries_.at(running.id);
    if (entry.cancelled) {
        release(entry);
        entries_.erase(running.id);
    } else if (running.waits_for) {
        // Started again once its size fits what the budget has left.
        release(entry);
        entry.state = State::Queued;
        entry.needed = *running.waits_for;
        ++entry.bounces;
    } else if (running.left_to_caller) {
        release(entry);
        entry.state = State::LeftToCaller;
    } else {
        entry.state = State::Done;
        if (outcome) {
            entry.outcome = running.memory.take_body();
        } else {
            release(entry);
            entry.outcome =
                std::unexpected(transfer_error(outcome.error(), running.memory.error()));
        }
    }
    changed_.notify_all();
}

void ParallelFetch::run() {
    MultiHandle multi(curl_multi_init());
    if (!multi) {
        std::lock_guard lock(mutex_);
        working_ = false;
        changed_.notify_all();
        return;
    }
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(limits_.transfers));
    std::vector<std::unique_ptr<Running>> running;
    const auto remove = [&](std::vector<std::unique_ptr<Running>>::iterator it) {
        curl_multi_remove_handle(multi.get(), (*it)->easy.get());
        return running.erase(it);
    };
    // A transfer ready to go, or none when it cannot be made (the caller fetches it then).
    const auto start = [&](std::size_t id, const Entry& entry) -> std::unique_ptr<Running> {
        const auto& url = entry.url;
        try {
            auto transfer = std::make_unique<Running>(*this, id, entry.limit);
            transfer->easy.reset(curl_easy_init());
            CURL* h = transfer->easy.get();
            if (h == nullptr ||
                configure_easy_handle(h, settings_, transfer->error_text) != CURLE_OK ||
                aim_easy_handle(h, url, settings_, transfer->transfer, nullptr) != CURLE_OK ||
                curl_easy_setopt(h, CURLOPT_PRIVATE, transfer.get()) != CURLE_OK ||
                // Waits for a connection that may multiplex rather than opening another.
                curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L) != CURLE_OK ||
                curl_multi_add_handle(multi.get(), h) != CURLM_OK)
                return nullptr;
            return transfer;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };

    std::unique_lock lock(mutex_);
    multi_ = multi.get();
    while (!stopping_) {
        for (auto it = running.begin(); it != running.end();) {
            auto& entry = entries_.at((*it)->id);
            if (!entry.cancelled) {
                ++it;
                continue;
            }
            release(entry);
            entries_.erase((*it)->id);
            it = remove(it);
        }
        for (auto& [id, entry] : entries_) {
            if (running.size() >= limits_.transfers)
                break;
            if (entry.state != State::Queued)
                continue;
            // In order: a later body never takes the room an earlier one waits for.
            if (!entry.wanted && !fits(std::max<std::uint64_t>(entry.needed, 1)))
                break;
            auto transfer = start(id, entry);
            if (!transfer) {
                entry.state = State::LeftToCaller;
                changed_.notify_all();
                continue;
            }
            entry.state = State::Running;
            ++started_;
            running.push_back(std::move(transfer));
        }
        lock.unlock();
        int still_running = 0;
        curl_multi_perform(multi.get(), &still_running);
        int queued_messages = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued_messages)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto it = std::ranges::find(running, message->easy_handle,
                                        [](const auto& r) { return r->easy.get(); });
            if (it == running.end())
                continue;
            auto outcome =
                transfer_outcome((*it)->transfer, message->data.result, (*it)->error_text);
            finish(**it, std::move(outcome));
            remove(it);
        }
        curl_multi_poll(multi.get(), nullptr, 0, poll_milliseconds, nullptr);
        lock.lock();
    }
    multi_ = nullptr;
    working_ = false;
    changed_.notify_all();
    lock.unlock();
    while (!running.empty())
        remove(running.begin());
}

} // namespace qel
