#pragma once
// Writing the two documents the launcher reads.

#include "patcher/documents.hpp"

#include <string>

namespace qel::publish {

std::string to_json(const Directory& root);
std::string status_json(ServerStatus status);

} // namespace qel::publish
