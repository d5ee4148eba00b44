#pragma once
// `qel-publish verify`: checks a published tree's release signature offline.

#include "command.hpp"

namespace qel::publish {

int run_verify(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

inline constexpr Command verify_command{
    "verify",
    "  qel-publish verify --public-key KEYS TREE\n"
    "      Checks TREE (the OUT directory of build, or its qelpatch/vasta10 directory) as a\n"
    "      launcher built with QEL_RELEASE_PUBLIC_KEY=KEYS does: meta/release.sig must be a\n"
    "      signature by one of KEYS (one public key, or two separated by \";\") over\n"
    "      meta/release.txt, which must give the exact size and SHA-256 of\n"
    "      meta/patchlist.json and base/vasta10.zip. Prints OK and the release number and\n"
    "      exits with 0; otherwise prints why and exits with 1.\n",
    run_verify,
};

} // namespace qel::publish
