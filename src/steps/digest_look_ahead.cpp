/*
 * A pool of worker threads takes jobs in list order, at most jobs_ahead past the walk, and leaves
 * each result in that job's slot. The walk takes jobs one by one through digest_of_file and
 * digest_of_member, waiting on a running slot or hashing the file itself when no usable result is
 * there. Slots, counters and flags live under mutex_, and every wait is on changed_. A write by
 * the walk is bracketed by before_writing and wrote: each bumps the generation and resets the
 * slots not yet taken, and tickets keep a run started before the reset from storing its result.
 * Budget reservations and open-file counts are scoped objects that give back their share however a
 * job ends.
 */
#include "steps/digest_look_ahead.hpp"

#include "files/file_digest.hpp"

#include <algorithm>
#include <new>

namespace qel {
namespace {

// What hashing a loose file holds in memory: file_digest streams it through one buffer.
constexpr std::uint64_t loose_file_bytes = 256 * 1024;

// Both files must match: a member of the same name in another pair is another job.
bool same_pair(const archive::ArchivePaths& a, const archive::ArchivePaths& b) {
    return a.hed == b.hed && a.dat == b.dat;
}

} // namespace

// A failed member digest, a loose file failing for any reason but absence, and an empty result (a
// run given up or out of memory) tell the observer nothing.
std::optional<FoundAhead> DigestLookAhead::found_in(const Result& result) {
    if (const auto* loose = std::get_if<LooseDigestResult>(&result)) {
        if (*loose)
            return FoundAhead{**loose};
        if (loose->error() == std::errc::no_such_file_or_directory)
            return FoundAhead{};
    } else if (const auto* member = std::get_if<MemberAhead>(&result); member && member->digest) {
        return FoundAhead{*member->digest};
    } else if (std::holds_alternative<MemberAbsent>(result)) {
        return FoundAhead{};
    }
    return std::nullopt;
}

// hardware_concurrency may report 0 when it cannot tell, hence the floor of one thread.
LookAheadLimits default_look_ahead_limits() {
    return {.threads = std::max(1u, std::thread::hardware_concurrency())};
}

DigestLookAhead::DigestLookAhead(std::vector<DigestJob> jobs, MemberDigestMemos& memos,
                                 LookAheadLimits limits, LookAheadObserver* observer)
    : jobs_(std::move(jobs)), memos_(memos), limits_(limits), observer_(observer),
      slots_(jobs_.size()) {
    // Without a thread the walk computes every digest itself, as it would without a look-ahead.
    try {
        // Creation stops at the first thread that cannot be made; the threads already started
        // serve as a smaller pool.
        for (unsigned i = 0; i < limits_.threads && !jobs_.empty(); ++i)
            threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

DigestLookAhead::~DigestLookAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Clearing the vector joins each jthread; the threads leave run() or their waits because
    // stopping_ is set.
    threads_.clear();
}

void DigestLookAhead::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        // Example: with jobs_ahead 256 and 10 jobs taken by the walk, the pool may start jobs up
        // to index 265.
        changed_.wait(lock, [this] {
            return stopping_ || (next_to_start_ < jobs_.size() &&
                                 next_to_start_ < next_to_take_ + limits_.jobs_ahead);
        });
        if (stopping_)
            return;
        const auto index = next_to_start_++;
        // Tickets start at 1, so a slot reset to ticket 0 matches no run.
        const auto ticket = ++last_ticket_;
        const auto generation = generation_;
        slots_[index].state = SlotState::Running;
        slots_[index].ticket = ticket;
        lock.unlock();
        Result result;
        try {
            result = compute(jobs_[index], generation);
        } catch (const std::bad_alloc&) {
            // Left to the walk, which meets the same shortage where it is reported today.
        }
        // The observer is called outside mutex_, for every run, including one whose result is
        // about to be dropped as stale.
        if (observer_)
            if (const auto found = found_in(result))
                observer_->found(index, *found);
        lock.lock();
        auto& slot = slots_[index];
        // Example: a run takes job 5 with ticket 7, a write resets the slot to ticket 0, and a new
        // run takes ticket 9; when the first run ends, 9 differs from 7 and its result is
        // discarded.
        if (slot.ticket == ticket) {
            slot.state = SlotState::Done;
            slot.result = std::move(result);
            changed_.notify_all();
        }
    }
}

