// The name rule and the path join: a name that passes never yields a path outside the base
// directory, lexically.

#include "files/name_rule.hpp"
#include "files/utf8_path.hpp"
#include "fuzz_check.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (!qel::is_enclosed_name(name))
        return 0;
    const std::filesystem::path base = "/installation/dir";
    const auto joined = qel::join_relative_utf8(base, name).lexically_normal();
    QEL_FUZZ_CHECK(joined.root_name() == base.root_name());
    const auto relative = joined.lexically_relative(base);
    QEL_FUZZ_CHECK(!relative.empty());
    QEL_FUZZ_CHECK(relative.begin() == relative.end() || *relative.begin() != "..");
    return 0;
}
