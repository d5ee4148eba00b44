// The kill test's worker and checker for one archive pair (scripts/archive-kill-test):
//   archive_churn churn DIR SEED
//       adds, saves and compacts members of DIR/world.hed / world.dat with changing content,
//       for ever: the script kills it at a random moment.
//   archive_churn check DIR
//       what the next patch run does: opens the pair (which must work), reads every member it
//       has (each must read back), then brings the pair to the list (members m0 to m9 with
//       their final content) as the archive member check would, and reads it back. Status 0
//       when all of that holds, 1 with a line on standard error when not.
// Any other use ends with status 2.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <qel/archive/archive_store.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::archive::ArchiveError;
using qel::archive::ArchiveStore;
using Bytes = std::vector<std::uint8_t>;

constexpr int member_count = 10;

std::string member_name(int index) {
    return "m" + std::to_string(index);
}

// Some kilobytes of text-like bytes, different for every name and version.
Bytes content(const std::string& name, std::uint64_t version) {
    std::seed_seq seed(name.begin(), name.end());
    std::mt19937_64 random(seed);
    random.discard(version % 1000);
    const auto size = 2000 + (random() ^ version) % 60000;
    Bytes bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const auto word = random();
        const auto repeat = 1 + word % 4;
        for (std::uint64_t r = 0; r < repeat && bytes.size() < size; ++r)
            for (int i = 0; i < 6 && bytes.size() < size; ++i)
                bytes.push_back(static_cast<std::uint8_t>('a' + (word >> (8 * i)) % 26));
    }
    return bytes;
}

constexpr std::uint64_t final_version = 0;

qel::archive::ArchivePaths pair_in(const fs::path& dir) {
    return qel::archive::archive_paths_appending_extensions(dir / "world");
}

int fail(const std::string& what, ArchiveError error) {
    std::cerr << "archive_churn: " << what << ": " << qel::archive::to_string(error) << '\n';
    return 1;
}

[[noreturn]] void churn(const fs::path& dir, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (;;) {
        auto store = ArchiveStore::open(pair_in(dir));
        if (!store) {
            fail("open", store.error());
            std::exit(1);
        }
        const auto additions = 1 + random() % 3;
        for (std::uint64_t i = 0; i < additions; ++i) {
            const auto name = member_name(static_cast<int>(random() % member_count));
            (void)store->add_member(name, content(name, 1 + random() % 1000));
        }
        if (store->save() && random() % 4 != 0)
            (void)store->compact();
    }
}

bool fetch_again(ArchiveError error) {
    return error == ArchiveError::FileNotPresentError || error == ArchiveError::LengthError ||
           error == ArchiveError::UnpackError;
}

int check(const fs::path& dir) {
    auto store = ArchiveStore::open(pair_in(dir));
    if (!store)
        return fail("open after the kill", store.error());
    for (const auto& name : store->names())
        if (auto read = store->read_member(name); !read)
            return fail("member " + name + " after the kill", read.error());

    bool changed = false;
    for (int index = 0; index < member_count; ++index) {
        const auto name = member_name(index);
        const auto wanted = content(name, final_version);
        auto read = store->read_member(name);
        if (read && *read == wanted)
            continue;
        if (!read && !fetch_again(read.error()))
            return fail("member " + name, read.error());
        if (auto added = store->add_member(name, wanted); !added)
            return fail("adding " + name, added.error());
        changed = true;
    }
    if (changed) {
        if (auto saved = store->save(); !saved)
            return fail("save", saved.error());
        if (auto compacted = store->compact(); !compacted)
            return fail("compact", compacted.error());
    }

    auto again = ArchiveStore::open(pair_in(dir));
    if (!again)
        return fail("open after the check", again.error());
    for (int index = 0; index < member_count; ++index) {
        const auto name = member_name(index);
        auto read = again->read_member(name);
        if (!read)
            return fail("member " + name + " after the check", read.error());
        if (*read != content(name, final_version)) {
            std::cerr << "archive_churn: member " << name << " differs after the check\n";
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "churn" && argc == 4)
        churn(argv[2], std::stoull(argv[3]));
    if (mode == "check" && argc == 3)
        return check(argv[2]);
    std::cerr << "usage: archive_churn churn DIR SEED | check DIR\n";
    return 2;
}
