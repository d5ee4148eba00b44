/*
 * Checks the byte layout of the two blocks of an archive pair. A header is a run of 12-byte
 * records, each three little-endian 32-bit words (offset, stored length, unpacked length), where
 * the top bit of the stored length marks a packed entry; an all-zero record ends the run. A names
 * block is a 32-bit count followed by that many zero-terminated names, and the writer adds one
 * extra zero after them. Readers ignore whatever follows the terminator or the last counted name.
 * Malformed input gives the format error of its own block.
 */
#include "archive_test_helpers.hpp"
#include "qel/archive/archive_format.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qel::archive {
namespace {

using test::Bytes;
using test::hex;

TEST(ArchiveHeaderRecords, ReadsRecordsUpToTheTerminatorOrTheEnd) {
    // First record: offset 1, stored word 0x80000010, whose top bit sets packed and leaves a
    // length of 16, unpacked 32. The second record has no top bit, so it is stored as is with
    // length 5.
    const Bytes two_records = hex("01 00 00 00 10 00 00 80 20 00 00 00 "
                                  "11 00 00 00 05 00 00 00 00 00 00 00");
    const std::vector<EntryRecord> expected = {
        {.offset = 1, .packed_length = 16, .unpacked_length = 32, .packed = true},
        {.offset = 17, .packed_length = 5, .unpacked_length = 0, .packed = false}};

    EXPECT_EQ(read_header_records(two_records).value(), expected);

    Bytes terminated = two_records;
    // The twelve zero bytes appended here form the terminating record.
    terminated.resize(36, 0);
    EXPECT_EQ(read_header_records(terminated).value(), expected);

    Bytes trailing = terminated;
    // These seventeen bytes lie past the terminator, so they are never parsed.
    for (int i = 0; i < 17; ++i)
        trailing.push_back(0xAB); // not even a whole record
    EXPECT_EQ(read_header_records(trailing).value(), expected);
}

TEST(ArchiveHeaderRecords, EmptyFileIsOneEmptyRecordAndATerminatorFirstIsNone) {
    EXPECT_EQ(read_header_records({}).value(), std::vector<EntryRecord>{EntryRecord{}});
    EXPECT_TRUE(read_header_records(Bytes(12, 0)).value().empty());
    EXPECT_TRUE(read_header_records(Bytes(40, 0)).value().empty());
}

TEST(ArchiveHeaderRecords, PartialRecordIsAFormatError) {
    // Every size here leaves a stray tail after the whole records. The bytes are all 1, so no
    // terminator is met first: 13 is one record plus one byte, and 30 is two records plus six.
    for (const std::size_t size : {1u, 11u, 13u, 30u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(read_header_records(Bytes(size, 1)).error(), ArchiveError::HEDFormatError);
    }
}

TEST(ArchiveHeaderRecords, WritesFlagAndTerminator) {
    const std::vector<EntryRecord> records = {
        {.offset = 0, .packed_length = 5, .unpacked_length = 7, .packed = true},
        {.offset = 5, .packed_length = 3, .unpacked_length = 3, .packed = false}};
    // Packed sets the top bit of the stored length (05 00 00 80), and the writer appends the zero
    // terminator itself.
    EXPECT_EQ(write_header_records(records).value(), hex("00 00 00 00 05 00 00 80 07 00 00 00 "
                                                         "05 00 00 00 03 00 00 00 03 00 00 00 "
                                                         "00 00 00 00 00 00 00 00 00 00 00 00"));

    // A stored length of 0x80000000 would collide with the packed flag bit, so the writer refuses
    // the whole list.
    const std::vector<EntryRecord> too_long = {
        records[0], {.offset = 9, .packed_length = 0x8000'0000u, .unpacked_length = 1}};
    EXPECT_EQ(write_header_records(too_long).error(), ArchiveError::LengthError);
}

TEST(ArchiveNamesBlock, ReadsNamesAndIgnoresWhatFollows) {
    // Count 2, then "a" and "bc", each ending in a zero, then the extra zero.
    EXPECT_EQ(read_names_block(hex("02 00 00 00 61 00 62 63 00 00")).value(),
              (std::vector<std::string>{"a", "bc"}));
    // The bytes after the one counted name are not read.
    EXPECT_EQ(read_names_block(hex("01 00 00 00 61 00 7A 7A")).value(),
              std::vector<std::string>{"a"});
    EXPECT_EQ(read_names_block(hex("02 00 00 00 00 00")).value(),
              (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(read_names_block(hex("00 00 00 00 00")).value().empty());
    // Without the extra zero the block still reads.
    EXPECT_TRUE(read_names_block(hex("00 00 00 00")).value().empty());
}

TEST(ArchiveNamesBlock, MalformedBlocksAreFormatErrors) {
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"shorter than the count", hex("01 00 00")},
        {"empty", {}},
        {"count beyond the names", hex("03 00 00 00 61 00 62 00")},
        {"last name unterminated", hex("01 00 00 00 61 62")},
        {"huge count, tiny block", hex("FF FF FF FF 61 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_names_block(c.block).error(), ArchiveError::NamesFormatError);
    }
}

TEST(ArchiveNamesBlock, HighBytesReadAsLatin1ButCannotBeWritten) {
    // The byte E9 is read as Latin-1 and returned as UTF-8. Writing that name back is refused.
    const auto names = read_names_block(hex("01 00 00 00 63 61 66 E9 00 00")).value();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "caf\xC3\xA9"); // U+00E9 in UTF-8
    EXPECT_EQ(write_names_block(names).error(), ArchiveError::NamesFormatError);
}

TEST(ArchiveNamesBlock, WritesCountNamesAndExtraZero) {
    const std::vector<std::string> names = {"a", "bc"};
    EXPECT_EQ(write_names_block(names).value(), hex("02 00 00 00 61 00 62 63 00 00"));
    EXPECT_EQ(write_names_block({}).value(), hex("00 00 00 00 00"));
    // A zero byte would end the name early and shift every later name.
    const std::vector<std::string> with_zero = {std::string("a\0b", 3)};
    EXPECT_EQ(write_names_block(with_zero).error(), ArchiveError::NamesFormatError);
}

} // namespace
} // namespace qel::archive
