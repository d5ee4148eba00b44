#include "archive_test_helpers.hpp"
#include "entry_codec_reference.hpp"
#include "qel/archive/entry_codec.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qel::archive {
namespace {

using test::Bytes;
using test::hex;
using test::ReferenceCodec;
using test::text;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes tokens by hand: a literal is flag 0 and 8 bits, a code is flag 1 and `width` bits.
class StreamBuilder {
public:
    StreamBuilder& literal(std::uint8_t byte) {
        bits_.push_back(false);
        put(byte, 8);
        return *this;
    }
    StreamBuilder& literals(const Bytes& bytes) {
        for (const auto byte : bytes)
            literal(byte);
        return *this;
    }
    StreamBuilder& code(int entry, int width) {
        bits_.push_back(true);
        put(entry - 256, width);
        return *this;
    }
    Bytes bytes() const { return ReferenceCodec::to_bytes(bits_); }

private:
    void put(int value, int width) {
        for (int bit = width - 1; bit >= 0; --bit)
            bits_.push_back(((value >> bit) & 1) != 0);
    }
    std::vector<bool> bits_;
};

// Byte sequences whose adjacent pairs are all different, so packing them gives one literal token
// per byte and one new two-byte entry per token after the first.
class PairWalk {
public:
    explicit PairWalk(std::uint8_t start) : last_(start) { bytes_.push_back(start); }
    bool used(std::uint8_t a, std::uint8_t b) const { return used_[a][b]; }
    void mark(std::uint8_t a, std::uint8_t b) {
        if (!used_[a][b])
            --unused_after_[a];
        used_[a][b] = true;
    }
    // Continues with an unused pair, towards the byte with most unused pairs left so the walk
    // does not run into a dead end (the largest such byte, to stay deterministic).
    void step() {
        int best = -1;
        for (int next = 255; next >= 0; --next) {
            if (!used_[last_][next] && (best < 0 || unused_after_[next] > unused_after_[best]))
                best = next;
        }
        ASSERT_GE(best, 0) << "no unused pair left";
        take(static_cast<std::uint8_t>(best));
    }
    void take(std::uint8_t next) {
        ASSERT_FALSE(used_[last_][next]);
        mark(last_, next);
        bytes_.push_back(next);
        last_ = next;
    }
    // Starts a new run of literals without a pair to the previous byte (a token lies between).
    void restart(std::uint8_t next) {
        bytes_.push_back(next);
        last_ = next;
    }
    // The last byte: one whose pair with the previous byte is unused and that satisfies `ok`.
    template <typename Predicate> void finish_with(Predicate ok) {
        for (int next = 255; next >= 0; --next) {
            const auto byte = static_cast<std::uint8_t>(next);
            if (!used_[last_][byte] && ok(byte)) {
                take(byte);
                return;
            }
        }
        FAIL() << "no suitable last byte";
    }
    const Bytes& bytes() const { return bytes_; }
    std::uint8_t last() const { return last_; }

private:
    std::array<std::array<bool, 256>, 256> used_{};
    std::array<int, 256> unused_after_ = [] {
        std::array<int, 256> counts{};
        counts.fill(256);
        return counts;
    }();
    std::uint8_t last_;
    Bytes bytes_;
};

Bytes unpacked(const Bytes& packed, std::size_t length) {
    auto result = EntryCodec::unpack(packed, static_cast<std::uint32_t>(length));
    EXPECT_TRUE(result.has_value());
    return result.value_or(Bytes{});
}

TEST(EntryCodecVectors, PackGivesTheKnownStreams) {
    const struct {
        const char* name;
        Bytes input;
        Bytes packed;
    } cases[] = {
        {"abababab", text("abababab"), hex("30 98 A9 00")},
        {"a", text("a"), hex("30 80")},
        {"abc", text("abc"), hex("30 98 8C 60")},
        {"ten zero bytes", Bytes(10, 0), hex("00 00 2B 20")},
        {"names block", hex("01 00 00 00 61 2E 74 78 74 00 00"),
         hex("00 80 00 00 03 08 B8 E8 78 3A 48")},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EntryCodec::pack(c.input), c.packed);
        EXPECT_EQ(ReferenceCodec::pack(c.input), c.packed);
        if (!c.input.empty()) {
            EXPECT_EQ(unpacked(c.packed, c.input.size()), c.input);
        }
    }
}

