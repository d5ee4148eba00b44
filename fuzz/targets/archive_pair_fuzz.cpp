// An archive pair from outside: the input is the header file followed by the data file (its
// first two bytes say where the header ends). Opening it and reading every member gives values
// or archive errors, and memory stays within what the files hold (run with -malloc_limit_mb).
// A member's declared unpacked length is honoured by the format (short streams are filled with
// zeros), so members declaring more than a few MiB are not read: their buffer is by design.

#include "scratch_dir.hpp"

#include <algorithm>
#include <cstdint>
#include <qel/archive/archive_store.hpp>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t header_size = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % (size - 1);
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    const auto dir = qel::fuzz::fresh_scratch_dir();
    const qel::archive::ArchivePaths paths{dir / "pair.hed", dir / "pair.dat"};
    qel::fuzz::write_file(paths.hed, rest.first(header_size));
    qel::fuzz::write_file(paths.dat, rest.subspan(header_size));

    auto store = qel::archive::ArchiveStore::open(paths);
    if (!store)
        return 0;
    constexpr std::uint32_t largest_member_read = 8 * 1024 * 1024;
    const auto& names = store->names();
    const auto& records = store->records(); // the names block's record first
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name is read from its first record; later ones of the same name are not reached.
        const bool first =
            std::find(names.begin(), names.begin() + i, names[i]) == names.begin() + i;
        if (first &&
            (i + 1 >= records.size() || records[i + 1].unpacked_length <= largest_member_read))
            (void)store->read_member(names[i]);
    }
    return 0;
}
