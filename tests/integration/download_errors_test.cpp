/*
 * Runs the download functions against the fixture's local HTTPS server and checks how each failure
 * is reported. For every failure it checks the error kind and, where the wording is fixed, the
 * exact display text. It also checks the progress calls logged by the fixture's observer and that
 * the temporary directory is left empty. The DownloadErrors tests use the fixture's ordinary
 * client. DownloadTimeouts and SlowHost build clients with shortened connect, stall, rate-window
 * and deadline limits, so each timeout is reached within seconds.
 */
#include "download_fixture.hpp"
#include "support/system_texts.hpp"
#include "support/test_paths.hpp"

#include <gmock/gmock.h>

namespace qel::test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Kind = TransferError::Kind;
using namespace std::chrono_literals;

using DownloadErrors = DownloadTest;

TEST_F(DownloadErrors, ABadStatusFailsWithTheStandardPhraseAndNoProgress) {
    // Each case pairs the status and reason the server sends with the expected text. The text
    // carries the standard phrase for the code rather than the server's own reason, and 599, which
    // has no standard phrase, gets a placeholder.
    const std::tuple<int, const char*, const char*> cases[] = {
        {404, "Nope", "URL request failed: 404 Not Found"},
        {503, "Be Right Back", "URL request failed: 503 Service Unavailable"},
        {302, "Elsewhere", "URL request failed: 302 Found"},
        {599, "Custom", "URL request failed: 599 <unknown status code>"},
    };
    // One directory serves all four cases, so the emptiness check after the loop covers every file
    // attempt.
    TempDir dir;
    for (const auto& [status, reason, text] : cases) {
        // The in-memory and the file download meet the same response and must report it with the
        // same kind and text.
        server.respond("/x", {.status = status, .reason = reason, .body = "error page"});
        auto bytes = download_bytes(client, url("/x"), record);
        auto file = download_to_temp_file(client, url("/x"), dir.path(), record);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, Kind::BadStatus);
        EXPECT_EQ(bytes.error().display_text(), text);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind, Kind::BadStatus);
        EXPECT_EQ(file.error().display_text(), text);
    }
    // A bad status fails before any body byte is counted, so no case and neither function reports
    // progress.
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DownloadErrors, AnAnnouncedLengthOf4GiBIsTooLargeForMemoryButNotForAFile) {
    // 1 << 32 is 4,294,967,296 bytes, one more than the largest count a 32-bit size can hold.
    constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
    // The announced length is far larger than the 1000 bytes actually sent.
    server.respond("/huge", {.body = std::string(1000, 'h'), .announced_length = four_gib});
    TempDir dir;

    // The in-memory download refuses on the announced length alone, so it fails without logging
    // any progress.
    auto bytes = download_bytes(client, url("/huge"), record);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::TooLarge);
    EXPECT_EQ(bytes.error().display_text(), "File to download is too large to load into memory");
    EXPECT_THAT(calls, IsEmpty());

    // The file takes the body until the server hangs up after 1000 bytes.
    auto file = download_to_temp_file(client, url("/huge"), dir.path(), record);
    ASSERT_FALSE(file);
    // The file download accepts the announced size and reads what comes. The body then ends 1000
    // bytes in, short of what was announced, so the read fails.
    EXPECT_EQ(file.error().kind, Kind::BodyReadFailed);
    // The last call still shows the announced 4 GiB total next to the 1000 bytes received.
    EXPECT_EQ(calls.back(), (ProgressCall{1000, four_gib}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DownloadErrors, AConnectionBrokenMidBodyFailsAndLeavesNoTemporaryFile) {
    // Both framings are broken mid-body, so the failure must not depend on whether the length was
    // announced.
    for (auto framing : {Response::Framing::ContentLength, Response::Framing::Chunked}) {
        // The 100,000-byte body goes out in 20,000-byte pieces with 20 ms pauses and is cut after
        // 60,000 bytes, so some progress is reported before the failure.
        server.respond("/base.zip", {.body = std::string(100'000, 'b'),
                                     .framing = framing,
                                     .piece_sizes = {20'000},
                                     .pause_between_pieces = 20ms,
                                     .break_after = 60'000});
        TempDir dir;
        // Cleared for each framing, so the progress check sees only this pass.
        calls.clear();

        auto file = download_to_temp_file(client, url("/base.zip"), dir.path(), record);
        // Called without an observer; only its failure kind is checked.
        auto bytes = download_bytes(client, url("/base.zip"));

        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind, Kind::BodyReadFailed);
        EXPECT_THAT(file.error().display_text(), Not(IsEmpty()));
        EXPECT_THAT(calls, Not(IsEmpty()));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().kind, Kind::BodyReadFailed);
    }
}

TEST_F(DownloadErrors, ATemporaryFileThatCannotBeCreatedFailsWithTheSystemText) {
    server.respond("/base.zip", {.body = "zip"});
    TempDir dir;

    // The subdirectory "missing" is never created, so no temporary file can be made inside it.
    auto file = download_to_temp_file(client, url("/base.zip"), dir / "missing", record);

    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Kind::TempFile);
    // The expected text is the platform's own message for the missing directory, taken from the
    // support helper.
    EXPECT_EQ(file.error().display_text(), missing_directory_text());
    EXPECT_THAT(calls, IsEmpty());
}

TEST_F(DownloadErrors, NoServerFailsTheRequestWithTheClientText) {
    // The server lives only inside this block, so its address is kept while nothing listens on it
    // any more.
    std::string address;
    {
        HttpsTestServer gone(certs.server);
        address = gone.url("/x");
    }
    auto bytes = download_bytes(client, parse_url(address));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    EXPECT_THAT(bytes.error().display_text(), Not(IsEmpty()));
}

// The launcher waits 30 s for a connection and 60 s for any byte; here the same limits are short.
class DownloadTimeouts : public DownloadTest {
protected:
    // The lambda is called at once: it takes the certificate-based options and shortens the
    // connect limit to 500 ms and the stall limit to 1 s.
    HttpClient impatient_client = make_client([this] {
        auto options = certs.client_options();
        options.connect_timeout = 500ms;
        options.stall_timeout = 1s;
        return options;
    }());
};

TEST_F(DownloadTimeouts, AServerThatNeverAnswersTheConnectionTimesOut) {
    SilentTcpListener silent;
    auto bytes = download_bytes(impatient_client, parse_url("https://" + silent.host() + "/x"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    // The timeout wording varies, so either form is accepted.
    EXPECT_THAT(bytes.error().display_text(), AnyOf(HasSubstr("timed out"), HasSubstr("timeout")));
}

TEST_F(DownloadTimeouts, AResponseHeadThatNeverComesTimesOut) {
    // The head is held back 5 s, far past the 1 s stall limit.
    server.respond("/late", {.body = "late", .delay_before_head = 5s});
    auto bytes = download_bytes(impatient_client, url("/late"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, Kind::RequestFailed);
    EXPECT_THAT(bytes.error().display_text(), HasSubstr("timed out"));
}

TEST_F(DownloadTimeouts, ABodyThatStallsTimesOut) {
    server.respond(
        "/stall",
        {.body = std::string(2000, 's'), .piece_sizes = {1000}, .pause_between_pieces = 5s});
    TempDir dir;
    auto file = download_to_temp_file(impatient_client, url("/stall"), dir.path(), record);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Kind::BodyReadFailed);
    EXPECT_THAT(file.error().display_text(), HasSubstr("timed out"));
    // Exactly one progress call, for the first piece, is logged before the stall.
    EXPECT_EQ(calls, (std::vector<ProgressCall>{{1000, 2000}}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A host that sends a byte now and then holds nobody: past the first byte a transfer must keep
// a minimum rate over a sliding window, and a small document must be complete by its deadline.
// Here the window is 2 s and the deadline 1.5 s; the host sends one byte every half second,
// which never trips the 1 s stall timer.
class SlowHost : public DownloadTest {
protected:
    // At one byte per 500 ms the 200-byte body would take 100 s. The 1 s stall timer is never
    // reached, so only the rate window or the deadline can stop it.
    HttpClient client_with_short_limits = make_client([this] {
        auto options = certs.client_options();
        options.stall_timeout = 1s;
        options.min_rate_window = 2s;
        options.document_deadline = 1500ms;
        return options;
    }());
    const std::string trickled = std::string(200, 't');

    // Both SlowHost tests fetch the same trickling response.
    void SetUp() override {
        server.respond("/trickle",
                       {.body = trickled, .piece_sizes = {1}, .pause_between_pieces = 500ms});
    }
};

TEST_F(SlowHost, ATrickleFailsWithATimeoutLongBeforeItsEnd) {
    TempDir dir;
    auto file =
        download_to_temp_file(client_with_short_limits, url("/trickle"), dir.path(), record);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Kind::BodyReadFailed);
    // A 2 s window at one byte per half second sees about 4 bytes, far below the 1024 bytes named
    // in the message.
    EXPECT_EQ(file.error().display_text(),
              "Operation timed out: less than 1024 bytes received in 2 seconds");
    ASSERT_THAT(calls, Not(IsEmpty()));
    EXPECT_LT(calls.back().received, trickled.size());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // The in-memory download must fail with word-for-word the same text as the file download.
    auto bytes = download_bytes(client_with_short_limits, url("/trickle"));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().display_text(), file.error().display_text());
}

TEST_F(SlowHost, ADocumentPastItsDeadlineFailsWithATimeout) {
    // The 200-byte body fits the 64 KiB limit, so only the 1.5 s deadline can fail it, after about
    // three bytes.
    auto document = download_document(client_with_short_limits, url("/trickle"), 64 * 1024);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().kind, Kind::BodyReadFailed);
    EXPECT_EQ(document.error().display_text(),
              "Operation timed out: no complete response within 1.5 seconds");
}

TEST_F(DownloadErrors, ADocumentLongerThanItsLimitIsTooLarge) {
    // 65,536 bytes are allowed and 65,537 are not, so the limit itself is inclusive. Chunked
    // framing repeats the check without an announced length.
    constexpr std::uint64_t limit = 64 * 1024;
    for (auto framing : {Response::Framing::ContentLength, Response::Framing::Chunked}) {
        server.respond("/status.json", {.body = std::string(limit + 1, ' '), .framing = framing});
        auto document = download_document(client, url("/status.json"), limit);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().kind, Kind::TooLarge);
        server.respond("/status.json", {.body = std::string(limit, ' '), .framing = framing});
        EXPECT_TRUE(download_document(client, url("/status.json"), limit));
    }
}

} // namespace
} // namespace qel::test