TEST(EntryCodecVectors, UnpackReadsPaddingAsOneMoreLiteralThenZeros) {
    const Bytes stream = hex("30 98 A9 00");
    EXPECT_EQ(unpacked(stream, 8), text("abababab"));
    EXPECT_EQ(unpacked(stream, 9), concat(text("abababab"), {0x0F}));
    EXPECT_EQ(unpacked(stream, 12), concat(text("abababab"), {0x0F, 0, 0, 0}));
    EXPECT_EQ(unpacked(stream, 3), text("aba"));
    EXPECT_EQ(unpacked(hex("30 80"), 0), Bytes{});
    EXPECT_EQ(unpacked(hex("30 80"), 1), text("a"));
}

TEST(EntryCodecVectors, EmptyStreamFailsBeforeReading) {
    EXPECT_EQ(EntryCodec::unpack({}, 0).error(), UnpackFailure::EmptyStream);
    EXPECT_EQ(EntryCodec::unpack({}, 5).error(), UnpackFailure::EmptyStream);
}

TEST(EntryCodecVectors, RunOfOneByteGrowsFibonacciPhrasesCappedAtOneHundredBytes) {
    // Each token in a run is as long as the two before it together (the new entries reach the
    // previous phrase plus the current one) until phrases hit 100 bytes; an entry of length L
    // is code 254 + L, and the width is the bit length of the entries in use.
    StreamBuilder expected;
    expected.literal('x').literal('x');
    const std::pair<int, int> growing[] = {{2, 1},  {3, 2},  {5, 3},  {8, 3}, {13, 4},
                                           {21, 5}, {34, 6}, {55, 6}, {89, 7}};
    std::size_t consumed = 2;
    for (const auto& [length, width] : growing) {
        expected.code(254 + length, width);
        consumed += static_cast<std::size_t>(length);
    }
    while (6000 - consumed >= 100) {
        expected.code(254 + 100, 7);
        consumed += 100;
    }
    expected.code(254 + static_cast<int>(6000 - consumed), 7);

    const Bytes input(6000, 'x');
    const Bytes packed = EntryCodec::pack(input);
    EXPECT_EQ(packed.size(), 66u);
    EXPECT_EQ(packed, expected.bytes());
    EXPECT_EQ(unpacked(packed, input.size()), input);

    ReferenceCodec::Counters counters;
    EXPECT_EQ(ReferenceCodec::pack(input, nullptr, &counters), packed);
    EXPECT_EQ(counters.longest_phrase, 100u);
}

TEST(EntryCodecVectors, CodeWidthIsTheBitLengthOfTheEntriesInUse) {
    const struct {
        int entries;
        int width;
    } cases[] = {{1, 1},   {2, 2},     {3, 2},     {4, 3},     {7, 3},     {8, 4},     {255, 8},
                 {256, 9}, {2047, 11}, {2048, 12}, {4095, 12}, {4096, 13}, {7935, 13}, {7936, 13}};
    for (const auto c : cases) {
        SCOPED_TRACE(c.entries);
        // entries + 1 literal tokens, then the first pair again, which is entry 256.
        PairWalk walk(0);
        for (int i = 0; i + 1 < c.entries; ++i)
            walk.step();
        const std::uint8_t first = walk.bytes()[0];
        walk.finish_with(
            [&](std::uint8_t last) { return !walk.used(last, first) && last != first; });
        const Bytes literals = walk.bytes();
        const Bytes input = concat(literals, {literals[0], literals[1]});

        const Bytes expected = StreamBuilder().literals(literals).code(256, c.width).bytes();
        EXPECT_EQ(EntryCodec::pack(input), expected);
        EXPECT_EQ(unpacked(expected, input.size()), input);
    }
}

