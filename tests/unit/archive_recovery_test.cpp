// What an archive pair looks like after failures: a failed save or compaction leaves the pair as
// it was, on disk and in the store.

#include "archive_test_helpers.hpp"
#include "qel/archive/archive_store.hpp"
#include "qel/archive/pair_replacement.hpp"
#include "support/test_paths.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <qel/filesys/unique_name.hpp>
#include <string>
#include <vector>

namespace qel::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::file_bytes;
using test::text;
using test::write_file;

class ArchiveRecovery : public test::PairTest {
protected:
    // A saved pair with unreferenced bytes in it, as patching leaves one before compaction.
    void make_pair() {
        auto store = open_store();
        ASSERT_TRUE(store.add_member("a", text("first a")));
        ASSERT_TRUE(store.add_member("b", text("first b")));
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(store.add_member("a", text("second a")));
        ASSERT_TRUE(store.save());
    }

    void expect_old_content() {
        const auto store = open_store();
        EXPECT_EQ(store.names(), (std::vector<std::string>{"b", "a"}));
        EXPECT_EQ(store.read_member("a").value(), text("second a"));
        EXPECT_EQ(store.read_member("b").value(), text("first b"));
    }

    // Puts a non-empty directory where `file` was, and back.
    static void block(const fs::path& file) {
        fs::remove(file);
        fs::create_directories(file / "in the way");
    }
    static void unblock(const fs::path& file, const Bytes& content) {
        fs::remove_all(file);
        write_file(file, content);
    }
};

TEST_F(ArchiveRecovery, AFailedSaveLeavesTheDataFileAsItWas) {
    make_pair();
    const Bytes hed = file_bytes(paths.hed);
    const Bytes dat = file_bytes(paths.dat);
    auto store = open_store();
    // Every RETRY of a failing patch run adds and saves again: nothing may pile up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(store.add_member("c", Bytes(5000, 'c')));
        ASSERT_TRUE(store.add_member("a", text("third a")));
        block(paths.hed);
        EXPECT_EQ(store.save().error(), ArchiveError::HEDWriteError);
        unblock(paths.hed, hed);
        EXPECT_EQ(file_bytes(paths.dat), dat);
    }
    // The store forgot what it could not save, so it still describes the pair on disk.
    EXPECT_EQ(store.names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(store.read_member("a").value(), text("second a"));
    expect_old_content();
}

TEST_F(ArchiveRecovery, ASaveRefusedForItsNamesLeavesTheDataFileAsItWas) {
    // A names block with a non-ASCII name can be read but not written again.
    const Bytes names = test::hex("01 00 00 00 E9 00 00");
    const Bytes member = text("accented");
    Bytes dat = names;
    dat.insert(dat.end(), member.begin(), member.end());
    write_file(paths.dat, dat);
    write_file(paths.hed,
               write_header_records(std::vector<EntryRecord>{
                                        {.offset = 0, .packed_length = 7, .unpacked_length = 7},
                                        {.offset = 7, .packed_length = 8, .unpacked_length = 8}})
                   .value());
    auto store = open_store();
    ASSERT_TRUE(store.add_member("plain", Bytes(3000, 'p')));
    EXPECT_EQ(store.save().error(), ArchiveError::NamesFormatError);
    EXPECT_EQ(file_bytes(paths.dat), dat);
}

TEST_F(ArchiveRecovery, ACompactionWhoseHeaderCannotBeReplacedKeepsTheOldPair) {
    struct Case {
        const char* way;
        std::function<std::optional<std::ifstream>(const fs::path& hed)> hold;
    };
    std::vector<Case> cases{
        {"a non-empty directory in the header's place",
         [](const fs::path& hed) {
             block(hed);
             return std::nullopt;
         }},
    };
#ifdef _WIN32
    // What the game or a virus scanner does a moment after the header was written: the C
    // runtime's files are shared for reading and writing, not for renaming.
    cases.push_back({"the header held open by another program",
                     [](const fs::path& hed) { return std::optional<std::ifstream>(hed); }});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        fs::remove(paths.hed);
        fs::remove(paths.dat);
        make_pair();
        const Bytes hed = file_bytes(paths.hed);
        const Bytes dat = file_bytes(paths.dat);
        auto store = open_store();
        {
            auto holder = c.hold(paths.hed);
            EXPECT_EQ(store.compact().error(), ArchiveError::HEDWriteError);
        }
        EXPECT_EQ(file_bytes(paths.dat), dat);
        if (fs::is_directory(paths.hed))
            unblock(paths.hed, hed);
        EXPECT_EQ(file_bytes(paths.hed), hed);
        EXPECT_EQ(store.read_member("a").value(), text("second a"));
        expect_old_content();
        EXPECT_EQ(directory_entries(), (std::vector<fs::path>{"data.dat", "data.hed"}));
    }
}

