#include "signing/content_check.hpp"
#include "signing/release_record.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace qel::signing {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ReleaseRecord : public ::testing::Test {
protected:
    test::TempDir dir_{"qel-release-record"};
    fs::path record_ = release_record_path(dir_.path());
};

TEST_F(ReleaseRecord, RemembersTheHighestReleaseAccepted) {
    EXPECT_EQ(record_.filename(), "qel-launcher.release");
    EXPECT_EQ(read_release_record(record_).value(), std::nullopt);

    ASSERT_TRUE(accept_release(record_, 100));
    EXPECT_EQ(read_release_record(record_).value(), 100u);
    EXPECT_TRUE(accept_release(record_, 100)) << "the same release again";
    ASSERT_TRUE(accept_release(record_, 250));
    EXPECT_EQ(read_release_record(record_).value(), 250u);

    const auto before = read(record_);
    EXPECT_TRUE(check_release(record_, 250));
    EXPECT_TRUE(check_release(record_, 9000));
    EXPECT_EQ(read_release_record(record_).value(), 250u) << "a check writes nothing";
    EXPECT_EQ(check_release(record_, 249).error().kind, SigningError::Kind::OlderRelease);
    auto older = accept_release(record_, 249);
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind, SigningError::Kind::OlderRelease);
    EXPECT_EQ(older.error().display_text(),
              "Release 249 is older than release 250 accepted before");
    EXPECT_EQ(read(record_), before);

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

TEST_F(ReleaseRecord, ADamagedRecordNeverLowersTheBar) {
    ASSERT_TRUE(write_release_record(record_, 250));
    const auto good = read(record_);
    EXPECT_EQ(good.substr(0, good.find("sha256")), "qel-accepted-release 1\nrelease 250\n");

    auto with = [&](std::string_view from, std::string_view to) {
        auto text = good;
        return text.replace(text.find(from), from.size(), to);
    };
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
