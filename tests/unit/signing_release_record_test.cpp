/*
 * Tests the on-disk record of accepted releases that stops a launcher from going back to an older
 * signed release. A fixture gives each test a temporary directory, the record path inside it, one
 * trusted key and two helpers. Both helpers offer a release signed by key 0 with floor 0;
 * accept_release writes the record, while check_release only judges. The tests cover remembering
 * the highest release, a table of records judged per key against the floor and the number bound,
 * the wording of refusals from judge_release, damaged record texts that must stay refusals, and a
 * record path that cannot be read.
 */
#include "signing/content_check.hpp"
#include "signing/release_record.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace qel::signing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so tests can compare a record byte for byte before and after
// a refusal.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it truncates the file, and the file is flushed and closed at the
// end of the statement; the next read sees the full text.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A statement's digest that stands for release `release` (the content does not matter here).
Sha256Digest statement_of(std::uint64_t release) {
    // Puts the release into the first eight bytes, lowest byte first, and leaves the rest zero, so
    // distinct releases give distinct digests: release 250 gives 0xfa in byte 0 and zeros
    // elsewhere.
    Sha256Digest digest{};
    for (std::size_t i = 0; i < 8; ++i)
        digest[i] = static_cast<std::uint8_t>(release >> (8 * i));
    return digest;
}

// Every byte of the key equals fill, so key_of(1) and key_of(2) are two distinct keys.
PublicKey key_of(std::uint8_t fill) {
    PublicKey key{};
    key.fill(fill);
    return key;
}

// Members are initialized in declaration order, so dir_ must stay above record_, whose path is
// taken from it. keys_ holds key_of(1) at index 0, the index the helpers sign with.
class ReleaseRecord : public ::testing::Test {
protected:
    test::TempDir dir_{"qel-release-record"};
    fs::path record_ = release_record_path(dir_.path());
    TrustedKeys keys_{{key_of(1)}};

    // Release `release` signed by the one trusted key, without a floor.
    Result<void> accept_release(const fs::path& file, std::uint64_t release) {
        return signing::accept_release(file, keys_, 0, {release, statement_of(release), 0});
    }
    // Offers the same candidate as accept_release but only judges it; the tests rely on it leaving
    // the record file as it was.
    Result<void> check_release(const fs::path& file, std::uint64_t release) {
        return signing::check_release(file, keys_, 0, {release, statement_of(release), 0});
    }
};

// The record starts absent, rises from 100 to 250, accepts a repeat of the same release with the
// same statement, and refuses 249 without touching the file.
TEST_F(ReleaseRecord, RemembersTheHighestReleaseAccepted) {
    EXPECT_EQ(record_.filename(), "qel-launcher.release");
    // An absent record is not an error: value() must succeed and hold nullopt.
    EXPECT_EQ(read_release_record(record_).value(), std::nullopt);

    ASSERT_TRUE(accept_release(record_, 100));
    EXPECT_EQ(read_release_record(record_).value(), 100u);
    // An equal release passes because statement_of gives the same digest for the same number.
    EXPECT_TRUE(accept_release(record_, 100)) << "the same release again";
    ASSERT_TRUE(accept_release(record_, 250));
    EXPECT_EQ(read_release_record(record_).value(), 250u);

    // Snapshot that proves the refused accept below changes no byte.
    const auto before = read(record_);
    EXPECT_TRUE(check_release(record_, 250));
    // 9000 passes the check, yet the next line shows it was never recorded.
    EXPECT_TRUE(check_release(record_, 9000));
    EXPECT_EQ(read_release_record(record_).value(), 250u) << "a check writes nothing";
    EXPECT_EQ(check_release(record_, 249).error().kind, SigningError::Kind::OlderRelease);
    auto older = accept_release(record_, 249);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind, SigningError::Kind::OlderRelease);
    EXPECT_EQ(older.error().display_text(),
              "Release 249 is older than release 250 accepted before");
    EXPECT_EQ(read(record_), before);

    // Counting every entry of the directory shows the writes left nothing beside the record
    // itself.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

