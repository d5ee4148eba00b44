// The fast codec against the plain model on many inputs: any difference in dictionary growth,
// recency or reuse shows up as a different stream long before a round trip would fail.

#include "entry_codec_reference.hpp"
#include "qel/archive/entry_codec.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace qel::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ReferenceCodec;

// Draws each byte uniformly from 0 to alphabet - 1: alphabet 1 gives all zero bytes, and 256
// covers every byte value.
Bytes random_bytes(std::mt19937& random, std::size_t size, unsigned alphabet) {
    std::uniform_int_distribution<unsigned> pick(0, alphabet - 1);
    Bytes out(size);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(pick(random));
    return out;
}

// Text made by joining pieces of a fixed vocabulary, so multi-byte phrases recur often. The result
// is cut to exactly `size`, which can leave the last piece partial.
Bytes words(std::mt19937& random, std::size_t size) {
    static const char* const vocabulary[] = {"sword ",    "shield ", "the ", "of ",  "quest ",
                                             "dragon ",   "gold ",   "=",    "\n",   "item_id ",
                                             "[stats]\n", "0.25 ",   "hp ",  "mana "};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string out;
    while (out.size() < size)
        out += vocabulary[pick(random)];
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

// Rows of four little-endian 32-bit fields, 16 bytes per row: a counter, a cycle of 13, a cycle of
// 50 offset by 100, and a constant. Row 2 gives fields 2, 1 (14 % 13), 102 and 0xFFFF0000, which
// become 02 00 00 00 01 00 00 00 66 00 00 00 00 00 FF FF.
Bytes table(std::size_t size) {
    Bytes out;
    for (std::uint32_t row = 0; out.size() < size; ++row) {
        const std::uint32_t fields[] = {row, row * 7 % 13, 100 + row % 50, 0xFFFF0000u};
        for (const auto field : fields) {
            // Shifts 0, 8, 16 and 24 write the low byte first.
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<std::uint8_t>(field >> shift));
        }
    }
    out.resize(size);
    return out;
}

// Runs of 1 to 300 copies of one of four byte values. Adjacent runs can draw the same value and
// merge into one longer run.
Bytes runs(std::mt19937& random, std::size_t size) {
    std::uniform_int_distribution<std::size_t> length(1, 300);
    std::uniform_int_distribution<unsigned> value(0, 3);
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), length(random), static_cast<std::uint8_t>(value(random)));
    out.resize(size);
    return out;
}

// Packs with both codecs and requires byte-identical streams, then bounds the packed size by nine
// bits per input byte rounded up to whole bytes (10 bytes give (90 + 7) / 8 = 12), then unpacks at
// the input's length. Only the reference pack fills `counters`. A failed ASSERT here returns from
// this helper alone, so the calling test runs on.
void expect_same_as_reference(const Bytes& input, ReferenceCodec::Counters* counters = nullptr) {
    const Bytes packed = EntryCodec::pack(input);
    ASSERT_EQ(packed, ReferenceCodec::pack(input, nullptr, counters));
    ASSERT_LE(packed.size(), (input.size() * 9 + 7) / 8);
    const auto restored = EntryCodec::unpack(packed, static_cast<std::uint32_t>(input.size()));
    ASSERT_TRUE(restored.has_value());
    ASSERT_EQ(*restored, input);
}

TEST(EntryCodecReference, RandomBytesFillTheDictionaryAndReuseEntriesThousandsOfTimes) {
    std::mt19937 random(1);
    ReferenceCodec::Counters counters;
    // 15000 bytes over all 256 values seldom repeat a pair, so most tokens are literals that add
    // an entry. The reuse counter shows that the dictionary was filled and its entries taken over
    // many times.
    expect_same_as_reference(random_bytes(random, 15000, 256), &counters);
    EXPECT_GT(counters.reused, 1000u);
}

TEST(EntryCodecReference, PackingMatchesOnStructuredAndRandomInputs) {
    std::mt19937 random(2);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const unsigned alphabet : {1u, 2u, 3u, 16u, 256u})
        inputs.emplace_back("alphabet " + std::to_string(alphabet),
                            random_bytes(random, 40000, alphabet));
    inputs.emplace_back("words", words(random, 60000));
    inputs.emplace_back("table", table(60000));
    inputs.emplace_back("runs", runs(random, 60000));
    Bytes mixed;
    for (int part = 0; part < 6; ++part) {
        const Bytes pieces[] = {words(random, 7000), table(5000), random_bytes(random, 6000, 256),
                                runs(random, 3000)};
        for (const auto& piece : pieces)
            mixed.insert(mixed.end(), piece.begin(), piece.end());
    }
    inputs.emplace_back("mixed", mixed);
    // Inputs of 1 to 64 bytes over three values test the smallest streams and their padding.
    for (std::size_t size = 1; size <= 64; ++size)
        inputs.emplace_back("short " + std::to_string(size), random_bytes(random, size, 3));

    std::size_t reused = 0;
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        ReferenceCodec::Counters counters;
        expect_same_as_reference(input, &counters);
        reused += counters.reused;
    }
    EXPECT_GT(reused, 10000u);
}

// A stream written token by token, with the bytes the rules give for it.
struct TokenStream {
    // Tracks the dictionary as the tokens are applied, so it supplies each code's width and each
    // phrase.
    ReferenceCodec model;
    std::vector<bool> bits;
    Bytes expected;