TEST(EntryCodecVectors, FullDictionaryReusesTheOldestEntryFirst) {
    // 7938 literals make 7937 pairs: the last one takes code 256 from the first pair.
    PairWalk walk(0);
    for (int i = 0; i < 7936; ++i)
        walk.step();
    const Bytes start = {walk.bytes()[0], walk.bytes()[1]};
    const Bytes newest = {walk.bytes()[7935], walk.bytes()[7936]};
    walk.finish_with([&](std::uint8_t last) {
        return !walk.used(last, start[0]) && !walk.used(last, newest[0]) && last != start[0] &&
               last != newest[0];
    });
    const Bytes literals = walk.bytes();
    const Bytes last_pair = {literals[7936], literals[7937]};

    // The pair that now owns code 256 is found in 13 bits...
    const Bytes reused = concat(literals, last_pair);
    const Bytes expected_reused = StreamBuilder().literals(literals).code(256, 13).bytes();
    EXPECT_EQ(EntryCodec::pack(reused), expected_reused);
    EXPECT_EQ(unpacked(expected_reused, reused.size()), reused);

    // ...while the first pair is gone and packs as two literals.
    const Bytes evicted = concat(literals, start);
    const Bytes expected_evicted = StreamBuilder().literals(evicted).bytes();
    EXPECT_EQ(EntryCodec::pack(evicted), expected_evicted);
    EXPECT_EQ(unpacked(expected_evicted, evicted.size()), evicted);
}

TEST(EntryCodecVectors, UsingAnEntryProtectsItFromReuse) {
    // s0..s9 as literals (entries 256..264), then s0 s1 again as code 256, which makes it newest;
    // its growth adds 265 and 266 beside the newest end and the next literal adds 267 just older
    // than 256. With one entry too many, code 257 (s1 s2) is reused, not 256.
    PairWalk walk(0);
    for (int i = 0; i < 9; ++i)
        walk.step();
    const Bytes head = walk.bytes();
    walk.mark(head[9], head[0]); // the growth after code 256 creates the pair s9 s0
    walk.restart(0x41);
    const std::size_t head_size = head.size();
    // Entries: 9 + 2 + 1 + one per later literal pair; 7937 in all means a single reuse.
    while (walk.bytes().size() - head_size < 7935 - 10)
        walk.step();
    walk.finish_with([&](std::uint8_t last) {
        return !walk.used(last, head[0]) && !walk.used(last, head[1]) && last != head[0] &&
               last != head[1];
    });
    const Bytes tail(walk.bytes().begin() + static_cast<std::ptrdiff_t>(head_size),
                     walk.bytes().end());
    ASSERT_EQ(tail.size(), 7935u - 9);

    const Bytes body = concat(concat(head, {head[0], head[1]}), tail);
    const auto stream_for = [&](const Bytes& ending, bool ending_is_code_256) {
        StreamBuilder builder;
        builder.literals(head).code(256, 4).literals(tail);
        if (ending_is_code_256)
            builder.code(256, 13);
        else
            builder.literals(ending);
        return builder.bytes();
    };

    const Bytes kept = concat(body, {head[0], head[1]});
    EXPECT_EQ(EntryCodec::pack(kept), stream_for({}, true));
    const Bytes evicted = concat(body, {head[1], head[2]});
    EXPECT_EQ(EntryCodec::pack(evicted), stream_for({head[1], head[2]}, false));
    EXPECT_EQ(unpacked(EntryCodec::pack(kept), kept.size()), kept);
    EXPECT_EQ(ReferenceCodec::pack(kept), EntryCodec::pack(kept));
}

TEST(EntryCodecVectors, GrowthStopsWhenTheOldestEntryIsItsParent) {
    // 7937 literals fill the dictionary (no reuse yet; 256 = s0 s1 is the oldest entry). The
    // literal s0 then only walks to the existing pair (sK, s0). Code 257 (s1 s2) is used, and its
    // growth from s0 reaches entry 256, the oldest: nothing may be added or reused. So 256 still
    // reads s0 s1, and its own growth after 257 reuses 258 and 259: 258 becomes s1 s2 s0.
    PairWalk walk(255);
    for (int i = 0; i < 7935; ++i)
        walk.step();
    const std::uint8_t s0 = walk.bytes()[0];
    walk.finish_with([&](std::uint8_t last) { return walk.used(last, s0); });
    const Bytes s = walk.bytes();
    ASSERT_EQ(s.size(), 7937u);

    const Bytes stream =
        StreamBuilder().literals(s).literal(s0).code(257, 13).code(256, 13).code(258, 13).bytes();
    const Bytes expected = concat(s, {s0, s[1], s[2], s[0], s[1], s[1], s[2], s[0]});
    EXPECT_EQ(unpacked(stream, expected.size()), expected);

    ReferenceCodec::Counters counters;
    EXPECT_EQ(ReferenceCodec::unpack(stream, expected.size(), &counters), expected);
    EXPECT_EQ(counters.stopped_at_parent, 1u);
}

} // namespace
} // namespace qel::archive
