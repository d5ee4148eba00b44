#pragma once
// `qel-publish status`: switches a published tree between online and maintenance without a
// rebuild.

#include "command.hpp"

namespace qel::publish {

int run_status(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

inline constexpr Command status_command{
    "status",
    "  qel-publish status online|maintenance --out DIR\n"
    "      Replaces meta/status.json of the tree that build published in DIR, and nothing else,\n"
    "      in one step (a launcher reads the old document or the new one). The status is not\n"
    "      part of a signed release, so the signature stays valid.\n",
    run_status,
};

} // namespace qel::publish
