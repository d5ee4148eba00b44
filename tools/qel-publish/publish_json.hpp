#pragma once
// Writing the two documents the launcher reads.

#include "documents/patch_list.hpp"
#include "documents/server_status.hpp"

#include <string>

namespace qel::publish {

std::string to_json(const Directory& root);
std::string status_json(ServerStatus status);

} // namespace qel::publish
