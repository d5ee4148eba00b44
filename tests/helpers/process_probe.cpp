// A second process for the platform tests, started for real by them:
//   process_probe report OUT [ARGUMENT...]
//       writes what it was started with to OUT: its arguments after OUT, each ended by a NUL
//       byte and read back as the system's own parser reads them (on Windows the wide command
//       line through CommandLineToArgvW, which is not limited to the ANSI code page), then a
//       line each for the C runtime's narrow argv, its own path and its current directory.
//   process_probe hold FILE MILLISECONDS READY
//       opens FILE as a running program's file is held (on Windows without FILE_SHARE_DELETE or
//       FILE_SHARE_WRITE), creates READY, keeps FILE open that long, then ends.
//   process_probe leave-temp DIRECTORY NAME READY
//       creates the temporary file DIRECTORY/NAME, writes to it, creates READY, and ends at once
//       without closing the file or running any destructor, as a killed process would.
//   process_probe fetch URL CA_FILE OUT
//       starts as the launcher does (library search, TLS without any configuration file),
//       fetches URL trusting the PEM authorities in CA_FILE, and writes "fetched N bytes" or the
//       failure's text to OUT.
//   process_probe lock DIRECTORY MILLISECONDS READY
//       takes the installation lock of DIRECTORY as a launcher does, creates READY, keeps the
//       lock that long, then ends.
//   process_probe /launch
//       started as the game is: writes the descriptors it was given beyond the standard streams
//       to descriptors.txt beside itself, a line each ("3 -> /path"); POSIX only.
// Any other use ends with status 2.
#include "download/download.hpp"
#include "download/tls_library.hpp"
#include "platform/platform.hpp"
#include "steps/installation_lock.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <qel/filesys/temp_file.hpp>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path from_utf8(const std::string& text) {
    return std::u8string(text.begin(), text.end());
}

#ifdef _WIN32
std::string narrow(const wchar_t* wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}
#endif

// The arguments as the system parses the command line, program name first, in UTF-8.
std::vector<std::string> system_arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide != nullptr && i < count; ++i)
        out.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return out;
#else
    return {argv, argv + argc};
#endif
}

int report(int argc, char** argv) {
    const auto arguments = system_arguments(argc, argv);
    if (arguments.size() < 3)
        return 2;
    // Written under a temporary name and then renamed: the test waits for the final name.
    const auto target = from_utf8(arguments[2]);
    auto partial = target;
    partial += ".part";
    std::ofstream out(partial, std::ios::binary);
    for (std::size_t i = 3; i < arguments.size(); ++i)
        out << arguments[i] << '\0';
    out << '\n';
    for (int i = 3; i < argc; ++i)
        out << "narrow:" << argv[i] << '\n';
    const auto self = qel::platform::current_executable_path();
    out << "self:" << (self ? utf8(*self) : std::string("?")) << '\n';
    out << "cwd:" << utf8(std::filesystem::current_path()) << '\n';
    out.close();
    if (!out)
        return 1;
    std::error_code error;
    std::filesystem::rename(partial, target, error);
    return error ? 1 : 0;
}

int hold(const std::filesystem::path& file, int milliseconds, const std::filesystem::path& ready) {
#ifdef _WIN32
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 1;
#else
    const int handle = ::open(file.c_str(), O_RDONLY);
    if (handle < 0)
        return 1;
#endif
    std::ofstream(ready) << "held\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#ifdef _WIN32
    ::CloseHandle(handle);
#else
    ::close(handle);
#endif
    return 0;
}

int lock(const std::filesystem::path& directory, int milliseconds,
         const std::filesystem::path& ready) {
    auto taken = qel::InstallationLock::take(directory);
    if (!taken)
        return 1;
    std::ofstream(ready) << "locked\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
}

int list_descriptors() {
#ifdef _WIN32
    return 2;
#else
    const auto self = qel::platform::current_executable_path();
    if (!self)
        return 1;
    // Listed first, looked at after the listing's own descriptor has gone.
    std::vector<int> numbers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        numbers.push_back(std::atoi(entry.path().filename().c_str()));
    std::string lines;
    for (int fd : numbers) {
        if (fd <= 2 || ::fcntl(fd, F_GETFD) < 0)
            continue;
        std::error_code error;
        const auto target =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        lines += std::to_string(fd) + " -> " + (error ? std::string("?") : target.string()) + "\n";
    }
    const auto out = self->parent_path() / "descriptors.txt";
    std::ofstream(out.string() + ".part", std::ios::binary) << lines;
    std::error_code error;
    std::filesystem::rename(out.string() + ".part", out, error);
    return error ? 1 : 0;
#endif
}

[[noreturn]] void leave_temp(const std::filesystem::path& directory, const std::string& name,
                             const std::filesystem::path& ready) {
    auto file = qel::filesys::TempFile::create_exclusive(directory, name);
    if (!file)
        std::_Exit(1);
    const std::uint8_t data[] = {'d', 'a', 't', 'a'};
    if (!file->write(data))
        std::_Exit(1);
    std::ofstream(ready) << "created\n";
    std::_Exit(0);
}

std::string fetch(const std::string& address, const std::filesystem::path& ca_file) {
    std::ifstream ca_in(ca_file, std::ios::binary);
    std::string ca_pem{std::istreambuf_iterator<char>(ca_in), std::istreambuf_iterator<char>()};
    auto client = qel::HttpClient::create({.ca_bundle_pem = ca_pem});
    if (!client)
        return "no client: " + client.error();
    auto url = qel::Url::parse(address);
    if (!url)
        return "bad URL: " + url.error();
    auto body = qel::download_bytes(*client, *url);
    if (!body)
        return "failed: " + body.error().display_text();
    return "fetched " + std::to_string(body->size()) + " bytes";
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc == 5) {
        // As the launcher's main begins.
        qel::platform::restrict_library_search();
        if (!qel::initialize_tls_library_without_configuration())
            return 1;
        const auto args = system_arguments(argc, argv);
        const auto outcome = fetch(args[2], from_utf8(args[3]));
        std::ofstream(from_utf8(args[4]).concat(".part"), std::ios::binary) << outcome << '\n';
        std::error_code error;
        std::filesystem::rename(from_utf8(args[4]).concat(".part"), from_utf8(args[4]), error);
        return error ? 1 : 0;
    }
    if (mode == "report")
        return report(argc, argv);
    if (mode == "/launch" && argc == 2)
        return list_descriptors();
    if (mode == "lock" && argc == 5) {
        const auto args = system_arguments(argc, argv);
        return lock(from_utf8(args[2]), std::atoi(argv[3]), from_utf8(args[4]));
    }
    if (mode == "hold" && argc == 5) {
        const auto args = system_arguments(argc, argv);
        return hold(from_utf8(args[2]), std::atoi(argv[3]), from_utf8(args[4]));
    }
    if (mode == "leave-temp" && argc == 5) {
        const auto args = system_arguments(argc, argv);
        leave_temp(from_utf8(args[2]), args[3], from_utf8(args[4]));
    }
    return 2;
}
