// The entry codec: unpacking any stream to any length ends with exactly that many bytes, the
// bytes the plain model of the rules gives; packing any content gives the model's stream, and
// unpacks to the same content.

#include "entry_codec_reference.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstdint>
#include <qel/archive/entry_codec.hpp>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    // The first three bytes: a length for the unpack direction, below 256 KiB.
    const std::uint32_t length = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                 static_cast<std::uint32_t>(data[2] & 0x3) << 16;
    const std::span<const std::uint8_t> rest(data + 3, size - 3);

    const std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
    using qel::archive::test::ReferenceCodec;

    auto unpacked = qel::archive::EntryCodec::unpack(rest, length);
    if (unpacked) {
        QEL_FUZZ_CHECK(unpacked->size() == length);
        QEL_FUZZ_CHECK(*unpacked == ReferenceCodec::unpack(bytes, length));
    } else {
        QEL_FUZZ_CHECK(rest.empty());
    }

    const auto packed = qel::archive::EntryCodec::pack(rest);
    QEL_FUZZ_CHECK(packed.size() <= (rest.size() * 9 + 7) / 8);
    QEL_FUZZ_CHECK(packed == ReferenceCodec::pack(bytes));
    if (rest.empty())
        return 0;
    auto round_trip =
        qel::archive::EntryCodec::unpack(packed, static_cast<std::uint32_t>(rest.size()));
    QEL_FUZZ_CHECK(round_trip.has_value());
    QEL_FUZZ_CHECK(std::ranges::equal(*round_trip, rest));
    return 0;
}
