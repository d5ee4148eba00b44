#pragma once
// The installation's record of the releases it has accepted, so that a host cannot bring back
// an older signed release (replay). One small file of ours in the installation directory,
// holding per release key the highest release accepted from it and the SHA-256 of that
// release's statement:
//
//   qel-accepted-release 2
//   any-key <N>                                   (only after a record of the first format)
//   key <public key, base64> sha256 <64 lower-case hex digits> release <N>   (one per key)
//   sha256 <64 lower-case hex digits: SHA-256 of the lines above, line feeds included>
//
// Records of the first format ("qel-accepted-release 1", "release <N>", the check line) are
// still read: their release was accepted from a key they do not name, so it holds for every key.
//
// A statement is compared with the highest release accepted from the key that signed it (and
// with the launcher's release floor): a number that a stolen key pushed up holds back that key
// only. While keys change (OLD;NEW), once a release signed by NEW has been accepted, OLD signs
// nothing more for this installation. A release number is at most 2^53, and the same number
// with another statement is refused.
//
// The record is replaced atomically. A record that exists but cannot be read as exactly one of
// these forms (a damaged disk, a hand edit) never counts as absent, which would lower the bar
// silently: it is an error, and the launcher refuses the release until the file is deleted by
// hand, which accepts the server's release again as on a fresh installation.

#include "signing/release_statement.hpp"
#include "signing/signing_error.hpp"
#include "signing/trusted_keys.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::signing {

inline constexpr std::string_view release_record_name = "qel-launcher.release";

// The record is far smaller; a larger file is damaged.
inline constexpr std::size_t max_release_record_size = 1024;

// The largest release number a launcher accepts and qel-publish signs: far beyond any date in
// seconds, and exact in every JSON reader and script.
inline constexpr std::uint64_t max_release_number = std::uint64_t{1} << 53;

std::filesystem::path release_record_path(const std::filesystem::path& install_dir);

// The highest release accepted from one key.
struct KeyRelease {
    PublicKey key{};
    std::uint64_t release = 0;
    Sha256Digest statement_sha256{};

    bool operator==(const KeyRelease&) const = default;
};

struct AcceptedReleases {
    // From a record of the first format: accepted from an unnamed key, so it holds for all.
    std::optional<std::uint64_t> any_key;
    std::vector<KeyRelease> keys;

    bool operator==(const AcceptedReleases&) const = default;
    // The highest release recorded, none for an empty record.
    std::optional<std::uint64_t> highest() const;
};

// A verified statement the launcher is asked to accept.
struct ReleaseCandidate {
    std::uint64_t release = 0;
    Sha256Digest statement_sha256{};
    std::size_t key_index = 0; // which trusted key signed it
};

// The record's text, or in the first format (what launchers before per-key records wrote).
Result<std::string> release_record_text(const AcceptedReleases& record);
Result<std::string> release_record_text(std::uint64_t release);

// An empty record when there is no file (a fresh installation); RecordDamaged when the file is
// not a record in one exact form; Io when it exists but cannot be read.
Result<AcceptedReleases> read_release_record_file(const std::filesystem::path& file);
// The highest release the file records, none without a file; errors as above.
Result<std::optional<std::uint64_t>> read_release_record(const std::filesystem::path& file);

Result<void> write_release_record(const std::filesystem::path& file,
                                  const AcceptedReleases& record);
// A record of the first format.
Result<void> write_release_record(const std::filesystem::path& file, std::uint64_t release);

// Whether `record` lets `candidate` in, for a launcher that trusts `keys` and accepts nothing
// older than `floor` (0: no floor). Refusals: Statement for a number above
// max_release_number, RetiredKey for the old key once the new one signed an accepted release,
// OlderRelease below the floor or the signing key's record, ReleaseChanged for the recorded
// number with another statement.
Result<void> judge_release(const AcceptedReleases& record, const TrustedKeys& keys,
                           std::uint64_t floor, const ReleaseCandidate& candidate);

// `record` once `candidate` has been accepted; entries of keys no longer trusted are dropped.
AcceptedReleases with_accepted(const AcceptedReleases& record, const TrustedKeys& keys,
                               const ReleaseCandidate& candidate);

// judge_release against the file, writing nothing.
Result<void> check_release(const std::filesystem::path& file, const TrustedKeys& keys,
                           std::uint64_t floor, const ReleaseCandidate& candidate);

// The same check, then the file is rewritten when the accepted release changes the record.
Result<void> accept_release(const std::filesystem::path& file, const TrustedKeys& keys,
                            std::uint64_t floor, const ReleaseCandidate& candidate);

} // namespace qel::signing