// Each statement is judged by the record of the key that signed it, the launcher's floor and
// the bound on numbers; a key that pushed its number to the top (stolen, or a typo) holds back
// only itself, and once its successor signed an accepted release it signs nothing more here.
TEST_F(ReleaseRecord, AStatementIsJudgedByItsKeysRecordAndTheFloor) {
    using Kind = SigningError::Kind;
    const auto old_key = key_of(1), new_key = key_of(2);
    const TrustedKeys only_old{{old_key}}, both{{old_key, new_key}};
    constexpr auto top = max_release_number;
    const auto other_statement = statement_of(999);
    // The record to start from: first_format is written in the single-number form, which becomes
    // any_key and holds for every key, and keys in the per-key form. Both empty means no record
    // file at all.
    struct Record {
        std::optional<std::uint64_t> first_format; // written as launchers before wrote it
        std::vector<KeyRelease> keys;
    };
    const Record fresh{};
    const Record old_at_7{std::nullopt, {{old_key, 7, statement_of(7)}}};
    const Record first_format_7{7, {}};
    // stolen: the old key already recorded max_release_number, so it can sign no later release,
    // while a key without an entry is still free.
    const Record stolen{std::nullopt, {{old_key, top, statement_of(top)}}};
    // recovered: the same as stolen, and the new key has since had release 100 accepted, which
    // retires the old key.
    const Record recovered{std::nullopt,
                           {{old_key, top, statement_of(top)}, {new_key, 100, statement_of(100)}}};
    // keys refers to only_old or both, which outlive the table; signed_by is the signer's index in
    // keys; an empty refusal means the candidate must be accepted.
    struct Case {
        const char* what;
        Record record;
        const TrustedKeys& keys;
        std::size_t signed_by;
        std::uint64_t release;
        std::uint64_t floor;
        std::optional<Kind> refusal;
        std::optional<Sha256Digest> statement{}; // other than statement_of(release)
    };
    // For example, old_at_7 with release 5 is refused because the old key's entry holds 7.
    // first_format_7 with release 7 and another statement passes, because that form keeps no
    // statement to compare.
    const Case cases[] = {
        {"fresh installation", fresh, only_old, 0, 1, 0, std::nullopt},
        {"fresh installation below the floor", fresh, only_old, 0, 5, 10, Kind::OlderRelease},
        {"fresh installation at the floor", fresh, only_old, 0, 10, 10, std::nullopt},
        {"older than the key's record", old_at_7, only_old, 0, 5, 0, Kind::OlderRelease},
        {"the recorded release again", old_at_7, only_old, 0, 7, 0, std::nullopt},
        {"the recorded number, another statement", old_at_7, only_old, 0, 7, 0,
         Kind::ReleaseChanged, other_statement},
        {"newer than the record, below the floor", old_at_7, only_old, 0, 8, 9, Kind::OlderRelease},
        {"newer than the record", old_at_7, only_old, 0, 8, 0, std::nullopt},
        {"the largest number", fresh, only_old, 0, top, 0, std::nullopt},
        {"past the largest number", old_at_7, only_old, 0, top + 1, 0, Kind::Statement},
        {"a first-format record holds for every key", first_format_7, both, 1, 5, 0,
         Kind::OlderRelease},
        {"a first-format record kept no statement", first_format_7, both, 1, 7, 0, std::nullopt,
         other_statement},
        {"each key has its own record", old_at_7, both, 1, 8, 0, std::nullopt},
        {"a stolen old key pushed its number to the top: the new key goes on", stolen, both, 1,
         1718000000, 0, std::nullopt},
        {"a stolen old key pushed its number to the top: it cannot go back", stolen, both, 0,
         1718000000, 0, Kind::OlderRelease},
        {"the new key signed an accepted release: the old one is retired", recovered, both, 0, top,
         0, Kind::RetiredKey},
        {"the new key signed an accepted release: it goes on", recovered, both, 1, 101, 0,
         std::nullopt},
        {"the new key below its own record", recovered, both, 1, 99, 0, Kind::OlderRelease},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own record: the file left by the previous case is removed, and
        // a fresh record stays absent.
        fs::remove(record_);
        if (c.record.first_format) {
            ASSERT_TRUE(write_release_record(record_, *c.record.first_format));
        } else if (!c.record.keys.empty()) {
            ASSERT_TRUE(
                write_release_record(record_, AcceptedReleases{std::nullopt, c.record.keys}));
        }
        const auto before = fs::exists(record_) ? read(record_) : "<none>";
        const ReleaseCandidate candidate{c.release, c.statement.value_or(statement_of(c.release)),
                                         c.signed_by};
        auto accepted = signing::accept_release(record_, c.keys, c.floor, candidate);
        if (c.refusal) {
            ASSERT_FALSE(accepted);
            EXPECT_EQ(accepted.error().kind, *c.refusal) << accepted.error().display_text();
            EXPECT_EQ(fs::exists(record_) ? read(record_) : "<none>", before);
            continue;
        }
        ASSERT_TRUE(accepted) << accepted.error().display_text();
        // Accepted again as it now stands, and recorded for its key.
        EXPECT_TRUE(signing::check_release(record_, c.keys, c.floor, candidate));
        auto now = read_release_record_file(record_);
        ASSERT_TRUE(now);
        // The single-number form is carried over unchanged; accepting only updates per-key
        // entries.
        EXPECT_EQ(now->any_key, c.record.first_format);
        const auto& key = c.keys.keys[c.signed_by];
        // Looks up the signer's entry by key. A key that had no entry before, such as the new key
        // in stolen, must have gained one.
        auto entry = std::ranges::find(now->keys, key, &KeyRelease::key);
        ASSERT_NE(entry, now->keys.end());
        // The entry must reach at least the accepted release.
        EXPECT_GE(entry->release, c.release);
    }
}

