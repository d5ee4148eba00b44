/*
 * Tests resumable downloads of a file the local server serves from a directory. The fixture's
 * helper first breaks an attempt partway through, leaving a partial data file and a validator
 * record. A second call must either request only the rest, guarded by the recorded validator, or
 * fall back to a whole download from zero. Standalone tests also check that PartialFileSink
 * accepts only a response head matching the recorded copy, and that parse_record accepts only the
 * exact form record_text writes.
 */
#include "download/resumable_download.hpp"
#include "download_fixture.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <qel/filesys/whole_file.hpp>

namespace qel::test {
namespace {

using Kind = TransferError::Kind;
using Ranges = FileServing::Ranges;

// Deterministic pseudo-random bytes: each byte takes the top 8 bits of a linear congruential
// state. The same size and seed always give the same text, and seed 2 gives a different copy.
std::string body_of(std::uint64_t size, unsigned seed) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = seed;
    for (auto& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

std::string text_of(const std::filesystem::path& path) {
    // An unreadable file yields "<missing>", so a comparison fails instead of throwing.
    auto bytes = filesys::read_whole_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

std::string text_of(const filesys::File& file) {
    // value() throws if the size cannot be read, and the text is trimmed to the bytes actually
    // read.
    std::string text(static_cast<std::size_t>(file.size().value()), '\0');
    auto read =
        file.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    text.resize(read.value());
    return text;
}

void write(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps every byte as written.
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Sees every byte, as the signed release check does.
struct RecordingCheck final : BodyCheck {
    // Last length passed by on_announced; stays empty until that is called.
    std::optional<std::uint64_t> announced;
    std::string seen;
    std::optional<std::uint64_t> refuse_after;
    std::expected<void, std::string> on_announced(std::optional<std::uint64_t> length) override {
        announced = length;
        return {};
    }
    std::expected<void, std::string> on_piece(std::span<const std::uint8_t> piece) override {
        seen.append(piece.begin(), piece.end());
        // Refuses on the piece that takes the total past refuse_after. With 1000, a piece ending
        // at byte 1001 or later is refused.
        if (refuse_after && seen.size() > *refuse_after)
            return std::unexpected(std::string("refused"));
        return {};
    }
};

struct DownloadResume : DownloadTest {
    // served holds the file the server hands out; dir holds the partial data and its record.
    TempDir served{"qel-served"};
    TempDir dir{"qel-partial"};
    PartialDownload partial{dir / ".qel-base-game.partial", dir / ".qel-base-game.validator"};
    static constexpr std::uint64_t size = 300'000;
    // The first attempt is cut after 180,000 of 300,000 bytes, leaving 120,000 to resume.
    static constexpr std::uint64_t cut = 180'000; // 60 %

    void SetUp() override {
        // Looping tests call SetUp again, which rewrites base.zip with the seed-1 body before each
        // case.
        server.serve_directory("/files/", served.path());
        write(served / "base.zip", body_of(size, 1));
    }

    // The first attempt, broken after `cut` bytes.
    void break_first_attempt(const FileServing& serving = {}) {
        // Only this copy of the settings carries the cut, so restoring serving afterwards lets
        // later attempts run to the end.
        auto broken = serving;
        broken.cut_path = "/files/base.zip";
        broken.cut_after = cut;
        server.set_file_serving(broken);
        auto file = download_resumable(client, url("/files/base.zip"), partial, record);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().kind, Kind::BodyReadFailed);
        // The partial file must hold exactly the first 180,000 bytes of the body.
        EXPECT_EQ(text_of(partial.data), body_of(size, 1).substr(0, cut));
        server.set_file_serving(serving);
        // Cleared so tests see only the progress of the attempts after the broken one.
        calls.clear();
    }

    std::vector<RecordedRequest> requests_after_first() const {
        auto all = server.answered_requests();
        // Assumes the broken attempt is the first answered request and skips it.
        return {all.begin() + 1, all.end()};
    }
};

TEST_F(DownloadResume, TheRestIsAskedForWithTheRecordedValidatorAndContinuesTheFile) {
    struct Case {
        const char* what;
        bool etag;
        bool last_modified;
        std::string validator_prefix;
    };
    const Case cases[] = {
        {"ETag", true, true, "etag \""},
        {"Last-Modified only", false, true, "last-modified "},
    };
    for (const auto& c : cases) {
        SetUp();
        // Counted first, so the broken request's index is known even after earlier cases.
        const auto before = server.requests().size();
        const FileServing serving{.etag = c.etag, .last_modified = c.last_modified};
        break_first_attempt(serving);
        EXPECT_THAT(text_of(partial.record), ::testing::HasSubstr("\n" + c.validator_prefix))
            << c.what;
        const auto first = server.answered_requests().at(before);

        RecordingCheck check;
        auto file = download_resumable(client, url("/files/base.zip"), partial, record, &check);
        ASSERT_TRUE(file) << c.what << ": " << file.error().display_text();
        EXPECT_EQ(text_of(*file), body_of(size, 1)) << c.what;
        // The check saw the whole body, the held part first; progress counts the whole size.
        EXPECT_EQ(check.announced, size) << c.what;
        EXPECT_EQ(check.seen, body_of(size, 1)) << c.what;
        ASSERT_FALSE(calls.empty());
        // The held 180,000 bytes count as received, so the first report is already past the cut.
        EXPECT_GT(calls.front().received, cut) << c.what;
        EXPECT_EQ(calls.back(), (ProgressCall{size, size})) << c.what;

        auto all = server.answered_requests();
        ASSERT_EQ(all.size(), before + 2) << c.what;
        const auto& resumed = all.back();
        EXPECT_FALSE(first.header("Range")) << c.what;
        // The rest is asked for from the cut: bytes=180000-.
        EXPECT_EQ(resumed.header("Range"), "bytes=" + std::to_string(cut) + "-") << c.what;
        const auto if_range = resumed.header("If-Range");
        ASSERT_TRUE(if_range) << c.what;
        // Only an ETag validator is a quoted string; a Last-Modified one is a date.
        EXPECT_EQ(c.etag, if_range->starts_with("\"")) << c.what << ": " << *if_range;
        EXPECT_EQ(resumed.status, 206) << c.what;
        // The 206 answer carried only the remaining 120,000 bytes.
        EXPECT_EQ(resumed.body_bytes, size - cut) << c.what;

        // Replacing the result drops the open file before the partial download is removed.
        file = std::unexpected(TransferError{});
        remove_partial_download(partial);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.what;
    }
}

TEST_F(DownloadResume, ACopyThatCannotBeContinuedIsDownloadedWholeFromZero) {
    struct Case {
        const char* what;
        FileServing first;
        std::function<void(HttpsTestServer&, const std::filesystem::path&)> change;
        // Status and Range header of each request after the broken one.
        std::vector<std::pair<int, bool>> requests;
        std::uint64_t new_size;
    };
    // Each case must end with a whole download from zero. In "changed copy" the rewritten file no
    // longer matches, and "no ranges" ignores Range; both answer the ranged request with a 200.
    // "416" refuses the range, and a second request without Range follows. With no validator
    // recorded, no Range is sent at all.
    const Case cases[] = {
        {"changed copy",
         {},
         [](HttpsTestServer&, const std::filesystem::path& file) {
             // Seed 2 and 1000 fewer bytes make a copy the recorded validator cannot match.
             write(file, body_of(size - 1000, 2));
         },
         {{200, true}},
         size - 1000},
        {"no ranges",
         {},
         [](HttpsTestServer& s, const std::filesystem::path&) {
             s.set_file_serving({.ranges = Ranges::Ignored});
         },
         {{200, true}},
         size},
        {"416",
         {},
         [](HttpsTestServer& s, const std::filesystem::path&) {
             s.set_file_serving({.ranges = Ranges::Unsatisfiable});
         },
         {{416, true}, {200, false}},
         size},
        {"no validator",
         {.etag = false, .last_modified = false},
         [](HttpsTestServer&, const std::filesystem::path&) {},
         {{200, false}},
         size},
    };
    for (const auto& c : cases) {
        SetUp();
        const auto before = server.requests().size();
        break_first_attempt(c.first);
        c.change(server, served / "base.zip");
        // Read after the change, so each case compares with the copy now served.
        const auto expected = text_of(served / "base.zip");

        RecordingCheck check;
        auto file = download_resumable(client, url("/files/base.zip"), partial, record, &check);
        ASSERT_TRUE(file) << c.what << ": " << file.error().display_text();
        EXPECT_EQ(text_of(*file), expected) << c.what;
        EXPECT_EQ(check.seen, expected) << c.what;
        // Progress starts again from zero.
        ASSERT_FALSE(calls.empty());
        // A report below the cut shows counting restarted at zero instead of continuing from the
        // held part.
        EXPECT_LT(calls.front().received, cut) << c.what;
        EXPECT_EQ(calls.back(), (ProgressCall{c.new_size, c.new_size})) << c.what;

        auto all = server.answered_requests();
        std::vector<std::pair<int, bool>> seen;
        // Starts one past the broken request, so only the later requests are compared with the
        // case.
        for (auto at = all.begin() + static_cast<std::ptrdiff_t>(before) + 1; at != all.end(); ++at)
            seen.emplace_back(at->status, at->header("Range").has_value());
        EXPECT_EQ(seen, c.requests) << c.what;
        // The last request delivered the whole new copy.
        EXPECT_EQ(all.back().body_bytes, c.new_size) << c.what;
        file = std::unexpected(TransferError{});
        remove_partial_download(partial);
        // Restores the default serving before the next case.
        server.set_file_serving({});
    }
}

TEST_F(DownloadResume, ABodyTheCheckRefusesLeavesNoFileWhileABadStatusKeepsThem) {
    break_first_attempt();
    const auto held_record = text_of(partial.record);

    // Ignoring ranges makes the server answer with the whole body, but the 503 below comes first.
    server.set_file_serving({.ranges = Ranges::Ignored});
    server.respond("/files/base.zip", {.status = 503, .body = "busy"});
    auto busy = download_resumable(client, url("/files/base.zip"), partial, record);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().display_text(), "URL request failed: 503 Service Unavailable");
    // A bad status leaves the held 180,000 bytes and the record untouched, so a later attempt can
    // still resume.
    EXPECT_EQ(text_of(partial.data).size(), cut);
    EXPECT_EQ(text_of(partial.record), held_record);

    server.respond("/files/base.zip", {.body = body_of(size, 1)});
    RecordingCheck refusing;
    // The check refuses once more than 1000 bytes of the whole 200 response have been seen.
    refusing.refuse_after = 1000;
    auto refused = download_resumable(client, url("/files/base.zip"), partial, record, &refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Refused);
    // A refused body removes both the partial data and its record.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Heads a server might send to a resumed request; only the exact rest of the same copy
// continues the file, and nothing is written for any other.
TEST(PartialFileSink, OnlyTheExactRestOfTheRecordedCopyContinuesTheFile) {
    TempDir dir;
    const PartialDownload partial{dir / "data", dir / "record"};
    // The recorded copy is identified by ETag "v1" and is 100 bytes long.
    const ResumeRecord recorded{ResumeRecord::Validator::ETag, "\"v1\"", 100};
    // With 60 bytes held, the exact rest is a 206 for bytes 60 to 99 of 100, 40 bytes long, with
    // the same ETag.
    const ResponseHead exact{.status = 206,
                             .content_length = 40,
                             .etag = "\"v1\"",
                             .content_range = ContentRange{60, 99, 100}};
    struct Case {
        const char* what;
        std::function<void(ResponseHead&)> change;
        bool continues;
    };
    // Only a missing Content-Length is tolerated. A wrong start, end or total, an unknown total, a
    // missing Content-Range, a different or absent ETag, a length other than 40, or a 416 each
    // reject the head.
    const Case cases[] = {
        {"exact rest", [](ResponseHead&) {}, true},
        {"without Content-Length", [](ResponseHead& h) { h.content_length.reset(); }, true},
        {"other start", [](ResponseHead& h) { h.content_range->first = 50; }, false},
        {"other total",
         [](ResponseHead& h) {
             h.content_range = ContentRange{60, 109, 110};
         },
         false},
        {"unknown total", [](ResponseHead& h) { h.content_range->complete.reset(); }, false},
        {"short range", [](ResponseHead& h) { h.content_range->last = 80; }, false},
        {"no Content-Range", [](ResponseHead& h) { h.content_range.reset(); }, false},
        {"other ETag", [](ResponseHead& h) { h.etag = "\"v2\""; }, false},
        {"no ETag", [](ResponseHead& h) { h.etag.reset(); }, false},
        {"other length", [](ResponseHead& h) { h.content_length = 41; }, false},
        {"416", [](ResponseHead& h) { h.status = 416; }, false},
    };
    for (const auto& c : cases) {
        // Both files are rewritten each time, so one case cannot affect the next.
        write(partial.data, std::string(60, 'x'));
        write(partial.record, record_text(recorded));
        auto head = exact;
        c.change(head);
        ProgressObserver none;
        PartialFileSink sink(
            partial, filesys::File::open(partial.data, filesys::OpenMode::ReadWrite).value(),
            ResumeState{recorded, 60}, none);
        // on_head reports whether the file continues, and wants_fresh_start must say the opposite.
        EXPECT_EQ(sink.on_head(head), c.continues) << c.what;
        EXPECT_EQ(sink.wants_fresh_start(), !c.continues) << c.what;
        if (c.continues) {
            std::string piece(40, 'y');
            EXPECT_TRUE(sink.on_body_piece(
                std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())));
        }
        (void)sink.take_file();
        // A rejected head writes nothing, so only accepted cases gain the 40 'y' bytes.
        EXPECT_EQ(text_of(partial.data),
                  std::string(60, 'x') + (c.continues ? std::string(40, 'y') : ""))
            << c.what;
        // The record is never changed by the sink, whichever way the head goes.
        EXPECT_EQ(text_of(partial.record), record_text(recorded)) << c.what;
    }
}

TEST(ResumeRecord, ReadsBackOnlyItsOwnExactForm) {
    const ResumeRecord etag{ResumeRecord::Validator::ETag, "\"abc-1\"", 12345};
    const ResumeRecord date{ResumeRecord::Validator::LastModified, "Tue, 15 Nov 1994 12:45:26 GMT",
                            7};
    // Both validator kinds must read back as equal to what was written.
    EXPECT_EQ(parse_record(record_text(etag)), etag);
    EXPECT_EQ(parse_record(record_text(date)), date);
    for (const std::string& text : {
             // Even empty text is rejected, as is each near miss below.
             std::string(""),
             std::string("qel-partial-download 1\nlength 7\netag \"a\""),    // no final line feed
             std::string("qel-partial-download 2\nlength 7\netag \"a\"\n"),  // other format
             std::string("qel-partial-download 1\nlength x7\netag \"a\"\n"), // not a number
             std::string("qel-partial-download 1\nlength 7\nsize \"a\"\n"),  // unknown validator
             std::string("qel-partial-download 1\nlength 7\netag \"a\r\nX: y\"\n"), // a header
             std::string("qel-partial-download 1\nlength 7\netag \n"), // empty validator
             std::string("qel-partial-download 1\nlength 7\netag \"a\"\nmore\n"),
         })
        EXPECT_FALSE(parse_record(text)) << text;
}

} // namespace
} // namespace qel::test
