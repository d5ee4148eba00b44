/*
 * Turns a long absolute Windows path into the "\\?\" extended form, which the system takes without
 * normalizing it, so this code normalizes it first. Separators become backslashes, empty and "."
 * parts drop out, and ".." removes the part before it. Paths shorter than long_path_threshold come
 * back unchanged, as do relative, drive-relative and already-prefixed ones.
 */
#include "qel/filesys/long_path_win32.hpp"

#include <vector>

namespace qel::filesys {
namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The next part of `rest`, taken off its front with the separators before it.
std::wstring_view next_part(std::wstring_view& rest) {
    while (!rest.empty() && is_separator(rest.front()))
        rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end]))
        ++end;
    const auto part = rest.substr(0, end);
    rest.remove_prefix(end);
    return part;
}

} // namespace

std::wstring long_path_form(std::wstring_view path) {
    if (path.size() < long_path_threshold)
        return std::wstring(path);
    // "\\?\" and "\\.\" are already what the system takes as it stands.
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
        (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]))
        return std::wstring(path);

    std::wstring root;
    std::wstring_view rest;
    // For example, "C:/a/./b/../c" gives the root "\\?\C:" with the parts "a" and "c", so the
    // result is "\\?\C:\a\c".
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2])) {
        root = std::wstring(L"\\\\?\\") + path[0] + L":";
        rest = path.substr(3);
    } else if (is_separator(path[0]) && is_separator(path[1])) {
        rest = path.substr(2);
        const auto server = next_part(rest);
        const auto share = next_part(rest);
        if (server.empty() || share.empty())
            return std::wstring(path);
        root = L"\\\\?\\UNC\\" + std::wstring(server) + L"\\" + std::wstring(share);
    } else {
        return std::wstring(path); // relative, or relative to a drive's current directory
    }

    std::vector<std::wstring_view> parts;
    while (!rest.empty()) {
        const auto part = next_part(rest);
        if (part.empty() || part == L".")
            continue;
        if (part == L"..") {
            // A ".." at the root is dropped, so the path stays at the root.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::wstring result = root;
    for (const auto part : parts)
        (result += L'\\') += part;
    // A bare root such as "\\?\C:" gets a trailing backslash so that it names the root directory.
    if (parts.empty())
        result += L'\\';
    return result;
}

} // namespace qel::filesys
