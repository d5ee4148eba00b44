/*
 * Implements the platform interface with Win32 calls. Text crosses between UTF-8 and UTF-16
 * through widen and narrow, and new processes get a command line built by append_quoted. File
 * identity comes from the volume serial and file index. The executable path and LOCALAPPDATA are
 * read into buffers grown until they fit, while ProxyServer is sized first and read again if it
 * grew. The state directory is the cache directory.
 */
#include "platform/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <thread>
#include <utility>

namespace qel::platform {
namespace {

// The thread's last Win32 error, in the system category so its message text comes from the system.
std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // A non-empty argument with no space, tab, newline, vertical tab or quote goes in as it is; an
    // empty one must become "" to remain an argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        line += *it;
    }
    line += L'"';
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // The first call only measures the result in UTF-16 units; the second writes into a string of
    // exactly that length, so no terminator is counted.
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty())
        return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

} // namespace

void restrict_library_search() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    // No access rights are needed for the file's identity; sharing everything lets it be asked
    // of a running program or a file another process has open.
    auto identity =
        [](const std::filesystem::path& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
        HANDLE h =
            ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = ::GetFileInformationByHandle(h, &info) != 0;
        ::CloseHandle(h);
        if (!known)
            return std::nullopt;
        return info;
    };
    const auto first = identity(a);
    const auto second = identity(b);
    // The volume serial plus the 64-bit file index, held in high and low halves, identify one
    // file.
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
           first->nFileIndexHigh == second->nFileIndexHigh &&
           first->nFileIndexLow == second->nFileIndexLow;
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    // The module file name has no length limit of its own: grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        // A truncated result returns the buffer size, so only n below the size means the full path
        // fit. E.g. a 300-character path fails in 260 units and fits after doubling to 520.
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::unexpected(last_error());
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<void, std::error_code>
start_detached_process(const std::filesystem::path& program,
                       std::span<const std::string> arguments) {
    std::wstring line;
    // The program is quoted into the line as its first argument, since the child's runtime reads
    // argv[0] from the command line.
    append_quoted(line, program.wstring());
    for (const auto& argument : arguments) {
        line += L' ';
        append_quoted(line, widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The line is passed as a writable buffer, as CreateProcessW may modify it. Both returned
    // handles are closed at once because the process is never waited for.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return std::unexpected(last_error());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

std::expected<void, std::error_code> set_current_directory(const std::filesystem::path& directory) {
    if (!::SetCurrentDirectoryW(directory.c_str()))
        return std::unexpected(last_error());
    return {};
}

void open_in_browser(std::string_view address) {
    // ShellExecuteW's result is ignored, as the interface states.
    auto wide = widen(address);
    ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// Buffered output is flushed first, so what was written in text mode goes out before the mode
// changes.
void use_binary_standard_output() {
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

ProxySettings system_proxies() {
    constexpr auto key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD enabled = 0;
    DWORD size = sizeof(enabled);
    // If ProxyEnable is missing, unreadable or zero, there is no system proxy, whatever
    // ProxyServer holds.
    if (::RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled,
                       &size) != ERROR_SUCCESS ||
        enabled == 0)
        return {};
    // The size in bytes includes the terminating null; the value may change between the calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt asks for the size, then reads into a buffer one wchar_t larger.
        // ERROR_MORE_DATA means the value grew in between; after three such attempts no proxies
        // are returned.
        size = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr, nullptr,
                           &size) != ERROR_SUCCESS)
            return {};
        // E.g. a size of 20 bytes gives 11 wide characters: the 10 the value needs with its null,
        // plus one spare.
        std::wstring server(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(server.size() * sizeof(wchar_t));
        auto status = ::RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyServer", RRF_RT_REG_SZ, nullptr,
                                     server.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return {};
        // The string is cut at the first null, dropping the terminator and the spare slot.
        server.resize(wcsnlen(server.c_str(), server.size()));
        return parse_proxy_server_setting(narrow(server));
    }
    return {};
}

std::optional<std::filesystem::path> user_state_directory() {
    return user_cache_directory();
}

std::string operating_system_text() {
    // GetVersionEx reports what the manifest declares, not what runs; ntdll tells the truth.
    // ntdll is in every process, so nothing is loaded here.
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // GetModuleHandleW only looks up a loaded module and takes no reference, so nothing has to be
    // freed.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return "Windows";
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const auto get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    // A nonzero status from RtlGetVersion leaves just "Windows".
    if (get_version == nullptr || get_version(&version) != 0)
        return "Windows";
    std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + "." +
                       std::to_string(version.dwBuildNumber);
    // Support needs to know when the system is the compatibility layer instead.
    using WineVersionFunction = const char*(CDECL*)();
    const auto wine_version = reinterpret_cast<WineVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
    // wine_get_version is exported only by Wine's ntdll, so finding it is what marks the
    // compatibility layer.
    if (wine_version != nullptr)
        text += std::string(" (Wine ") + wine_version() + ")";
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    // GetNativeSystemInfo reports the machine's processor even for a 32-bit process; any
    // architecture but AMD64 and ARM64 is shown as x86.
    text += system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? " x64"
            : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? " arm64"
                                                                            : " x86";
    return text;
}

std::optional<std::filesystem::path> user_cache_directory() {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const auto n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(),
                                                 static_cast<DWORD>(value.size()));
        // Zero means the variable is unset or unreadable; a value that fits returns its length
        // without the null.
        if (n == 0)
            return std::nullopt;
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n); // n counts the terminating null when the buffer was too small
    }
    std::filesystem::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace qel::platform
