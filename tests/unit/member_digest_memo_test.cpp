#include "files/file_digest.hpp"
#include "steps/member_digest.hpp"
#include "steps/member_digest_memo.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <qel/archive/archive_store.hpp>
#include <qel/filesys/whole_file.hpp>

namespace qel {
namespace {

namespace fs = std::filesystem;

// A pair with two packed members, and the memo directory beside it.
class MemberDigestMemoTest : public ::testing::Test {
protected:
    test::TempDir dir{"qel memo"};
    archive::ArchivePaths pair{dir / "gfx.hed", dir / "gfx.dat"};
    fs::path cache = dir / "cache";
    const std::string one = std::string(5000, 'a') + "one";
    const std::string two = "two";

    void SetUp() override {
        auto store = archive::ArchiveStore::open(pair).value();
        ASSERT_TRUE(store.add_member("one", test::bytes_of(one)));
        ASSERT_TRUE(store.add_member("two", test::bytes_of(two)));
        ASSERT_TRUE(store.save());
    }
    archive::EntryRecord record(const std::string& name) const {
        return archive::ArchiveStore::open(pair).value().find_member(name).value();
    }
    // A digest the memo holds for `name` that unpacking could never give: if it comes back,
    // the member was not unpacked.
    void plant(const std::string& name, const std::string& digest) const {
        const auto r = record(name);
        const auto key =
            MemberDigestMemo::key_of(r, archive::read_stored_bytes(pair.dat, r).value());
        MemberDigestMemo memo(cache, pair.hed);
        memo.remember(key.value(), digest);
        memo.save();
    }
    std::string digest_with_memo(const std::string& name) const {
        MemberDigestMemo memo(cache, pair.hed);
        return member_digest(pair.dat, record(name), &memo).value();
    }
};

const std::string planted = "0123456789abcdef0123456789abcdef";

// A memo file's checksum made right again after a change, so that only its content can refuse it.
void reseal(std::vector<std::uint8_t>& bytes) {
    bytes.resize(bytes.size() - 64);
    std::array<std::uint8_t, 64> checksum{};
    unsigned int length = 0;
    ASSERT_EQ(
        EVP_Digest(bytes.data(), bytes.size(), checksum.data(), &length, EVP_blake2b512(), nullptr),
        1);
    bytes.insert(bytes.end(), checksum.begin(), checksum.end());
}

TEST_F(MemberDigestMemoTest, ResultsAreTheSameWithAndWithoutTheMemo) {
    for (const auto& [name, content] : {std::pair{"one", one}, std::pair{"two", two}}) {
        const auto expected = digest_of_bytes(test::bytes_of(content)).value();
        EXPECT_EQ(member_digest(pair.dat, record(name), nullptr), expected);
        // Empty memo, then the one the first run saved: the same digest each time.
        MemberDigestMemos memos(cache);
        EXPECT_EQ(member_digest(pair.dat, record(name), memos.of(pair)), expected);
        memos.save_all();
        EXPECT_EQ(digest_with_memo(name), expected);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator{}), 1);
}

TEST_F(MemberDigestMemoTest, AKnownMemberIsNotUnpackedAndAChangedOneIs) {
    plant("one", planted);
    EXPECT_EQ(digest_with_memo("one"), planted);

    // One bit of the stored bytes flipped: a new key, so the member is unpacked again.
    const auto r = record("one");
    auto dat = filesys::read_whole_file(pair.dat).value();
    dat.at(r.offset + r.packed_length / 2) ^= 0x10;
    ASSERT_TRUE(filesys::write_whole_file(pair.dat, dat));
    const auto unpacked =
        archive::content_of_stored(r, archive::read_stored_bytes(pair.dat, r).value());
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(digest_with_memo("one"), digest_of_bytes(*unpacked).value());
    EXPECT_NE(digest_with_memo("one"), digest_of_bytes(test::bytes_of(one)).value());

    // Rewritten with other content: found changed.
    {
        auto store = archive::ArchiveStore::open(pair).value();
        ASSERT_TRUE(store.add_member("one", test::bytes_of("rewritten")));
        ASSERT_TRUE(store.save());
    }
    EXPECT_EQ(digest_with_memo("one"), digest_of_bytes(test::bytes_of("rewritten")).value());
}

TEST_F(MemberDigestMemoTest, ADamagedMemoIsIgnored) {
    const auto real = digest_of_bytes(test::bytes_of(one)).value();
    const auto file = MemberDigestMemo::file_of(cache, pair.hed);
    const struct {
        const char* damage;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    } cases[] = {
        {"one bit of an entry", [](auto& bytes) { bytes.at(bytes.size() - 70) ^= 1; }},
        {"another version",
         [](auto& bytes) {
             bytes.at(18) = 2;
             reseal(bytes);
         }},
        {"cut short", [](auto& bytes) { bytes.resize(bytes.size() - 1); }},
        {"empty", [](auto& bytes) { bytes.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        plant("one", planted);
        ASSERT_EQ(digest_with_memo("one"), planted);
        auto bytes = filesys::read_whole_file(file).value();
        c.apply(bytes);
        ASSERT_TRUE(filesys::write_whole_file(file, bytes));
        EXPECT_EQ(digest_with_memo("one"), real);
        fs::remove(file);
    }
    // A memo of another pair, even under this pair's file name, is not this pair's.
    plant("one", planted);
    fs::rename(file, dir / "moved");
    const archive::ArchivePaths other{dir / "other.hed", dir / "other.dat"};
    fs::copy_file(pair.hed, other.hed);
    fs::copy_file(pair.dat, other.dat);
    fs::rename(dir / "moved", MemberDigestMemo::file_of(cache, other.hed));
    MemberDigestMemo memo(cache, other.hed);
    EXPECT_EQ(member_digest(other.dat, record("one"), &memo), real);
}

TEST_F(MemberDigestMemoTest, ACacheThatCannotBeWrittenOnlyCostsSpeed) {
    // A file where the cache directory should be: nothing can be created below it.
    std::ofstream(cache) << "in the way";
    MemberDigestMemos memos(cache / "member-digests");
    EXPECT_EQ(member_digest(pair.dat, record("one"), memos.of(pair)),
              digest_of_bytes(test::bytes_of(one)).value());
    memos.save_all();
    EXPECT_TRUE(fs::is_regular_file(cache));
}

} // namespace
} // namespace qel
