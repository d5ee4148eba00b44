/*
 * Dictionary coder that tests use as the yardstick for the fast entry codec. Codes 0-255 stand for
 * single bytes, and codes 256-8191 are entries, each one byte longer than its parent. A
 * newest-first list orders the entries, and once every code is in use the oldest one is reused.
 * pack emits flag-prefixed tokens of growing width by greedy longest match, and unpack reads them
 * back. Both grow the dictionary identically from the previous token and the current phrase, which
 * keeps them in step. apply performs unpack's per-code step on one instance.
 */
#pragma once
// A deliberately plain model of the entry codec for tests: maps, a std::list and bit vectors,
// following the written rules step by step. The fast codec must agree with it bit for bit.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qel::archive::test {

class ReferenceCodec {
public:
    // One token as pack records it. code is the literal byte value or the full entry code, not
    // offset by 256, and phrase_length counts the input bytes it covers.
    struct Token {
        int code = 0;
        std::size_t phrase_length = 0;
        int width = 0; // bits after the flag: 8 for a literal
    };

    // What happened while coding, so tests can show that a rule was exercised.
    struct Counters {
        std::size_t reused = 0;            // entries taken from the oldest end
        std::size_t stopped_at_parent = 0; // growth stopped: the oldest entry was the parent
        std::size_t longest_phrase = 0;
    };

    // One slot per possible code, so reused codes index in place; literal slots keep parent -1,
    // which ends phrase_of's walk.
    ReferenceCodec() : codes_(limit) {}