    // A code below 256 is a literal: flag 0 and then 8 bits. Any other code is flag 1 and then
    // code - 256 in `model.width()` bits, most significant bit first. The width is read before
    // `apply`, so it reflects the dictionary before this token; with width 4, code 258 is written
    // as 1 followed by 0010.
    void add(int code) {
        const bool literal = code < 256;
        const int width = literal ? 8 : model.width();
        const int value = literal ? code : code - 256;
        bits.push_back(!literal);
        for (int bit = width - 1; bit >= 0; --bit)
            bits.push_back(((value >> bit) & 1) != 0);
        const auto phrase = model.apply(code);
        expected.insert(expected.end(), phrase.begin(), phrase.end());
    }

    // Codes chosen at random among those in use, mostly recent ones so that long phrases and
    // deep paths occur too.
    void add_random(std::mt19937& random, int count, double literal_share, int literal_limit) {
        std::bernoulli_distribution literal(literal_share);
        for (int token = 0; token < count; ++token) {
            // While next_code() is 256 the dictionary is empty, so the token must be a literal.
            // Otherwise a code is drawn from 256 to next_code() - 1. A `literal_limit` of 3 keeps
            // literals to four values, which makes phrases repeat.
            if (model.next_code() == 256 || literal(random))
                add(std::uniform_int_distribution<int>(0, literal_limit)(random));
            else
                add(std::uniform_int_distribution<int>(256, model.next_code() - 1)(random));
        }
    }

    void expect_unpacked_as_the_rules_say() const {
        const Bytes stream = ReferenceCodec::to_bytes(bits);
        // Unpacks the stream at its full decoded length and at half of it, so output that stops
        // inside a phrase is checked too.
        for (const std::size_t length : {expected.size(), expected.size() / 2}) {
            const Bytes want(expected.begin(),
                             expected.begin() + static_cast<std::ptrdiff_t>(length));
            const auto got = EntryCodec::unpack(stream, static_cast<std::uint32_t>(length));
            ASSERT_TRUE(got.has_value());
            ASSERT_EQ(*got, want);
        }
    }
};

// The unpacker must follow the rules for any stream, not only for what the packer emits.
TEST(EntryCodecReference, UnpackingMatchesOnArbitraryTokenStreams) {
    std::mt19937 random(3);
    std::size_t reused = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TokenStream stream;
        // Even rounds make half the tokens literals and odd rounds a tenth. The first three rounds
        // use every byte value as literals, the last three only 0 to 3.
        stream.add_random(random, 12000, round % 2 == 0 ? 0.5 : 0.1, round < 3 ? 255 : 3);
        stream.expect_unpacked_as_the_rules_say();
        ReferenceCodec::Counters counters;
        // The reference unpack runs here only for its counters; its output is not compared.
        ReferenceCodec::unpack(ReferenceCodec::to_bytes(stream.bits), 0, &counters);
        reused += counters.reused;
    }
    EXPECT_GT(reused, 1000u);
}

// A stream that starts as the packer writes it (every phrase the longest the dictionary holds)
// and leaves that rule only later, once entries are being reused, or at its very first growth.
TEST(EntryCodecReference, StreamsThatLeaveTheLongestPhrasesMidwayAreReadAsTheRulesSay) {
    std::mt19937 random(5);
    // With 0 the random tokens start on an empty dictionary. Larger prefixes hand over from the
    // packer's own tokens later, and 60000 bytes of words give the longest packer-written start.
    for (const std::size_t packed_first : {0, 3, 20000, 60000}) {
        SCOPED_TRACE("packed first: " + std::to_string(packed_first));
        const Bytes start = words(random, packed_first);
        std::vector<ReferenceCodec::Token> tokens;
        ReferenceCodec::pack(start, &tokens);
        TokenStream stream;
        for (const auto& token : tokens)
            stream.add(token.code);
        stream.add_random(random, 3000, 0.3, 255);
        stream.expect_unpacked_as_the_rules_say();
    }
}

TEST(EntryCodecReference, DamagedStreamsGiveTheSameBytesAndNeverFail) {
    std::mt19937 random(4);
    for (int round = 0; round < 300; ++round) {
        // Arbitrary bytes of 1 to 3000 must decode the same way in both codecs and must never make
        // EntryCodec fail.
        const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3000)(random);
        Bytes stream = random_bytes(random, size, 256);
        // Mostly zero bits make long runs of literals instead of an early end.
        if (round % 2 == 0) {
            for (auto& byte : stream)
                byte &= static_cast<std::uint8_t>(random());
        }
        // Lengths up to four times the stream size ask for more output than the stream holds, so
        // decoding reads past its end.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 4 * size)(random);
        const auto got = EntryCodec::unpack(stream, static_cast<std::uint32_t>(length));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(*got, ReferenceCodec::unpack(stream, length)) << "round " << round;
    }
}

TEST(EntryCodecReference, UnallocatableLengthIsAFailureNotACrash) {
    // 0xFFFFFFFF bytes cannot be allocated in a 32-bit address space, so the test only runs where
    // std::size_t has 4 bytes.
    if (sizeof(std::size_t) > 4)
        GTEST_SKIP() << "4 GiB can be allocated in a 64-bit process";
    const auto result = EntryCodec::unpack(std::vector<std::uint8_t>{0x30, 0x80}, 0xFFFF'FFFFu);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), UnpackFailure::OutOfMemory);
}

} // namespace
} // namespace qel::archive
