#pragma once
// Signed releases: with a release key built in, the launcher trusts what the operator signed,
// not only what the web host serves. Right after the server is found online, the release
// statement and its signature are fetched and checked against the built-in keys, and the
// release against the highest one this installation accepted; the statement then tells the
// base game and patch list steps what they must receive. The release is recorded as accepted
// only once its patch list has been verified and read.

#include "messages/messages.hpp"
#include "signing/release_record.hpp"
#include "signing/signature.hpp"
#include "signing/trusted_keys.hpp"
#include "steps/step_context.hpp"

#include <cstdint>
#include <expected>

namespace qel {

// What the launcher trusts: the built-in keys, and the oldest release it accepts (0: any).
struct ReleaseTrust {
    const signing::TrustedKeys& keys;
    std::uint64_t floor = 0;
};

struct CheckedRelease {
    signing::ReleaseStatement statement;
    signing::ReleaseCandidate candidate; // what is recorded once the release is accepted
};

// The server's release, signed by one of the trusted keys and not older than the floor and the
// release recorded for that key. Writes nothing.
std::expected<CheckedRelease, WorkerError> check_signed_release(const StepContext& context,
                                                                const ReleaseTrust& trust);

// Records `candidate` as accepted (no change when the record holds it already).
std::expected<void, WorkerError> record_signed_release(const StepContext& context,
                                                       const ReleaseTrust& trust,
                                                       const signing::ReleaseCandidate& candidate);

} // namespace qel