// Files held open by one job, counted however the job ends.
class DigestLookAhead::FileUse {
public:
    explicit FileUse(DigestLookAhead& owner) : owner_(owner) {}
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;
    // Wakes before_writing, which waits for files_in_use_ to reach zero.
    ~FileUse() {
        std::lock_guard lock(owner_.mutex_);
        --owner_.files_in_use_;
        owner_.changed_.notify_all();
    }

private:
    DigestLookAhead& owner_;
};

// The count rises under the same lock that checks walk_writes_, so once before_writing has set the
// flag no new file use begins until the flag is cleared.
std::optional<DigestLookAhead::FileUse> DigestLookAhead::use_files() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || !walk_writes_; });
    if (stopping_)
        return std::nullopt;
    ++files_in_use_;
    return std::optional<FileUse>(std::in_place, *this);
}

bool DigestLookAhead::walk_writes_or_pool_stops() {
    std::lock_guard lock(mutex_);
    return walk_writes_ || stopping_;
}

std::shared_ptr<const archive::PairContents>
DigestLookAhead::pair_contents(const archive::ArchivePaths& pair, std::uint64_t generation) {
    // Loaded once per pair and write: loads are few, and serializing them keeps them single.
    std::lock_guard lock(pairs_mutex_);
    // Pairs are known by their .hed path alone; a new entry's unset generation forces a first
    // load.
    auto known =
        std::ranges::find(pairs_, pair.hed, &std::pair<std::filesystem::path, Pair>::first);
    if (known == pairs_.end()) {
        pairs_.emplace_back(pair.hed, Pair{});
        known = std::prev(pairs_.end());
    } else if (known->second.generation == generation) {
        return known->second.contents;
    }
    // pairs_mutex_ is still held here, so jobs needing any pair wait while this one waits out a
    // write. If the pool stops, the entry keeps its old generation.
    const auto files = use_files();
    if (!files)
        return nullptr;
    auto contents = archive::read_pair_contents(pair);
    known->second.generation = generation;
    // An unreadable pair is cached as null for this generation, so its jobs give up at once until
    // the next write.
    known->second.contents =
        contents ? std::make_shared<const archive::PairContents>(*std::move(contents)) : nullptr;
    return known->second.contents;
}

// Bytes of the budget held by one job, given back however the job ends.
class DigestLookAhead::Reservation {
public:
    Reservation(DigestLookAhead& owner, std::uint64_t bytes) : owner_(owner), bytes_(bytes) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    // Gives back the clamped amount that reserve added, not the job's full size.
    ~Reservation() {
        std::lock_guard lock(owner_.mutex_);
        owner_.bytes_in_flight_ -= bytes_;
        owner_.changed_.notify_all();
    }

private:
    DigestLookAhead& owner_;
    std::uint64_t bytes_;
};

std::optional<DigestLookAhead::Reservation> DigestLookAhead::reserve(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // A job larger than the whole budget runs alone.
    bytes = std::min(bytes, limits_.bytes_in_flight);
    // Example with the 64 MiB default: a 100 MiB member is clamped to 64 MiB and starts only when
    // nothing is in flight; a 1 MiB job starts beside 63 MiB in flight but not beside 63.5 MiB.
    changed_.wait(lock, [&] {
        return stopping_ || bytes_in_flight_ == 0 ||
               bytes_in_flight_ + bytes <= limits_.bytes_in_flight;
    });
    if (stopping_)
        return std::nullopt;
    bytes_in_flight_ += bytes;
    return std::optional<Reservation>(std::in_place, *this, bytes);
}

