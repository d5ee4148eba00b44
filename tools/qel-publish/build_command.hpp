#pragma once

#include <span>
#include <string>

namespace qel::publish {

// `qel-publish build ...`; returns the process exit status.
int run_build_command(std::span<const std::string> args);

} // namespace qel::publish
