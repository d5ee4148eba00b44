// The two server documents: any bytes give a value or an error placed inside the input, and a
// patch list written out again reads back as the same tree.

#include "documents/patch_list.hpp"
#include "documents/server_status.hpp"
#include "fuzz_check.hpp"
#include "qel-publish/publish_json.hpp"

#include <algorithm>
#include <cstdint>
#include <regex>
#include <span>
#include <string>

namespace {

// "<message> at line L column C" with L and C inside the input.
void check_error_position(const std::string& message, std::span<const std::uint8_t> input) {
    static const std::regex position(" at line ([0-9]+) column ([0-9]+)$");
    std::smatch match;
    QEL_FUZZ_CHECK(std::regex_search(message, match, position));
    const auto line = std::stoull(match[1].str());
    const auto column = std::stoull(match[2].str());
    const auto lines = 1 + static_cast<std::uint64_t>(std::ranges::count(input, '\n'));
    QEL_FUZZ_CHECK(line >= 1 && line <= lines);
    QEL_FUZZ_CHECK(column <= input.size());
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (auto status = qel::parse_server_status(input); !status)
        check_error_position(status.error().message, input);

    auto list = qel::parse_patch_list(input);
    if (!list) {
        check_error_position(list.error().message, input);
        return 0;
    }
    const auto written = qel::publish::to_json(*list);
    auto again = qel::parse_patch_list(bytes_of(written));
    QEL_FUZZ_CHECK(again.has_value());
    QEL_FUZZ_CHECK(*again == *list);
    return 0;
}