TEST_F(ArchiveRecovery, AnInterruptedReplacementIsFinishedOrUndoneByTheNextOpen) {
    // A process that ends between any two steps: the next open sees the old pair whole until
    // the new header is in place, and the new pair whole from then on. Also when a finished
    // replacement failed to remove the old data it set aside, when the marker was written before
    // it recorded the data files' sizes, and when the pair is opened in another letter case
    // where that names the same files.
    enum class Stop { AfterMarker, AfterDataAside, AfterDataIn, AfterHeaderIn };
    enum class Variation { Plain, StaleDataAside, VersionOneMarker, OtherLetterCase };
    std::vector<Variation> variations{Variation::Plain, Variation::StaleDataAside,
                                      Variation::VersionOneMarker};
#ifdef _WIN32
    variations.push_back(Variation::OtherLetterCase);
#endif
    const auto original_paths = paths;
    for (const auto variation : variations) {
        for (const auto stop :
             {Stop::AfterMarker, Stop::AfterDataAside, Stop::AfterDataIn, Stop::AfterHeaderIn}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(variation)) + "/" +
                         std::to_string(static_cast<int>(stop)));
            paths = original_paths;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                fs::remove(entry.path());
            make_pair();
            const ArchivePaths replacement{dir / filesys::unique_name(),
                                           dir / filesys::unique_name()};
            {
                auto fresh = ArchiveStore::open(replacement).value();
                ASSERT_TRUE(fresh.add_member("a", text("new a")));
                ASSERT_TRUE(fresh.save());
            }
            auto replacing =
                PairReplacement::begin(paths, replacement, file_bytes(replacement.hed));
            ASSERT_TRUE(replacing);
            fs::path marker;
            for (const auto& entry : fs::directory_iterator(dir.path()))
                if (entry.path().extension() == ".compact")
                    marker = entry.path();
            ASSERT_FALSE(marker.empty());
            if (variation == Variation::StaleDataAside)
                write_file(fs::path(marker).replace_extension(".old"), text("stale data"));
            if (stop >= Stop::AfterDataAside) {
                ASSERT_TRUE(replacing->move_old_data_aside());
            }
            if (stop >= Stop::AfterDataIn) {
                ASSERT_TRUE(replacing->move_new_data_in());
            }
            if (stop >= Stop::AfterHeaderIn) {
                ASSERT_TRUE(replacing->move_new_header_in());
            }
            if (variation == Variation::VersionOneMarker) {
                // The first format: no sizes.
                std::string content;
                for (const auto byte : file_bytes(marker))
                    content.push_back(static_cast<char>(byte));
                content.replace(0, content.find('\n'), "qel-pair-replacement 1");
                for (const std::string field : {"old-data-size ", "new-data-size "}) {
                    const auto at = content.find("\n" + field) + 1;
                    content.erase(at, content.find('\n', at) + 1 - at);
                }
                write_file(marker, text(content));
            }
            if (variation == Variation::OtherLetterCase)
                paths = archive_paths_appending_extensions(dir / "DATA");

            if (stop == Stop::AfterHeaderIn) {
                const auto store = open_store();
                EXPECT_EQ(store.names(), std::vector<std::string>{"a"});
                EXPECT_EQ(store.read_member("a").value(), text("new a"));
            } else {
                expect_old_content();
            }
            auto entries = directory_entries();
            for (auto& entry : entries) {
                auto name = entry.string();
                if (variation == Variation::OtherLetterCase)
                    std::ranges::transform(name, name.begin(), [](unsigned char c) {
                        return static_cast<char>(std::tolower(c));
                    });
                entry = name;
            }
            EXPECT_EQ(entries, (std::vector<fs::path>{"data.dat", "data.hed"}));
        }
    }
    paths = original_paths;
}

TEST_F(ArchiveRecovery, ADamagedMarkerPutsTheOldDataBack) {
    make_pair();
    const ArchivePaths replacement{dir / filesys::unique_name(), dir / filesys::unique_name()};
    write_file(replacement.hed, {});
    write_file(replacement.dat, {});
    auto replacing = PairReplacement::begin(paths, replacement, Bytes(12, 1));
    ASSERT_TRUE(replacing);
    ASSERT_TRUE(replacing->move_old_data_aside());
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().extension() == ".compact")
            write_file(entry.path(), text("damaged"));
    expect_old_content();
    // The temporaries it could not name are left to the clean-up of leftovers.
    EXPECT_EQ(directory_entries().size(), 4u);
}

TEST_F(ArchiveRecovery, ALongArchiveNameCanBeSavedAndCompacted) {
    // The header is written through a temporary file beside it: its name must fit too.
    paths = archive_paths_appending_extensions(dir / std::string(236, 'n'));
    auto store = open_store();
    ASSERT_TRUE(store.add_member("a", text("content")));
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(store.compact());
    EXPECT_EQ(open_store().read_member("a").value(), text("content"));
}

} // namespace
} // namespace qel::archive