    static std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& input,
                                          std::vector<Token>* tokens = nullptr,
                                          Counters* counters = nullptr) {
        ReferenceCodec codec;
        std::vector<bool> bits;
        // Empty input writes no bits and packs to nothing; unpack of nothing reads only 1 bits and
        // stops at once.
        if (!input.empty()) {
            std::size_t position = 0;
            std::optional<int> previous;
            for (;;) {
                const std::size_t start = position;
                // Each token starts at the literal for the next byte and follows children for as
                // long as the input matches.
                int node = input[position];
                std::optional<int> cursor = codec.newest();
                std::size_t length = 0;
                bool exhausted = false;
                for (;;) {
                    // Literals are not in the recency list, so only entries take the path rule.
                    if (node >= first_entry)
                        codec.path_rule_with_cursor(node, cursor);
                    ++length;
                    ++position;
                    // Running out of input ends this token and, after it is emitted and grown
                    // from, the whole stream.
                    if (position == input.size()) {
                        exhausted = true;
                        break;
                    }
                    auto child = codec.codes_[node].children.find(input[position]);
                    if (child == codec.codes_[node].children.end())
                        break;
                    node = child->second;
                }
                // The width is taken before this token grows the dictionary, as unpack does when
                // reading; with next_code_ 259 the width is 2, so entry 258 goes out as 1,1,0.
                const int width = node >= first_entry ? codec.width() : 8;
                bits.push_back(node >= first_entry);
                const int value = node >= first_entry ? node - first_entry : node;
                for (int bit = width - 1; bit >= 0; --bit)
                    bits.push_back(((value >> bit) & 1) != 0);
                if (tokens)
                    tokens->push_back(Token{node, length, width});
                std::vector<std::uint8_t> phrase(input.begin() + static_cast<std::ptrdiff_t>(start),
                                                 input.begin() +
                                                     static_cast<std::ptrdiff_t>(position));
                // Only the first token grows nothing; every later one, the last included, grows
                // from its predecessor just as unpack does per code.
                if (previous)
                    codec.grow(*previous, phrase);
                codec.counters_.longest_phrase =
                    std::max(codec.counters_.longest_phrase, phrase.size());
                if (exhausted)
                    break;
                previous = node;
            }
        }
        if (counters)
            *counters = codec.counters_;
        return to_bytes(bits);
    }

    // length is the expected output size; the output starts zero-filled, so a stream that ends
    // early leaves zeros.
    static std::vector<std::uint8_t> unpack(const std::vector<std::uint8_t>& packed,
                                            std::size_t length, Counters* counters = nullptr) {
        ReferenceCodec codec;
        std::vector<std::uint8_t> out(length, 0);
        std::size_t written = 0;
        std::size_t bit_position = 0;
        // Bits are read most significant first, and any bit past the packed data reads as 1.
        auto read_bit = [&] {
            const std::size_t byte = bit_position / 8;
            const int shift = 7 - static_cast<int>(bit_position % 8);
            ++bit_position;
            return byte < packed.size() ? (packed[byte] >> shift) & 1 : 1;
        };
        std::optional<int> previous;
        for (;;) {
            int code = 0;
            if (read_bit() == 0) {
                for (int bit = 0; bit < 8; ++bit)
                    code = code * 2 + read_bit();
            } else {
                const int width = codec.width();
                for (int bit = 0; bit < width; ++bit)
                    code = code * 2 + read_bit();
                code += first_entry;
            }
            // An unused code ends the stream. Past the data the bits are all ones, and an all-ones
            // entry code, 256 + 2^w - 1, is at least next_code_ because width keeps next_code_ -
            // 256 at most 2^w - 1. For example, with next_code_ 259 and width 2, all ones gives
            // 259.
            if (code >= codec.next_code_)
                break;
            const auto phrase = codec.spell_and_touch(code);
            for (const std::uint8_t byte : phrase) {
                // Bytes past length are dropped, but the phrase still grows the dictionary.
                if (written < length)
                    out[written++] = byte;
            }
            if (previous)
                codec.grow(*previous, phrase);
            previous = code;
        }
        if (counters)
            *counters = codec.counters_;
        return out;
    }

    // Drives the unpacking rules one code at a time, to build streams token by token.
    int next_code() const { return next_code_; }
    // Smallest w of at least 1 with next_code_ - 256 < 2^w: 1 at 256, 2 at 258, 13 at the limit
    // 8192.
    int width() const {
        int width = 1;
        while ((next_code_ - first_entry) >= (1 << width))
            ++width;
        return width;
    }
    // One unpack step, with previous_ kept between calls; an unused code throws instead of ending
    // a stream.
    std::vector<std::uint8_t> apply(int code) {
        if (code >= next_code_)
            throw std::logic_error("code not in use");
        auto phrase = spell_and_touch(code);
        if (previous_)
            grow(*previous_, phrase);
        previous_ = code;
        return phrase;
    }

    // Bit i lands in byte i/8 at mask 0x80 >> (i % 8), and the last byte is padded with zero bits,
    // so 9 bits take 2 bytes.
    static std::vector<std::uint8_t> to_bytes(const std::vector<bool>& bits) {
        std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i])
                bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        return bytes;
    }

