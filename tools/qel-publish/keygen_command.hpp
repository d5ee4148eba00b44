/*
 * Declares the keygen entry point and registers it as a Command that pairs the name "keygen" and
 * its help text with run_keygen, which the program's subcommand table calls with the arguments and
 * both output streams.
 */
#pragma once
// `qel-publish keygen`: makes the operator's release signing key.

#include "command.hpp"

namespace qel::publish {

int run_keygen(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

inline constexpr Command keygen_command{
    "keygen",
    "  qel-publish keygen --out KEY_FILE\n"
    "      Makes an Ed25519 key pair for signing releases. Writes the private key to KEY_FILE\n"
    "      (PEM, readable by its owner only, on Windows too; an existing file is never\n"
    "      overwritten) and prints the public key on standard output, as the launcher's build\n"
    "      setting QEL_RELEASE_PUBLIC_KEY takes it. Keep KEY_FILE off the patch server.\n",
    run_keygen,
};

} // namespace qel::publish
