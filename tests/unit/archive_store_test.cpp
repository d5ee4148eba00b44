/*
 * Exercises ArchiveStore on a header and data file pair: opening, reading members by name, adding,
 * saving, compacting, and how damaged files fail. Record 0 of the header locates the names block
 * in the data file. Records 1 onward locate the members in the order of the names, which is how
 * write_pair lays them out. Adding leaves both files untouched; save then appends the member and a
 * fresh names block to the data file and rewrites the header. Compact rewrites the data file with
 * only packed members. Each test checks the bytes on disk as well as what the store reports.
 */
#include "archive_test_helpers.hpp"
#include "qel/archive/archive_store.hpp"
#include "qel/archive/entry_codec.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::file_bytes;
using test::hex;
using test::text;
using test::write_file;

class ArchiveStoreTest : public test::PairTest {
protected:
    // Writes a pair by hand: each region is appended to the data file, packed or stored as is.
    struct Region {
        Bytes content;
        bool packed = true;
    };
    // The first region must be the names block, since record 0 is read as the names. Each offset
    // is the data size so far, so the regions lie end to end. The unpacked length is always the
    // content's size, whether the region is packed or not.
    void write_pair(const std::vector<Region>& regions) {
        Bytes dat;
        std::vector<EntryRecord> records;
        for (const auto& region : regions) {
            const Bytes stored = region.packed ? EntryCodec::pack(region.content) : region.content;
            records.push_back({.offset = static_cast<std::uint32_t>(dat.size()),
                               .packed_length = static_cast<std::uint32_t>(stored.size()),
                               .unpacked_length = static_cast<std::uint32_t>(region.content.size()),
                               .packed = region.packed});
            dat.insert(dat.end(), stored.begin(), stored.end());
        }
        write_file(paths.dat, dat);
        write_file(paths.hed, write_header_records(records).value());
    }

    static Bytes names(const std::vector<std::string>& list) {
        return write_names_block(list).value();
    }
};

// Opening with no header creates an empty header file but does not create the data file. An empty
// header reads as one default record, the names record, with no names.
TEST_F(ArchiveStoreTest, MissingHeaderIsCreatedEmptyAndTheDataFileIsLeftAlone) {
    const auto store = open_store();
    EXPECT_TRUE(fs::exists(paths.hed));
    EXPECT_EQ(fs::file_size(paths.hed), 0u);
    EXPECT_FALSE(fs::exists(paths.dat));
    EXPECT_EQ(store.records(), std::vector<EntryRecord>{EntryRecord{}});
    EXPECT_TRUE(store.names().empty());

    const auto again = open_store(); // an empty header file opens the same way
    EXPECT_EQ(again.records().size(), 1u);
}

// Twelve zero bytes are a terminator with no record before it, so there is no names record. Open
// fails and leaves the file as it found it.
TEST_F(ArchiveStoreTest, HeaderWithoutRecordsIsAFormatError) {
    write_file(paths.hed, Bytes(12, 0));
    EXPECT_EQ(ArchiveStore::open(paths).error(), ArchiveError::HEDFormatError);
    EXPECT_EQ(file_bytes(paths.hed), Bytes(12, 0));
}

