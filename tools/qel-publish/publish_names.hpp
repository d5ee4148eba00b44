#pragma once
// The names qel-publish publishes: the rule the tools share (common/published_names.hpp).

#include "common/published_names.hpp"

namespace qel::publish {

using tool::refuse_member_name;
using tool::refuse_name;
using tool::refuse_path;

} // namespace qel::publish
