#pragma once
// Signed releases: with a release key built in, the launcher trusts what the operator signed,
// not only what the web host serves. Right after the server is found online, the release
// statement and its signature are fetched and checked against the built-in keys, and the
// release against the highest one this installation accepted; the statement then tells the
// base game and patch list steps what they must receive. The release is recorded as accepted
// only once its patch list has been verified and read.

#include "messages/messages.hpp"
#include "signing/signature.hpp"
#include "signing/trusted_keys.hpp"
#include "steps/step_context.hpp"

#include <cstdint>
#include <expected>

namespace qel {

// The server's release, signed by one of `keys` and not older than the recorded one. Writes
// nothing.
std::expected<signing::VerifiedRelease, WorkerError>
check_signed_release(const StepContext& context, const signing::TrustedKeys& keys);

// Raises the installation's record to `release` (no change when it holds that release).
std::expected<void, WorkerError> record_signed_release(const StepContext& context,
                                                       std::uint64_t release);

} // namespace qel
