// The name rule and the path join: a name that passes never yields a path outside the base
// directory, lexically, whether the platform reads paths the POSIX way or the Windows way; and a
// name joined as a file never yields the base directory itself.

#include "files/name_rule.hpp"
#include "files/utf8_path.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

bool is_windows_device(std::string part) {
    // Windows ignores what follows the first dot (and trailing spaces) when it looks for one.
    part = part.substr(0, part.find('.'));
    while (!part.empty() && part.back() == ' ')
        part.pop_back();
    std::ranges::transform(part, part.begin(), [](unsigned char c) { return std::toupper(c); });
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::ranges::find(plain, part) != plain.end())
        return true;
    if (!part.starts_with("COM") && !part.starts_with("LPT"))
        return false;
    const auto digit = std::string_view(part).substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// How Windows would read `name` appended to a directory, part by part: whether the result surely
// stays at or below that directory. A part with a ":" starts a new drive or names a stream, a
// device name leaves the file system, a leading separator is the drive's root, and a part ending
// in a dot or a space (other than "." and "..") is read after Windows drops those, which this
// model counts as leaving, to stay on the safe side.
bool stays_below_read_as_windows(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return false;
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string part(name.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (--depth < 0)
                return false;
            continue;
        }
        if (part.find(':') != std::string::npos || is_windows_device(part) || part.back() == '.' ||
            part.back() == ' ')
            return false;
        ++depth;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path base = "/installation/dir";
    const auto enclosed = qel::enclosed_path(base, name);
    const auto enclosed_file = qel::enclosed_file_path(base, name);
    if (!qel::is_enclosed_name(name)) {
        QEL_FUZZ_CHECK(!enclosed);
        QEL_FUZZ_CHECK(!enclosed_file);
        return 0;
    }
    QEL_FUZZ_CHECK(!name.empty());
    if (enclosed_file) {
        QEL_FUZZ_CHECK(enclosed && *enclosed == *enclosed_file);
        const auto relative = enclosed_file->lexically_normal().lexically_relative(base);
        // Strictly below: never the base itself.
        QEL_FUZZ_CHECK(!relative.empty() && relative != "." && *relative.begin() != "..");
    }
    QEL_FUZZ_CHECK(stays_below_read_as_windows(name));
    if (!enclosed)
        return 0;
    const auto joined = enclosed->lexically_normal();
    QEL_FUZZ_CHECK(joined.root_name() == base.root_name());
    const auto relative = joined.lexically_relative(base);
    QEL_FUZZ_CHECK(!relative.empty());
    QEL_FUZZ_CHECK(relative.begin() == relative.end() || *relative.begin() != "..");
    return 0;
}
