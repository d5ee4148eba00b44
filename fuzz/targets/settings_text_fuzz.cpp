// Texts the launcher reads from the user's machine: the system proxy setting and the game's ini
// file. Any bytes give a value; the ini check never loses what the file held.

#include "download/proxy_environment.hpp"
#include "fuzz_check.hpp"
#include "platform/system_proxy.hpp"
#include "scratch_dir.hpp"
#include "steps/ini_check.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto proxies =
        qel::platform::parse_proxy_server_setting({reinterpret_cast<const char*>(data), size});
    for (const auto* proxy : {&proxies.http, &proxies.https})
        QEL_FUZZ_CHECK(proxy->empty() || proxy->find("://") != std::string::npos);

    const auto dir = qel::fuzz::fresh_scratch_dir();
    qel::fuzz::write_file(dir / "qel.ini", input);
    const auto text = qel::decode_text(input);
    QEL_FUZZ_CHECK(qel::check_ini(dir).has_value());
    std::ifstream in(dir / "qel.ini", std::ios::binary);
    const std::string after{std::istreambuf_iterator<char>(in), {}};
    const std::span<const std::uint8_t> after_bytes(
        reinterpret_cast<const std::uint8_t*>(after.data()), after.size());
    QEL_FUZZ_CHECK(qel::decode_text(after_bytes).find(qel::ini_marker) != std::string::npos);
    // Untouched when the marker was there; otherwise the decoded text with the block appended.
    if (text.find(qel::ini_marker) != std::string::npos)
        QEL_FUZZ_CHECK(std::ranges::equal(after, input, [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        }));
    else
        QEL_FUZZ_CHECK(after == text + std::string(qel::ini_block));
    return 0;
}
