// Windows: the launcher loads system DLLs that it names without a path only from System32, never
// from its own folder (a downloads folder, where anyone can drop a DLL).
#include "download_fixture.hpp"
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

#ifdef QEL_LAUNCHER_EXE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <chrono>
#include <filesystem>
#include <windows.h>

namespace qel::test {
namespace {

struct WindowOfProcess {
    DWORD process_id;
    bool found = false;
};

BOOL CALLBACK find_window_of_process(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowOfProcess*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search.process_id && ::IsWindowVisible(window))
        search.found = true;
    return search.found ? FALSE : TRUE;
}

// The window library loads dinput8.dll by bare name while it starts, before the window shows.
TEST(LibrarySearch, ADllBesideTheLauncherIsNotLoaded) {
    TempDir dir{"qel-planted"};
    const auto launcher = dir / "qel-launcher.exe";
    std::filesystem::copy_file(QEL_LAUNCHER_EXE, launcher);
    std::filesystem::copy_file(QEL_TEST_PLANTED_DLL, dir / "dinput8.dll");
    // Wine prefers its own dinput8 wherever another one lies; Windows takes the first found.
    ScopedEnvironment environment{{"WINEDLLOVERRIDES", "dinput8=n,b"}};

    std::wstring command_line = L"\"" + launcher.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, dir.path().c_str(), &startup, &process));
    // Until its window shows (or it ends, with no display to show one on).
    WindowOfProcess search{process.dwProcessId};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!search.found && std::chrono::steady_clock::now() < deadline &&
           ::WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT)
        ::EnumWindows(find_window_of_process, reinterpret_cast<LPARAM>(&search));
    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, 10'000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);

    EXPECT_TRUE(search.found) << "the launcher's window never showed";
    EXPECT_FALSE(std::filesystem::exists(dir / "planted-dll-loaded.txt"));
}

} // namespace
} // namespace qel::test
#endif
