#pragma once
// Digests computed ahead of the walk, on every core. The walk keeps its order and does every
// write itself; beside it a small pool of threads hashes the files and archive members that come
// next in list order, so that the walk usually finds a digest ready when it reaches a file.
//
// Memory stays within a fixed budget of bytes in flight (files are streamed; a member counts its
// stored and unpacked bytes; one larger than the budget runs alone), and the pool runs at most a
// fixed number of files ahead. A digest started before the walk's latest write is never handed
// out: the walk then computes it itself, as it does whenever nothing was computed ahead.

#include "steps/member_digest.hpp"
#include "steps/member_digest_memo.hpp"

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <qel/archive/archive_store.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace qel {

// What the walk will hash, in its order.
struct LooseFileJob {
    std::filesystem::path path;
};
struct MemberJob {
    archive::ArchivePaths pair;
    std::string name;
};
using DigestJob = std::variant<LooseFileJob, MemberJob>;

using LooseDigestResult = std::expected<std::string, std::error_code>;

// A member's digest and the record it was computed from: the walk uses it only for the record it
// finds itself.
struct MemberAhead {
    archive::EntryRecord record;
    MemberDigestResult digest;
};

struct LookAheadLimits {
    unsigned threads = 1; // 0: the walk computes every digest itself
    std::uint64_t bytes_in_flight = std::uint64_t{64} << 20;
    std::size_t jobs_ahead = 256;
};

// One thread per hardware thread, at least one.
LookAheadLimits default_look_ahead_limits();

// What the pool found for a job: its digest, or that the file or member is not there.
struct FoundAhead {
    std::optional<std::string> digest; // none: missing
};

// Told, beside the walk, what the pool finds and which job the walk takes (e.g. to fetch what
// differs ahead). Called on the pool's threads and the walk's; may be called again for a job
// recomputed after a write.
class LookAheadObserver {
public:
    virtual ~LookAheadObserver() = default;
    virtual void found(std::size_t job, const FoundAhead& found) = 0;
    virtual void taken(std::size_t job) = 0;
};

class DigestLookAhead {
public:
    // `memos` must outlive the look-ahead.
    DigestLookAhead(std::vector<DigestJob> jobs, MemberDigestMemos& memos,
                    LookAheadLimits limits = default_look_ahead_limits(),
                    LookAheadObserver* observer = nullptr);
    DigestLookAhead(const DigestLookAhead&) = delete;
    DigestLookAhead& operator=(const DigestLookAhead&) = delete;
    // Stops the pool and waits for it: no thread outlives the look-ahead.
    ~DigestLookAhead();

    // The digest of the next job in order, which must be this file (or member): the one computed
    // ahead when there is one that may be used (waiting while it is being computed), otherwise
    // computed now. Call once per job, in order.
    LooseDigestResult digest_of_file(const std::filesystem::path& path);
    // `record` is the member's record as the walk's own store has it (or its failure, returned
    // as is): a digest computed ahead from another record is not used.
    MemberDigestResult
    digest_of_member(const archive::ArchivePaths& pair, std::string_view name,
                     const std::expected<archive::EntryRecord, archive::ArchiveError>& record);

    // The walk is about to replace, remove or cut a file: until wrote(), no thread of the pool
    // holds a file open (Windows refuses to replace an open file, even one shared for deletion).
    // Returns once the files the pool had open are closed; a loose file is given up midway.
    void before_writing();
    // The walk has written a file: whatever was computed or started before is not used.
    void wrote();

private:
    // A member its pair does not hold.
    struct MemberAbsent {};
    using Result = std::variant<std::monostate, LooseDigestResult, MemberAhead, MemberAbsent>;
    enum class SlotState { Waiting, Running, Done };
    struct Slot {
        SlotState state = SlotState::Waiting;
        // Which run of the job may store its result; 0: none (the slot was reset meanwhile).
        std::uint64_t ticket = 0;
        Result result;
    };
    struct Pair {
        std::optional<std::uint64_t> generation;               // when it was read
        std::shared_ptr<const archive::PairContents> contents; // none: not readable
    };

    // What the observer is told of a result; none when it says neither.
    static std::optional<FoundAhead> found_in(const Result& result);
    void run();
    Result compute(const DigestJob& job, std::uint64_t generation);
    std::shared_ptr<const archive::PairContents> pair_contents(const archive::ArchivePaths& pair,
                                                               std::uint64_t generation);
    class Reservation;
    class FileUse;
    // Waits while the walk writes; none when the pool stops meanwhile. Whoever holds one waits
    // for nothing else, so that before_writing() always returns.
    std::optional<FileUse> use_files();
    bool walk_writes_or_pool_stops();
    // Nothing started or computed so far is handed out; with mutex_ held.
    void forget_ahead();
    // Waits until `bytes` fit in the budget; none when the pool stops meanwhile.
    std::optional<Reservation> reserve(std::uint64_t bytes);
    // The next job's result when `is_job` accepts the job and it was computed ahead.
    Result take_next(const auto& is_job);

    const std::vector<DigestJob> jobs_;
    MemberDigestMemos& memos_;
    const LookAheadLimits limits_;
    LookAheadObserver* const observer_;

    // The pool stops through this flag rather than the threads' stop tokens: a waiting thread
    // woken by a stop request would destroy its stop callback while the requester still runs
    // it, and with the Windows toolchain's runtime that hand-over can wait forever.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool walk_writes_ = false;
    std::size_t files_in_use_ = 0;
    std::vector<Slot> slots_;
    std::size_t next_to_start_ = 0;
    std::size_t next_to_take_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t last_ticket_ = 0;
    std::uint64_t bytes_in_flight_ = 0;

    std::mutex pairs_mutex_;
    std::vector<std::pair<std::filesystem::path, Pair>> pairs_;

    // Last, so that they stop and are joined before anything they use is destroyed.
    std::vector<std::jthread> threads_;
};

} // namespace qel