private:
    // Entries start at first_entry; limit counts all codes, literals included, and max_phrase caps
    // an entry's phrase in bytes.
    static constexpr int first_entry = 256;
    static constexpr int limit = 8192;
    static constexpr std::size_t max_phrase = 100;

    // byte is the last byte of an entry's phrase; children maps a following byte to its entry, for
    // matching and growth.
    struct Code {
        int parent = -1;
        std::uint8_t byte = 0;
        std::map<std::uint8_t, int> children;
    };

    // The front of the list, or nullopt before any entry exists.
    std::optional<int> newest() const {
        if (recency_.empty())
            return std::nullopt;
        return recency_.front();
    }

    // Where an entry sits in the list (a plain index beside the list, to keep tests quick).
    std::list<int>::iterator find(int code) { return where_.at(static_cast<std::size_t>(code)); }
    // Every insert must be followed by remember, because erasing invalidates the stored iterator
    // of the moved code.
    void remember(std::list<int>::iterator it) { where_.at(static_cast<std::size_t>(*it)) = it; }

    // Walks from the code up to its literal and reverses; entry 300 with parent 65 and byte 66
    // spells {65, 66}.
    std::vector<std::uint8_t> phrase_of(int code) const {
        std::vector<std::uint8_t> reversed;
        for (int walk = code; walk >= 0; walk = codes_[walk].parent)
            reversed.push_back(walk >= first_entry ? codes_[walk].byte
                                                   : static_cast<std::uint8_t>(walk));
        return {reversed.rbegin(), reversed.rend()};
    }

    // Packing's form of the path rule.
    void path_rule_with_cursor(int entry, std::optional<int>& cursor) {
        // If the cursor is already at this entry, the entry stays and the cursor moves on;
        // otherwise the entry moves just before the cursor. Either way the token's path ends up at
        // the newest end, shallowest first, in the same order that spell_and_touch leaves.
        if (cursor && *cursor == entry) {
            auto it = std::next(find(entry));
            cursor = it == recency_.end() ? std::nullopt : std::optional<int>(*it);
            return;
        }
        recency_.erase(find(entry));
        if (cursor)
            remember(recency_.insert(find(*cursor), entry));
        else
            remember(recency_.insert(recency_.end(), entry));
    }

    // Unpacking's form: walk from the code to its literal, moving each entry to the newest end.
    std::vector<std::uint8_t> spell_and_touch(int code) {
        auto phrase = phrase_of(code);
        // Moving each entry to the front from the deepest upward puts the shallowest first, so
        // every parent sits ahead of its children.
        for (int walk = code; walk >= first_entry; walk = codes_[walk].parent) {
            recency_.erase(find(walk));
            remember(recency_.insert(recency_.begin(), walk));
        }
        counters_.longest_phrase = std::max(counters_.longest_phrase, phrase.size());
        return phrase;
    }

    // Appends the current phrase's bytes below previous, one new entry per byte and following
    // existing children. No entry may pass max_phrase: with a previous phrase of 98 bytes, at most
    // two entries (99 and 100 bytes) are added.
    void grow(int previous, const std::vector<std::uint8_t>& phrase) {
        const std::size_t m = phrase_of(previous).size();
        if (m + 1 > max_phrase)
            return;
        int parent = previous;
        for (std::size_t i = 1; i <= phrase.size(); ++i) {
            if (m + i > max_phrase)
                break;
            const std::uint8_t byte = phrase[i - 1];
            auto child = codes_[parent].children.find(byte);
            if (child != codes_[parent].children.end()) {
                parent = child->second;
                continue;
            }
            int code;
            // Fresh codes are handed out until the limit; after that the oldest entry is reused.
            if (next_code_ < limit) {
                code = next_code_++;
            } else {
                // Since parents always sit ahead of their children, the oldest entry has none; the
                // throw guards that rule.
                code = recency_.back();
                // Reusing the parent being extended would cut the chain just built, so growth
                // stops for this token.
                if (code == parent) {
                    ++counters_.stopped_at_parent;
                    return;
                }
                if (!codes_[code].children.empty())
                    throw std::logic_error("the oldest entry has children");
                recency_.pop_back();
                // Unlinking from the old parent keeps matching from reaching the reused code under
                // its old phrase.
                codes_[codes_[code].parent].children.erase(codes_[code].byte);
                ++counters_.reused;
            }
            codes_[code] = Code{parent, byte, {}};
            codes_[parent].children[byte] = code;
            // A new entry goes right after its parent so the parent stays newer, or to the front
            // when the parent is a literal.
            if (recency_.empty() || parent < first_entry)
                remember(recency_.insert(recency_.begin(), code));
            else
                remember(recency_.insert(std::next(find(parent)), code));
            parent = code;
        }
    }

    std::vector<Code> codes_;
    std::list<int> recency_; // newest first
    // One list position per code, indexed by code.
    std::vector<std::list<int>::iterator> where_ = std::vector<std::list<int>::iterator>(limit);
    int next_code_ = first_entry;
    // Used only by apply; pack and unpack keep their own previous code.
    std::optional<int> previous_;
    Counters counters_;
};

} // namespace qel::archive::test
