// The Win32 half of the file-system layer: every system call it makes.

#include "qel/filesys/file.hpp"
#include "qel/filesys/long_path_win32.hpp"
#include "qel/filesys/operations.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>
#include <windows.h>

namespace qel::filesys {
namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Large transfers go in pieces a DWORD can count.
constexpr std::size_t max_chunk = std::size_t{1} << 30;

DWORD disposition(OpenMode mode) {
    switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadWrite:
        return OPEN_EXISTING;
    case OpenMode::Append:
        return OPEN_ALWAYS;
    case OpenMode::CreateOrTruncate:
        return CREATE_ALWAYS;
    case OpenMode::CreateNew:
    case OpenMode::CreateNewDeletedOnClose:
        return CREATE_NEW;
    }
    return OPEN_EXISTING;
}

// What every wide call below gets: a deep path in the form the system takes at any length.
std::wstring system_path(const std::filesystem::path& path) {
    return long_path_form(path.native());
}

// Another program holding the file open (a virus scanner, an indexer, a backup) makes a
// replace or rename fail with one of these for as long as it holds it.
bool may_be_in_use(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` (true: done; false: failed, with the system's last error) until it succeeds,
// fails for another reason, or `patience` has passed in pauses that double from 10 ms up to
// 1 s. `truly_denied` tells an access denied that waiting cannot cure (a read-only target).
template <class Attempt, class TrulyDenied>
std::expected<void, std::error_code> patiently(Attempt attempt, TrulyDenied truly_denied,
                                               InUsePatience patience) {
    using std::chrono::milliseconds;
    milliseconds waited{0};
    milliseconds pause{10};
    for (;;) {
        if (attempt())
            return {};
        const DWORD error = ::GetLastError();
        if (!may_be_in_use(error) || (error == ERROR_ACCESS_DENIED && truly_denied()))
            return std::unexpected(
                std::error_code(static_cast<int>(error), std::system_category()));
        if (waited >= patience) {
            if (patience == milliseconds::zero())
                return std::unexpected(
                    std::error_code(static_cast<int>(error), std::system_category()));
            return std::unexpected(in_use_error());
        }
        const auto step = std::min(pause, patience - waited);
        ::Sleep(static_cast<DWORD>(step.count()));
        waited += step;
        pause = std::min(pause * 2, milliseconds{1000});
    }
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// A security descriptor whose access list is protected (nothing inherited from the directory)
// and grants the current user alone full access: what an owner-only file is on Windows.
class OwnerOnlyDescriptor {
public:
    std::expected<SECURITY_ATTRIBUTES*, std::error_code> attributes() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return std::unexpected(last_error());
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got = ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        const auto token_error = last_error();
        ::CloseHandle(token);
        if (!got)
            return std::unexpected(token_error);
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return std::unexpected(last_error());
        // Not inherited by started processes, like every other handle of ours.
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        return &attributes_;
    }

private:
    std::vector<std::uint8_t> user_;
    std::vector<std::uint8_t> acl_; // DWORD-aligned by the allocator
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

std::expected<File, std::error_code> File::open(const std::filesystem::path& path, OpenMode mode,
                                                Access file_access) {
    const bool deleted_on_close = mode == OpenMode::CreateNewDeletedOnClose;
    const DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Others may read, write, rename and delete the file meanwhile, as with the C runtime's
    // files; a self-deleting temporary file is nobody else's.
    const DWORD share =
        deleted_on_close ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = deleted_on_close ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE
                                         : FILE_ATTRIBUTE_NORMAL;
    // Without security attributes the handle is not inherited by started processes, and a new
    // file takes its directory's access rights; an owner-only file gets its own.
    OwnerOnlyDescriptor owner_only;
    SECURITY_ATTRIBUTES* security = nullptr;
    if (file_access == Access::OwnerOnly) {
        auto made = owner_only.attributes();
        if (!made)
            return std::unexpected(made.error());
        security = *made;
    }
    const auto name = system_path(path);
    HANDLE handle =
        ::CreateFileW(name.c_str(), access, share, security, disposition(mode), flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const auto error = last_error();
        // Windows refuses to open a directory with a text about access; say what it is.
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (error.value() == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return std::unexpected(std::make_error_code(std::errc::is_a_directory));
        return std::unexpected(error);
    }
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::expected<void, std::error_code> File::close() {
    if (handle_ == no_handle)
        return {};
    if (!::CloseHandle(as_handle(std::exchange(handle_, no_handle))))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> File::write(std::span<const std::uint8_t> bytes) {
    // A positioned ReadFile moves the file pointer (unlike pread): go back to the end.
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(as_handle(handle_), zero, nullptr, FILE_END))
        return std::unexpected(last_error());
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), max_chunk));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
            return std::unexpected(last_error());
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<std::size_t, std::error_code> File::read_at(std::uint64_t offset,
                                                          std::span<std::uint8_t> buffer) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min(buffer.size(), max_chunk));
    if (!::ReadFile(as_handle(handle_), buffer.data(), chunk, &read, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return std::unexpected(last_error());
    }
    return read;
}

std::expected<std::uint64_t, std::error_code> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size))
        return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, std::error_code> File::truncate(std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(as_handle(handle_), at, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(as_handle(handle_)))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> File::sync() {
    if (!::FlushFileBuffers(as_handle(handle_)))
        return std::unexpected(last_error());
    return {};
}

std::expected<bool, std::error_code> File::try_lock() {
    OVERLAPPED at{};
    // One byte is enough: every launcher locks the same one.
    if (::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &at))
        return true;
    if (::GetLastError() == ERROR_LOCK_VIOLATION)
        return false;
    return std::unexpected(last_error());
}

std::expected<std::vector<DirectoryEntry>, std::error_code>
list_directory(const std::filesystem::path& directory) {
    // Not the C runtime's listing: it cannot open a deep directory in any spelling.
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(system_path(directory / L"*").c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    std::vector<DirectoryEntry> entries;
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..")
            continue;
        constexpr DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
        entries.push_back(
            {std::filesystem::path(name), (found.dwFileAttributes & not_a_file) == 0});
    } while (::FindNextFileW(search, &found));
    const auto error = last_error();
    ::FindClose(search);
    if (error.value() != ERROR_NO_MORE_FILES)
        return std::unexpected(error);
    return entries;
}

std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 InUsePatience patience) {
    const auto source = system_path(from);
    const auto target = system_path(to);
    return patiently(
        [&] {
            return ::MoveFileExW(source.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        [&] {
            // A read-only file or a directory stays what it is however long one waits.
            const DWORD attributes = ::GetFileAttributesW(target.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
        },
        patience);
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path&) {
    return {};
}

void copy_permissions(const std::filesystem::path&, const std::filesystem::path&) {}

std::expected<bool, std::error_code> readable_by_others(const std::filesystem::path&) {
    return false;
}

std::string error_text(const std::error_code& error) {
    if (error.category() != std::system_category())
        return error.message();
    // The wide message, so a text in any language arrives intact as UTF-8.
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
        nullptr);
    if (length == 0 || buffer == nullptr)
        return error.message();
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.remove_suffix(1);
    if (text.ends_with(L'.'))
        text.remove_suffix(1);
    auto utf8 = narrow(text);
    ::LocalFree(buffer);
    return utf8;
}

} // namespace qel::filesys