// The refusals say what was refused, for the diagnostic line.
TEST_F(ReleaseRecord, RefusalsNameTheReleaseAndTheReason) {
    const auto old_key = key_of(1), new_key = key_of(2);
    const TrustedKeys both{{old_key, new_key}};
    const AcceptedReleases record{
        std::nullopt, {{old_key, 50, statement_of(50)}, {new_key, 60, statement_of(60)}}};
    // judge_release works on an in-memory record with no file. The lambda takes the error, so
    // every call below must be a refusal. Key 0 is old_key at 50, key 1 is new_key at 60.
    auto refusal = [&](std::size_t key, std::uint64_t release, std::uint64_t floor,
                       Sha256Digest statement) {
        return judge_release(record, both, floor, {release, statement, key}).error().display_text();
    };
    EXPECT_EQ(refusal(1, 59, 0, statement_of(59)),
              "Release 59 is older than release 60 accepted before");
    // 70 is newer than the key's 60 but below the floor of 80, so the message names the floor.
    EXPECT_EQ(refusal(1, 70, 80, statement_of(70)),
              "Release 70 is older than release 80, the oldest this launcher accepts");
    EXPECT_EQ(refusal(1, 60, 0, statement_of(1)),
              "Release 60 is not the release of that number accepted before (its statement "
              "differs)");
    // Key index 0 is shown as key 1 of 2, because messages count keys from one. The old key's 70
    // is above its own 50, yet new_key's accepted 60 retires it.
    EXPECT_EQ(refusal(0, 70, 0, statement_of(70)),
              "Release 70 is signed by key 1 of 2, which this installation retired when it "
              "accepted release 60 signed by key 2 of 2");
    // A number past the bound is a statement error, so the message carries the statement prefix.
    EXPECT_EQ(refusal(1, max_release_number + 1, 0, statement_of(1)),
              "Release statement: release 9007199254740993 is above 9007199254740992, the "
              "largest release number");
}

// Overwrites a valid record of 250 with damaged texts. Read, accept and check must each refuse
// every text as damaged and never treat it as absent, because an absent record would let release 1
// through.
TEST_F(ReleaseRecord, ADamagedRecordNeverLowersTheBar) {
    ASSERT_TRUE(write_release_record(record_, 250));
    const auto good = read(record_);
    // The record is a header line, a release line and a sha256 check sum line; only the text
    // before the check sum is compared here.
    EXPECT_EQ(good.substr(0, good.find("sha256")), "qel-accepted-release 1\nrelease 250\n");

    // Replaces only the first occurrence, so changing a line feed to a carriage return and line
    // feed touches just the header line.
    auto with = [&](std::string_view from, std::string_view to) {
        auto text = good;
        return text.replace(text.find(from), from.size(), to);
    };
    // A body whose check sum is made valid below, so only the leading zero in 0250 makes the
    // record damaged.
    const std::string body_with_zero = "qel-accepted-release 1\nrelease 0250\n";
    const auto zero_digest = measure(std::span(
        reinterpret_cast<const std::uint8_t*>(body_with_zero.data()), body_with_zero.size()));
    const std::string damaged[] = {
        "",
        good.substr(0, good.size() - 1),
        good.substr(0, good.find("sha256")),
        with("release 250", "release 150"), // check sum no longer matches
        with("release 250", "release 25"),
        with("\n", "\r\n"),
        good + "\n",
        std::string(max_release_record_size + 1, 'x'),
        // Well-formed check sum over a number we never write.
        body_with_zero + "sha256 " + to_hex(zero_digest->sha256) + "\n",
    };
    // Each text is also fed to accept and check, which must refuse it and leave the file exactly
    // as written.
    for (const auto& text : damaged) {
        write(record_, text);
        auto read_back = read_release_record(record_);
        ASSERT_FALSE(read_back) << text;
        EXPECT_EQ(read_back.error().kind, SigningError::Kind::RecordDamaged) << text;
        auto accepted = accept_release(record_, 1);
        ASSERT_FALSE(accepted);
        EXPECT_EQ(accepted.error().kind, SigningError::Kind::RecordDamaged);
        EXPECT_EQ(check_release(record_, 1).error().kind, SigningError::Kind::RecordDamaged);
        EXPECT_EQ(read(record_), text) << "a damaged record is left for a person to look at";
    }
}

// A directory in the record's place makes reading fail with Io, not as damage and not as an absent
// record. Writing into a directory that does not exist fails as well.
TEST_F(ReleaseRecord, ARecordThatCannotBeReadIsAnError) {
    fs::create_directory(record_);
    auto read_back = read_release_record(record_);
    ASSERT_FALSE(read_back);
    EXPECT_EQ(read_back.error().kind, SigningError::Kind::Io);
    EXPECT_FALSE(accept_release(record_, 5));
    EXPECT_FALSE(write_release_record(dir_ / "missing" / "record", 5));
}

} // namespace
} // namespace qel::signing