// The header holds two records and then the terminator. Record 0 is at offset 4, packed, 11 bytes
// stored and 11 unpacked: 4 count bytes, "a.txt" and its zero (6), and the extra zero. Record 1 is
// at offset 0, packed, 4 bytes that unpack to the 3 of "abc". So the member comes first and the
// names block after it, 15 bytes in all.
TEST_F(ArchiveStoreTest, WorkedExampleGivesTheExactFilesAndCompactKeepsThem) {
    auto store = open_store();
    ASSERT_TRUE(store.add_member("a.txt", text("abc")));
    ASSERT_TRUE(store.save());

    const Bytes dat = hex("30 98 8C 60 00 80 00 00 03 08 B8 E8 78 3A 48");
    const Bytes hed = hex("04 00 00 00 0B 00 00 80 0B 00 00 00 "
                          "00 00 00 00 04 00 00 80 03 00 00 00 "
                          "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(file_bytes(paths.dat), dat);
    EXPECT_EQ(file_bytes(paths.hed), hed);

    // Compacting a pair that is already compact reproduces it byte for byte and leaves no
    // temporaries.
    ASSERT_TRUE(store.compact());
    EXPECT_EQ(file_bytes(paths.dat), dat);
    EXPECT_EQ(file_bytes(paths.hed), hed);
    EXPECT_EQ(store.read_member("a.txt").value(), text("abc"));
    EXPECT_EQ(directory_entries(), (std::vector<fs::path>{"data.dat", "data.hed"}));
}

TEST_F(ArchiveStoreTest, ReadsMembersByExactName) {
    // The names a, B and raw map to records 1, 2 and 3; raw's record is stored unpacked.
    write_pair({{names({"a", "B", "raw"})},
                {text("first")},
                {text("second")},
                {text("stored as is"), false}});
    const auto store = open_store();
    EXPECT_EQ(store.read_member("a").value(), text("first"));
    EXPECT_EQ(store.read_member("B").value(), text("second"));
    EXPECT_EQ(store.read_member("raw").value(), text("stored as is"));
    // Lookup is case-sensitive: "B" exists but "b" does not.
    EXPECT_EQ(store.read_member("b").error(), ArchiveError::FileNotPresentError);
    EXPECT_EQ(store.read_member("c").error(), ArchiveError::FileNotPresentError);
}

TEST_F(ArchiveStoreTest, NameWithoutRecordIsAFormatErrorOnlyForThatName) {
    // Two names but only one member record: "a" still reads, and only the name left without a
    // record fails.
    write_pair({{names({"a", "b"})}, {text("first")}});
    const auto store = open_store();
    EXPECT_EQ(store.read_member("a").value(), text("first"));
    EXPECT_EQ(store.read_member("b").error(), ArchiveError::HEDFormatError);
}

TEST_F(ArchiveStoreTest, AddingReplacesEveryMemberOfThatName) {
    // Both "x" entries are removed and the new one is appended. The names become y, x, and the
    // records are the names record plus two members.
    write_pair({{names({"x", "y", "x"})}, {text("1")}, {text("2")}, {text("3")}});
    auto store = open_store();
    ASSERT_TRUE(store.add_member("x", text("new")));
    EXPECT_EQ(store.names(), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(store.records().size(), 3u);
    EXPECT_EQ(store.read_member("x").value(), text("new"));
    EXPECT_EQ(store.read_member("y").value(), text("2"));
}

TEST_F(ArchiveStoreTest, MismatchedCountsRefuseToAddAndSaySo) {
    // Three records (the names record plus two members) against one name. The store prints both
    // counts and refuses to add.
    write_pair({{names({"a"})}, {text("1")}, {text("2")}});
    auto store = open_store();
    testing::internal::CaptureStderr();
    const auto added = store.add_member("new", text("x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid file state 3 1\n");
    EXPECT_EQ(added.error(), ArchiveError::FileStateError);
}

TEST_F(ArchiveStoreTest, SaveAppendsMemberAndNamesBlockAndRewritesTheHeader) {
    write_pair({{names({"a"})}, {text("first")}});
    const auto old_dat_size = fs::file_size(paths.dat);
    auto store = open_store();
    const Bytes content = text("some new member content");
    ASSERT_TRUE(store.add_member("b", content));
    // 36 bytes is still the two records plus terminator that write_pair wrote, so adding has not
    // touched the header.
    EXPECT_EQ(fs::file_size(paths.hed), 36u); // not before save
    ASSERT_TRUE(store.save());

    const auto reopened = open_store();
    // Save put the new member at the old end of the data file and the packed names block after it,
    // and pointed record 0 at that block. The old names block stays behind as unreferenced bytes,
    // which the file size below counts.
    ASSERT_EQ(reopened.records().size(), 3u);
    const auto member_size = EntryCodec::pack(content).size();
    const auto names_size = EntryCodec::pack(names({"a", "b"})).size();
    EXPECT_EQ(reopened.records()[2].offset, old_dat_size);
    EXPECT_EQ(reopened.records()[0].offset, old_dat_size + member_size);
    EXPECT_EQ(fs::file_size(paths.dat), old_dat_size + member_size + names_size);
    EXPECT_EQ(reopened.read_member("b").value(), content);
    EXPECT_EQ(directory_entries(), (std::vector<fs::path>{"data.dat", "data.hed"}));
}

TEST_F(ArchiveStoreTest, CompactLeavesOnlyPackedMembersInNameOrderThenTheNames) {
    // After "old" is replaced, the names are keep, raw, old. Compaction writes each member packed
    // in that order and then the packed names block. The raw member therefore ends up packed, and
    // the first content of "old" is dropped.
    write_pair({{names({"keep", "old", "raw"})},
                {text("kept content")},
                {text("old content")},
                {text("raw content"), false}});
    auto store = open_store();
    ASSERT_TRUE(store.add_member("old", text("replaced content")));
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(store.compact());

    Bytes expected;
    for (const Bytes& part : {text("kept content"), text("raw content"), text("replaced content"),
                              names({"keep", "raw", "old"})}) {
        const Bytes packed = EntryCodec::pack(part);
        expected.insert(expected.end(), packed.begin(), packed.end());
    }
    EXPECT_EQ(file_bytes(paths.dat), expected);
    EXPECT_EQ(store.names(), (std::vector<std::string>{"keep", "raw", "old"}));
    EXPECT_TRUE(std::all_of(store.records().begin(), store.records().end(),
                            [](const EntryRecord& record) { return record.packed; }));
    EXPECT_EQ(store.read_member("raw").value(), text("raw content"));

    const Bytes dat = file_bytes(paths.dat);
    const Bytes hed = file_bytes(paths.hed);
    // A second compaction finds nothing to change.
    ASSERT_TRUE(store.compact());
    EXPECT_EQ(file_bytes(paths.dat), dat);
    EXPECT_EQ(file_bytes(paths.hed), hed);
    EXPECT_EQ(directory_entries(), (std::vector<fs::path>{"data.dat", "data.hed"}));
}

TEST_F(ArchiveStoreTest, FailedCompactLeavesThePairAndNoTemporaries) {
    // An empty member packs to an empty stream, which cannot be unpacked again.
    auto store = open_store();
    ASSERT_TRUE(store.add_member("full", text("content")));
    ASSERT_TRUE(store.add_member("empty", {}));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(store.read_member("empty").error(), ArchiveError::UnpackError);

    const Bytes dat = file_bytes(paths.dat);
    const Bytes hed = file_bytes(paths.hed);
    const auto records = store.records();
    // Compact has to unpack every member, and the empty one fails. The files and the in-memory
    // records stay exactly as they were.
    EXPECT_EQ(store.compact().error(), ArchiveError::UnpackError);
    EXPECT_EQ(file_bytes(paths.dat), dat);
    EXPECT_EQ(file_bytes(paths.hed), hed);
    EXPECT_EQ(store.records(), records);
    EXPECT_EQ(directory_entries(), (std::vector<fs::path>{"data.dat", "data.hed"}));
}

TEST_F(ArchiveStoreTest, NonAsciiNameCanBeReadButNotSaved) {
    // A hand-written names block with the single name E9, which the store reports as é in UTF-8.
    write_pair({{hex("01 00 00 00 E9 00 00")}, {text("accented")}});
    auto store = open_store();
    EXPECT_EQ(store.read_member("\xC3\xA9").value(), text("accented"));
    ASSERT_TRUE(store.add_member("plain", text("x")));
    const Bytes hed = file_bytes(paths.hed);
    // The names block cannot be written back, so save fails before the header is rewritten.
    EXPECT_EQ(store.save().error(), ArchiveError::NamesFormatError);
    EXPECT_EQ(file_bytes(paths.hed), hed);
}

TEST_F(ArchiveStoreTest, DamagedPairsGiveTheirErrorKinds) {
    const Bytes good_names = EntryCodec::pack(names({"a"}));
    const auto record = [](std::uint32_t offset, std::uint32_t length, std::uint32_t unpacked,
                           bool packed = true) {
        return EntryRecord{.offset = offset,
                           .packed_length = length,
                           .unpacked_length = unpacked,
                           .packed = packed};
    };
    const auto names_record = record(0, static_cast<std::uint32_t>(good_names.size()), 6);
    // Faults in the names block fail open itself, because the names are read then. Faults in a
    // member show only when member "a" is read. In the third case a 4-byte stream claims 1601
    // bytes, one more than 400 times its stored length.
    const struct {
        const char* name;
        std::vector<EntryRecord> records;
        Bytes dat;
        bool dat_exists;
        ArchiveError open_error; // or the error of reading member a when opening works
        bool fails_on_open;
    } cases[] = {
        {"names block beyond the data",
         {record(100, 5, 5), record(0, 1, 1)},
         good_names,
         true,
         ArchiveError::LengthError,
         true},
        {"huge names block length",
         {record(0, 0x7FFF'FFFF, 5), record(0, 1, 1)},
         good_names,
         true,
         ArchiveError::LengthError,
         true},
        {"names block claiming more than its stream can hold",
         {record(0, 4, 4 * 400 + 1), record(0, 1, 1)},
         hex("13 57 9B DF"),
         true,
         ArchiveError::LengthError,
         true},
        {"missing data file",
         {names_record, record(0, 1, 1)},
         {},
         false,
         ArchiveError::DATReadError,
         true},
        {"names block that cannot be unpacked",
         {record(0, 0, 0), record(0, 1, 1)},
         {},
         true,
         ArchiveError::UnpackError,
         true},
        {"names count beyond the block",
         {record(0, 4, 0, false), record(0, 1, 1)},
         hex("FF FF FF FF"),
         true,
         ArchiveError::NamesFormatError,
         true},
        {"garbage names block",
         {record(0, 4, 9), record(0, 1, 1)},
         hex("13 57 9B DF"),
         true,
         ArchiveError::NamesFormatError,
         true},
        {"member beyond the data",
         {names_record, record(7, 100, 3)},
         good_names,
         true,
         ArchiveError::LengthError,
         false},
        {"member of stored length zero",
         {names_record, record(0, 0, 3)},
         good_names,
         true,
         ArchiveError::UnpackError,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(paths.hed, write_header_records(c.records).value());
        // The data file is removed every round so that the missing-file case really has none.
        fs::remove(paths.dat);
        if (c.dat_exists)
            write_file(paths.dat, c.dat);
        auto store = ArchiveStore::open(paths);
        if (c.fails_on_open) {
            ASSERT_FALSE(store.has_value());
            EXPECT_EQ(store.error(), c.open_error);
        } else {
            ASSERT_TRUE(store.has_value());
            EXPECT_EQ(store->read_member("a").error(), c.open_error);
        }
    }
}

TEST_F(ArchiveStoreTest, RandomlyDamagedFilesNeverCrash) {
    write_pair({{names({"a", "bb", "ccc"})},
                {Bytes(3000, 'a')},
                {text("member bb")},
                {text("member ccc with more text")}});
    const Bytes hed = file_bytes(paths.hed);
    const Bytes dat = file_bytes(paths.dat);
    // The fixed seed makes the damage identical on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 100; ++round) {
        Bytes bad_hed = hed;
        Bytes bad_dat = dat;
        // Even rounds damage the data file, odd rounds the header.
        Bytes& target = round % 2 == 0 ? bad_dat : bad_hed;
        const int flips = 1 + static_cast<int>(random() % 4);
        // A header position is a random word start plus 0 or 1. For example, word 5 gives byte 20
        // or 21, so only the two low bytes of a little-endian word change.
        for (int i = 0; i < flips; ++i) {
            // Header damage stays in the low half of each word: a huge unpacked length is
            // honoured with a zero-filled buffer of that size, which is slow, not wrong.
            const std::size_t at = &target == &bad_hed
                                       ? random() % (target.size() / 4) * 4 + random() % 2
                                       : random() % target.size();
            target[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        }
        // Every seventh round also cuts the damaged file to a random shorter length, which may be
        // zero.
        if (round % 7 == 0)
            target.resize(random() % target.size());
        write_file(paths.hed, bad_hed);
        write_file(paths.dat, bad_dat);
        auto store = ArchiveStore::open(paths);
        // A file too damaged to open is skipped. The test only requires that neither open nor any
        // read of a listed name crashes.
        if (!store)
            continue;
        for (const auto& name : store->names())
            (void)store->read_member(name);
    }
}

} // namespace
} // namespace qel::archive
