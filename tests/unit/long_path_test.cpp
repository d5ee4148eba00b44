#include <gtest/gtest.h>
#include <qel/filesys/long_path_win32.hpp>
#include <string>

namespace qel::filesys {
namespace {

// One name of `length` characters.
std::wstring part(std::size_t length) {
    return std::wstring(length, L'p');
}

TEST(LongPathForm, DeepAbsolutePathsGetTheLongFormAndOthersStayAsTheyAre) {
    const auto deep = part(300);
    struct Case {
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        // Short paths, whatever their kind, are the system's to read.
        {L"C:\\Games\\..\\qel\\a.txt", L"C:\\Games\\..\\qel\\a.txt"},
        {L"C:/Games/" + part(236), L"C:/Games/" + part(236)},
        // From the threshold on: prefix, backslashes, "." and ".." resolved, empty parts dropped.
        {L"C:/Games/" + part(239), L"\\\\?\\C:\\Games\\" + part(239)},
        {L"c:\\Games\\.\\old\\..\\\\" + deep + L"\\a.txt",
         L"\\\\?\\c:\\Games\\" + deep + L"\\a.txt"},
        {L"C:\\..\\..\\" + deep, L"\\\\?\\C:\\" + deep},
        {L"C:\\" + deep + L"\\..", L"\\\\?\\C:\\"},
        // Network shares keep their server and share.
        {L"\\\\server\\share\\" + deep + L"/x", L"\\\\?\\UNC\\server\\share\\" + deep + L"\\x"},
        {L"//server/share/../" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
        // Already in a form the system takes as it stands.
        {L"\\\\?\\C:\\" + deep + L"\\..\\x", L"\\\\?\\C:\\" + deep + L"\\..\\x"},
        {L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep},
        // Not absolute: relative, drive-relative, rooted without a drive, a server without a share.
        {deep + L"\\..\\a", deep + L"\\..\\a"},
        {L"C:" + deep, L"C:" + deep},
        {L"\\" + deep, L"\\" + deep},
        {L"\\\\" + deep + L"\\", L"\\\\" + deep + L"\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.path.begin(), c.path.begin() + std::min<std::size_t>(40, c.path.size())));
        EXPECT_EQ(long_path_form(c.path), c.expected);
    }
}

} // namespace
} // namespace qel::filesys
