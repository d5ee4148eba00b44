/*
 * Drives download_bytes and download_to_temp_file against the fixture's server. It covers bodies
 * framed by Content-Length, chunked encoding or the connection closing, and the progress calls
 * that `record` appends to `calls`. It also covers the range of success statuses, the temporary
 * file's name, position and removal, connection reuse without added headers, and directory
 * serving. in_pieces sends a body in timed pieces so that progress calls line up with them.
 */
#include "download_fixture.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <regex>

namespace qel::test {
namespace {

using ::testing::ElementsAre;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Reads from offset 0 in 64 KiB blocks until read_at fails or returns zero. A failed read simply
// ends the content, so a comparison with the body shows any shortfall.
std::string read_temp_file(const filesys::TempFile& file) {
    std::string content;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (std::uint64_t offset = 0;;) {
        auto n = file.read_at(offset, buffer);
        if (!n || *n == 0)
            return content;
        content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
        offset += *n;
    }
}

// The 40 ms pause between pieces keeps them from merging in one read, which is what makes one
// progress call per piece predictable.
Response in_pieces(std::string body, std::vector<std::size_t> sizes, Response::Framing framing) {
    Response response;
    response.body = std::move(body);
    response.piece_sizes = std::move(sizes);
    response.pause_between_pieces = std::chrono::milliseconds(40);
    response.framing = framing;
    return response;
}

using DownloadTransfers = DownloadTest;

TEST_F(DownloadTransfers, BytesArriveWholeWithOneProgressCallPerPiece) {
    std::string body(2500, 'x');
    server.respond("/doc", in_pieces(body, {1000, 1000, 500}, Response::Framing::ContentLength));

    auto result = download_bytes(client, url("/doc"), record);

    ASSERT_TRUE(result) << result.error().display_text();
    EXPECT_EQ(text_of(*result), body);
    // The pauses keep the pieces apart, so each arrives as a piece of its own.
    EXPECT_THAT(calls, ElementsAre(ProgressCall{1000, 2500}, ProgressCall{2000, 2500},
                                   ProgressCall{2500, 2500}));
    // With received equal to announced, 2500 of 2500, the progress event's fraction is exactly 1.
    EXPECT_EQ(download_progress_event("patch info", calls.back().received, calls.back().announced)
                  .fraction,
              1.0f);
}

TEST_F(DownloadTransfers, WithoutContentLengthEveryPieceShowsOneSizeAndAFullBar) {
    server.respond("/list",
                   in_pieces(std::string(3000, 'y'), {1200, 1800}, Response::Framing::Chunked));

    auto result = download_bytes(client, url("/list"), record);

    ASSERT_TRUE(result) << result.error().display_text();
    EXPECT_EQ(result->size(), 3000u);
    // Chunked framing announces no total, so every call carries nullopt as its announced size.
    ASSERT_THAT(calls,
                ElementsAre(ProgressCall{1200, std::nullopt}, ProgressCall{3000, std::nullopt}));
    auto first = download_progress_event("patch info", calls[0].received, calls[0].announced);
    // 1200 bytes divided by 1024 is 1.171875, shown as 1.17 KiB. With no total, the text names
    // only the received size and the bar is full.
    EXPECT_EQ(first.text, "Downloading patch info (1.17 KiB)");
    EXPECT_EQ(first.fraction, 1.0f);
}

TEST_F(DownloadTransfers, ABodyEndedByClosingTheConnectionIsComplete) {
    server.respond("/closing",
                   in_pieces(std::string(5000, 'z'), {2000}, Response::Framing::CloseDelimited));

    auto result = download_bytes(client, url("/closing"), record);

    ASSERT_TRUE(result) << result.error().display_text();
    EXPECT_EQ(result->size(), 5000u);
    // Only the last call is pinned, since the piece sizes cover just 2000 of the 5000 bytes.
    EXPECT_EQ(calls.back(), (ProgressCall{5000, std::nullopt}));
}

TEST_F(DownloadTransfers, AnEmptyBodyOfLengthZeroSendsNoProgress) {
    server.respond("/empty", {});
    TempDir dir;

    auto bytes = download_bytes(client, url("/empty"), record);
    // Both download functions are checked on the same empty response, and neither may report
    // progress.
    auto file = download_to_temp_file(client, url("/empty"), dir.path(), record);

    ASSERT_TRUE(bytes) << bytes.error().display_text();
    EXPECT_TRUE(bytes->empty());
    ASSERT_TRUE(file) << file.error().display_text();
    EXPECT_EQ(file->size(), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DownloadTransfers, Every2xxStatusIsSuccess) {
    for (int status : {200, 204, 206, 299}) {
        Response response;
        response.status = status;
        // A 204 response carries no body, so it is given an empty one.
        response.body = status == 204 ? "" : "part";
        server.respond("/status", response);
        auto result = download_bytes(client, url("/status"));
        ASSERT_TRUE(result) << status << ": " << result.error().display_text();
        EXPECT_EQ(text_of(*result), response.body) << status;
    }
}

TEST_F(DownloadTransfers, TempFileHoldsTheBodyAtItsEndAndVanishesWhenClosed) {
    std::string body;
    // Letters cycle through 23 values, a period that does not divide block sizes, so a misplaced
    // block changes the content.
    for (int i = 0; i < 300'000; ++i)
        body += static_cast<char>('A' + i % 23);
    server.respond("/base/game.zip", in_pieces(body, {100'000}, Response::Framing::ContentLength));
    TempDir dir;

    {
        auto file = download_to_temp_file(client, url("/base/game.zip"), dir.path(), record);

        ASSERT_TRUE(file) << file.error().display_text();
        EXPECT_EQ(file->path().parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(file->path().filename().string(),
                                     std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        EXPECT_EQ(read_temp_file(*file), body);
        EXPECT_EQ(calls.back(), (ProgressCall{300'000, 300'000}));
        // Positioned at the end: what is written next follows the body.
        ASSERT_TRUE(file->write(std::vector<std::uint8_t>{'!'}));
        EXPECT_EQ(file->size(), 300'001u);
    }
    // Once the TempFile leaves scope the directory is empty again, so destroying it removes the
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DownloadTransfers, OneConnectionServesEveryRequestAndNoHeaderOfOurOwnIsSent) {
    server.respond("/a", {.body = "first"});
    server.respond("/b", {.body = "second"});
    TempDir dir;

    ASSERT_TRUE(download_bytes(client, url("/a")));
    ASSERT_TRUE(download_to_temp_file(client, url("/b"), dir.path()));
    ASSERT_TRUE(download_bytes(client, url("/a")));

    // Three requests through both download functions on one accepted connection show the client
    // keeps it open between transfers.
    EXPECT_EQ(server.accepted_connections(), 1u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.connection, 1u);
        EXPECT_FALSE(request.header("User-Agent")) << *request.header("User-Agent");
        EXPECT_FALSE(request.header("Accept-Encoding"));
        // No Range header: plain transfers never ask for part of a file, unlike resumed downloads.
        EXPECT_FALSE(request.header("Range"));
    }
    EXPECT_EQ(requests[1].path, "/b");
}

TEST_F(DownloadTransfers, ServedDirectoryTreesAnswerByPath) {
    TempDir tree;
    std::filesystem::create_directories(tree / "meta");
    std::ofstream(tree / "meta" / "status.json", std::ios::binary) << R"({"status":"Online"})";
    std::ofstream(tree / "two words.txt", std::ios::binary) << "spaced";
    server.serve_directory("/qelpatch/vasta10/", tree.path());

    auto status = download_bytes(client, url("/qelpatch/vasta10/meta/status.json"));
    // The percent-encoded space must be decoded to find "two words.txt" in the tree.
    auto spaced = download_bytes(client, url("/qelpatch/vasta10/two%20words.txt"));
    auto missing = download_bytes(client, url("/qelpatch/vasta10/meta/patchlist.json"));
    // %2E%2E is an encoded "..", which must not reach outside the served tree. Only failure is
    // asserted, not the status.
    auto outside = download_bytes(client, url("/qelpatch/vasta10/%2E%2E/x"));

    ASSERT_TRUE(status) << status.error().display_text();
    EXPECT_EQ(text_of(*status), R"({"status":"Online"})");
    ASSERT_TRUE(spaced) << spaced.error().display_text();
    EXPECT_EQ(text_of(*spaced), "spaced");
    ASSERT_FALSE(missing);
    // A missing file fails with the server's 404 in the error text.
    EXPECT_EQ(missing.error().display_text(), "URL request failed: 404 Not Found");
    ASSERT_FALSE(outside);
}

} // namespace
} // namespace qel::test