// Budget is reserved before a file is held open, so a job waiting for budget holds no file and
// does not delay before_writing; its FileUse, declared later, ends before its Reservation.
DigestLookAhead::Result DigestLookAhead::compute(const DigestJob& job, std::uint64_t generation) {
    if (const auto* file = std::get_if<LooseFileJob>(&job)) {
        const auto reserved = reserve(loose_file_bytes);
        if (!reserved)
            return {};
        const auto files = use_files();
        if (!files)
            return {};
        // Given up for a write: its result would not be used anyway.
        return LooseDigestResult(
            file_digest(file->path, [this] { return !walk_writes_or_pool_stops(); }));
    }
    const auto& member = std::get<MemberJob>(job);
    // A pair that cannot be read ahead is left to the walk, which reports what it finds.
    const auto contents = pair_contents(member.pair, generation);
    if (!contents)
        return {};
    const auto record = contents->find(member.name);
    if (!record)
        return MemberAbsent{};
    // Example: a packed member of 10 MiB stored and 30 MiB unpacked reserves 40 MiB.
    const auto reserved = reserve(std::uint64_t{record->packed_length} +
                                  (record->packed ? record->unpacked_length : 0));
    if (!reserved)
        return {};
    const auto files = use_files();
    if (!files)
        return {};
    return MemberAhead{*record, member_digest(member.pair.dat, *record, memos_.of(member.pair))};
}

// Each call advances next_to_take_ by one whether or not a result is handed out, so calls must
// follow the list order for indexes to line up.
DigestLookAhead::Result DigestLookAhead::take_next(const auto& is_job) {
    std::unique_lock lock(mutex_);
    // A write that was never told to be over is over now: the pool would wait for it for good.
    if (walk_writes_) {
        walk_writes_ = false;
        forget_ahead();
    }
    const auto index = next_to_take_++;
    changed_.notify_all();
    if (observer_)
        observer_->taken(index);
    if (index >= jobs_.size() || !is_job(jobs_[index]))
        return {};
    auto& slot = slots_[index];
    if (slot.state == SlotState::Waiting) {
        // Not started: the walk computes it now, and the pool moves on.
        next_to_start_ = std::max(next_to_start_, index + 1);
        return {};
    }
    // Only a Running slot waits here; slots below next_to_take_ are not reset again, so its run
    // keeps its ticket and will store and notify.
    changed_.wait(lock, [&] { return slot.state == SlotState::Done; });
    return std::move(slot.result);
}

LooseDigestResult DigestLookAhead::digest_of_file(const std::filesystem::path& path) {
    auto result = take_next([&](const DigestJob& job) {
        const auto* file = std::get_if<LooseFileJob>(&job);
        return file && file->path == path;
    });
    // A stored file error, such as a missing file, is returned as computed ahead; only an empty
    // result makes the walk hash the file itself.
    if (auto* digest = std::get_if<LooseDigestResult>(&result))
        return std::move(*digest);
    return file_digest(path);
}

MemberDigestResult DigestLookAhead::digest_of_member(
    const archive::ArchivePaths& pair, std::string_view name,
    const std::expected<archive::EntryRecord, archive::ArchiveError>& record) {
    // The job is taken before `record` is checked, so a failed record still uses up its place in
    // the order.
    auto result = take_next([&](const DigestJob& job) {
        const auto* member = std::get_if<MemberJob>(&job);
        return member && same_pair(member->pair, pair) && member->name == name;
    });
    if (!record)
        return std::unexpected(record.error());
    // A MemberAbsent result, or a digest from a different record, is ignored and the member is
    // hashed from the walk's own record.
    if (auto* ahead = std::get_if<MemberAhead>(&result); ahead && ahead->record == *record)
        return std::move(ahead->digest);
    return member_digest(pair.dat, *record, memos_.of(pair));
}

void DigestLookAhead::forget_ahead() {
    // The new generation makes member jobs started from now on read their pair contents again.
    ++generation_;
    // Everything not yet taken starts again; runs still going store nothing.
    for (auto index = next_to_take_; index < next_to_start_; ++index)
        slots_[index] = Slot{};
    next_to_start_ = next_to_take_;
}

// No notify here: pool threads meet the flag when they next reach use_files or poll the cancel
// predicate.
void DigestLookAhead::before_writing() {
    std::unique_lock lock(mutex_);
    walk_writes_ = true;
    forget_ahead();
    // A loose-file hash already running ends early through its cancel predicate, releasing its
    // FileUse.
    changed_.wait(lock, [this] { return files_in_use_ == 0; });
}

// The second forget_ahead drops jobs the pool started during the write; the notify releases
// threads blocked in use_files and run.
void DigestLookAhead::wrote() {
    std::lock_guard lock(mutex_);
    walk_writes_ = false;
    forget_ahead();
    changed_.notify_all();
}

} // namespace qel
