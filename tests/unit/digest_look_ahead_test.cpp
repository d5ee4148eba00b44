#include "files/file_digest.hpp"
#include "steps/digest_look_ahead.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <qel/archive/archive_store.hpp>
#include <qel/filesys/whole_file.hpp>
#include <thread>

namespace qel {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string md5(const std::string& content) {
    return digest_of_bytes(test::bytes_of(content)).value();
}

// Long enough for the pool to have run ahead of a walk that has just started.
void let_the_pool_run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class DigestLookAheadTest : public ::testing::Test {
protected:
    test::TempDir dir{"qel look-ahead"};
    archive::ArchivePaths pair{dir / "gfx.hed", dir / "gfx.dat"};
    MemberDigestMemos memos{std::nullopt};

    archive::ArchiveStore
    store_with(const std::vector<std::pair<std::string, std::string>>& members) {
        auto store = archive::ArchiveStore::open(pair).value();
        for (const auto& [name, content] : members)
            EXPECT_TRUE(store.add_member(name, test::bytes_of(content)));
        EXPECT_TRUE(store.save());
        return store;
    }
};

// Every budget and pool size gives the digests in list order, failures included, whether the
// pool got there first or the walk did.
TEST_F(DigestLookAheadTest, GivesEachJobsDigestInListOrder) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 40; ++i)
        members.emplace_back("m" + std::to_string(i),
                             std::string(100 * i, 'x') + std::to_string(i));
    const auto store = store_with(members);
    for (int i = 0; i < 40; ++i)
        write(dir / ("f" + std::to_string(i)), "file " + std::to_string(i));

    const LookAheadLimits limits[] = {
        {.threads = 1, .bytes_in_flight = 1, .jobs_ahead = 1},
        {.threads = 4, .bytes_in_flight = 1, .jobs_ahead = 256},
        {.threads = 3, .bytes_in_flight = 1 << 20, .jobs_ahead = 5},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.threads);
        std::vector<DigestJob> jobs;
        for (int i = 0; i < 40; ++i) {
            jobs.push_back(LooseFileJob{dir / ("f" + std::to_string(i))});
            jobs.push_back(MemberJob{pair, members[i].first});
        }
        jobs.push_back(LooseFileJob{dir / "missing"});
        jobs.push_back(MemberJob{pair, "missing"});
        DigestLookAhead look_ahead(std::move(jobs), memos, limit);
        let_the_pool_run();
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(look_ahead.digest_of_file(dir / ("f" + std::to_string(i))),
                      md5("file " + std::to_string(i)));
            EXPECT_EQ(look_ahead.digest_of_member(pair, members[i].first,
                                                  store.find_member(members[i].first)),
                      md5(members[i].second));
        }
        EXPECT_EQ(look_ahead.digest_of_file(dir / "missing").error(),
                  file_digest(dir / "missing").error());
        EXPECT_EQ(look_ahead.digest_of_member(pair, "missing", store.find_member("missing")),
                  MemberDigestResult(std::unexpected(archive::ArchiveError::FileNotPresentError)));
    }
}

// The same file listed twice, written by the walk in between: the second digest is of the new
// content, although the pool hashed the old one ahead.
TEST_F(DigestLookAheadTest, AFileWrittenSinceIsHashedAgain) {
    write(dir / "x", "old");
    DigestLookAhead look_ahead({LooseFileJob{dir / "x"}, LooseFileJob{dir / "x"}}, memos);
    let_the_pool_run();
    EXPECT_EQ(look_ahead.digest_of_file(dir / "x"), md5("old"));
    write(dir / "x", "new");
    look_ahead.wrote();
    EXPECT_EQ(look_ahead.digest_of_file(dir / "x"), md5("new"));
}

// The walk replaces a file the pool is hashing ahead (the same file listed twice): Windows
// refuses to replace a file that is open, so the pool lets go of it first, and the walk then
// gets the new content's digest.
TEST_F(DigestLookAheadTest, AFileThePoolIsHashingCanBeReplaced) {
    write(dir / "a", "a");
    write(dir / "big", std::string(std::size_t{64} << 20, 'b'));
    DigestLookAhead look_ahead({LooseFileJob{dir / "a"}, LooseFileJob{dir / "big"}}, memos,
                               {.threads = 1});
    EXPECT_EQ(look_ahead.digest_of_file(dir / "a"), md5("a"));
    // Most likely in the middle of the big file by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    look_ahead.before_writing();
    EXPECT_TRUE(filesys::write_file_atomically(dir / "big", test::bytes_of("new")));
    look_ahead.wrote();
    EXPECT_EQ(look_ahead.digest_of_file(dir / "big"), md5("new"));
}

// A member added again (not yet saved, so the header file still has the old record) is hashed
// from the record the walk's store has.
TEST_F(DigestLookAheadTest, AMemberAddedSinceIsHashedFromItsNewRecord) {
    auto store = store_with({{"m", "old"}});
    DigestLookAhead look_ahead({MemberJob{pair, "m"}, MemberJob{pair, "m"}}, memos);
    let_the_pool_run();
    EXPECT_EQ(look_ahead.digest_of_member(pair, "m", store.find_member("m")), md5("old"));
    ASSERT_TRUE(store.add_member("m", test::bytes_of("new")));
    EXPECT_EQ(look_ahead.digest_of_member(pair, "m", store.find_member("m")), md5("new"));
}

// A walk that ends at its first failure drops the look-ahead while the pool is busy and waits
// for budget: every thread stops and nothing it uses is gone before it does.
TEST_F(DigestLookAheadTest, EndsCleanlyInTheMiddleOfTheList) {
    std::vector<DigestJob> jobs;
    for (int i = 0; i < 200; ++i) {
        write(dir / ("f" + std::to_string(i)), std::string(70000, 'f'));
        jobs.push_back(LooseFileJob{dir / ("f" + std::to_string(i))});
    }
    for (const int taken : {0, 1, 50}) {
        DigestLookAhead look_ahead(jobs, memos, {.threads = 4, .bytes_in_flight = 1});
        for (int i = 0; i < taken; ++i)
            EXPECT_TRUE(look_ahead.digest_of_file(dir / ("f" + std::to_string(i))));
    }
}

// Ending the look-ahead while its threads wait, for work or for budget, must end them every
// time: a stop that reached a waiting thread at the wrong moment once left the walk joining it
// for good (seen under Windows), so the end is repeated until such a moment is all but certain.
TEST_F(DigestLookAheadTest, EndsWhileItsThreadsWaitEveryTime) {
    write(dir / "a", "a");
    write(dir / "b", std::string(70000, 'b'));
    const std::vector<DigestJob> jobs{LooseFileJob{dir / "a"}, LooseFileJob{dir / "b"},
                                      LooseFileJob{dir / "a"}};
    for (int round = 0; round < 300; ++round) {
        // Waiting for the walk to move on, then (one byte of budget) for each other.
        const LookAheadLimits limits = round % 2 == 0
                                           ? LookAheadLimits{.threads = 4, .jobs_ahead = 1}
                                           : LookAheadLimits{.threads = 4, .bytes_in_flight = 1};
        DigestLookAhead look_ahead(jobs, memos, limits);
        if (round % 3 == 0) {
            EXPECT_EQ(look_ahead.digest_of_file(dir / "a"), md5("a"));
        }
    }
}

} // namespace
} // namespace qel
