// The window tests' own entry point, in place of the test library's.

#include <cstdio>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef _WIN32
    // The tests are over and reported. Under Wine the OpenGL driver's threads can keep the
    // ordinary process exit (the libraries' detach handlers) waiting for good, so the process
    // ends without them, as the launcher itself does.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(result));
#endif
    return result;
}
