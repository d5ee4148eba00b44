/*
 * Tests the download helpers. status_error maps HTTP status codes to errors. MemoryBodySink
 * gathers a body in memory under a size limit. The temporary-file helpers name and create files
 * with bounded retries. The sink is driven by one on_head with the status and optional length,
 * then one on_body_piece per chunk. A false return stops the transfer, error() gives the reason,
 * and take_body hands over what was gathered.
 */
#include "download/body_sinks.hpp"
#include "support/system_texts.hpp"
#include "support/test_paths.hpp"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <tuple>
#include <vector>

namespace qel {
namespace {

using Kind = TransferError::Kind;

// Filler of the given size; the byte value does not matter.
std::vector<std::uint8_t> bytes(std::size_t count) {
    return std::vector<std::uint8_t>(count, 0x5A);
}

TEST(StatusError, SuccessIsAny2xxAndEverythingElseShowsTheStandardPhrase) {
    // Every code from 200 through 299 counts as success.
    for (int status : {200, 201, 204, 206, 299})
        EXPECT_FALSE(status_error(status)) << status;
    // Codes with no standard phrase, even inside a known class (199, 306, 418, 599), show
    // "<unknown status code>".
    const std::tuple<int, const char*> failures[] = {
        {404, "URL request failed: 404 Not Found"},
        {500, "URL request failed: 500 Internal Server Error"},
        {301, "URL request failed: 301 Moved Permanently"},
        {100, "URL request failed: 100 Continue"},
        {199, "URL request failed: 199 <unknown status code>"},
        {300, "URL request failed: 300 Multiple Choices"},
        {306, "URL request failed: 306 <unknown status code>"},
        {418, "URL request failed: 418 <unknown status code>"},
        {511, "URL request failed: 511 Network Authentication Required"},
        {599, "URL request failed: 599 <unknown status code>"},
    };
    for (const auto& [status, text] : failures) {
        auto error = status_error(status);
        ASSERT_TRUE(error) << status;
        EXPECT_EQ(error->kind, Kind::BadStatus);
        EXPECT_EQ(error->display_text(), text);
    }
}

TEST(MemoryBodySink, ReservesTheAnnouncedLengthOnce) {
    ProgressObserver none;
    MemoryBodySink sink(none);
    // The announced 1000 bytes are reserved at the head; two pieces filling them exactly leave the
    // capacity at 1000, so nothing regrew.
    ASSERT_TRUE(sink.on_head({200, 1000}));
    ASSERT_TRUE(sink.on_body_piece(bytes(400)));
    ASSERT_TRUE(sink.on_body_piece(bytes(600)));
    auto body = sink.take_body();
    EXPECT_EQ(body.size(), 1000u);
    EXPECT_EQ(body.capacity(), 1000u);
}

TEST(MemoryBodySink, RefusesAnAnnouncedLengthAboveTheLimitBeforeAnyPiece) {
    ProgressObserver none;
    MemoryBodySink sink(none);
    // 2^32 is above the default limit and is refused at the head; the zero capacity shows nothing
    // was reserved first.
    EXPECT_FALSE(sink.on_head({200, std::uint64_t{1} << 32}));
    ASSERT_TRUE(sink.error());
    EXPECT_EQ(sink.error()->kind, Kind::TooLarge);
    EXPECT_EQ(sink.error()->display_text(), "File to download is too large to load into memory");
    EXPECT_EQ(sink.take_body().capacity(), 0u);
}

TEST(MemoryBodySink, RefusesABodyWithoutLengthThatOutgrowsTheLimit) {
    int progress_calls = 0;
    ProgressObserver progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
        ++progress_calls;
    };
    // The limit is given as 1000, so a body without an announced length is checked piece by piece.
    MemoryBodySink sink(progress, 1000);
    ASSERT_TRUE(sink.on_head({200, std::nullopt}));
    ASSERT_TRUE(sink.on_body_piece(bytes(600)));
    ASSERT_TRUE(sink.on_body_piece(bytes(400))); // exactly the limit is fine
    // Byte 1001 breaks the limit; progress was reported only for the two accepted pieces, and the
    // gathered bytes are dropped.
    EXPECT_FALSE(sink.on_body_piece(bytes(1)));
    ASSERT_TRUE(sink.error());
    EXPECT_EQ(sink.error()->kind, Kind::TooLarge);
    EXPECT_EQ(progress_calls, 2);
    EXPECT_TRUE(sink.take_body().empty());
}

TEST(MemoryBodySink, MemoryThatCannotBeReservedIsAnErrorNotACrash) {
    // Far beyond any address space; the limit is lifted so only the allocation can refuse.
    ProgressObserver none;
    // With the limit at UINT64_MAX, reserving 2^62 bytes fails inside the allocation and is
    // reported as OutOfMemory.
    MemoryBodySink sink(none, UINT64_MAX);
    EXPECT_FALSE(sink.on_head({200, std::uint64_t{1} << 62}));
    ASSERT_TRUE(sink.error());
    EXPECT_EQ(sink.error()->kind, Kind::OutOfMemory);
    EXPECT_EQ(sink.error()->display_text(), "Not enough memory to hold the file to download");
}

TEST(TempFileName, IsTmpAndSixRandomAlphanumericCharacters) {
    // Each call draws a new name; with 62^6 possible suffixes, more than 45 distinct names out of
    // 50 still allows a rare repeat.
    auto names = random_temp_names();
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto name = names();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << name;
        seen.insert(name);
    }
    EXPECT_GT(seen.size(), 45u);
}

TEST(CreateTempFile, DrawsAgainWhenTheNameIsTaken) {
    test::TempDir dir;
    // A file already takes the first name, so creating it must fail with "exists".
    std::ofstream(dir / ".tmpTAKEN1") << "someone else's";
    std::vector<std::string> names{".tmpTAKEN1", ".tmpTAKEN1", ".tmpFREE22"};
    std::size_t next = 0;
    // The last argument is the attempt count. The two taken draws are retried and the third
    // succeeds, so next ends at 3.
    auto file = create_temp_file(
        dir.path(), [&] { return names[next++]; }, 10);
    ASSERT_TRUE(file) << file.error().display_text();
    EXPECT_EQ(file->path(), dir / ".tmpFREE22");
    EXPECT_EQ(next, 3u);
}

TEST(CreateTempFile, GivesUpAfterTheLastAttemptNamingTheDirectory) {
    test::TempDir dir;
    std::ofstream(dir / ".tmpTAKEN1") << "x";
    // All five attempts hit the taken name; the message then names the directory in quotes.
    auto file = create_temp_file(
        dir.path(), [] { return std::string(".tmpTAKEN1"); }, 5);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Kind::TempFile);
    // The message escapes backslashes, so Windows paths appear doubled.
    std::string quoted_dir; // backslashes (Windows) are escaped
    for (char c : dir.path().string())
        quoted_dir += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(file.error().display_text(),
              "too many temporary files exist at path \"" + quoted_dir + "\"");
}

TEST(CreateTempFile, OtherFailuresEndAtOnceWithTheSystemText) {
    test::TempDir dir;
    int attempts = 0;
    // A missing directory fails for a reason other than a name clash, so no retry is made and the
    // system's own text is shown.
    auto file = create_temp_file(
        dir / "missing",
        [&] {
            ++attempts;
            return std::string(".tmpAAAAAA");
        },
        5);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Kind::TempFile);
    EXPECT_EQ(file.error().display_text(), test::missing_directory_text());
    EXPECT_EQ(attempts, 1);
}

} // namespace
} // namespace qel
