#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list.
// Packing uses it, and so does unpacking once a stream leaves the longest-phrase rule (see
// unpack_dictionary.hpp, which takes over its growth and reuse rules for streams that keep it).
//
// Once the dictionary is full, about one entry per input byte is taken from the oldest end and
// put back elsewhere, and most child lookups find nothing. That churn is most of the work, the
// tables fit in the second-level cache, and the processor runs several instructions per cycle,
// so instructions per entry decide the speed as much as cache misses and mispredictions do:
// - everything about a code sits in one 16-byte node, and nodes are referred to by the index of
//   their first 16-bit word (code * 8), so following a link is a single scaled load;
// - children of entries hang in a list off their parent, which was used a moment ago and is
//   still in the cache; each knows the word that points at it, so taking one out needs no
//   search and no branch; each entry keeps a 16-bit summary of its children's bytes, so most
//   lookups that find nothing stay in the parent's node;
// - children of literals are in a direct table only (a match starts at one, and they may have
//   all 256), with an exact bitmap beside it (8 KB, it stays in the first-level cache) for the
//   lookups that find nothing; the table itself is never cleared;
// - new entries are placed by cases (below a literal, below an entry, below the entry made just
//   before) instead of one general step.

#include "dictionary_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

// Nodes of 8 words: the shared four (parent, byte and length, recency links), then the children
// index.
class CodecDictionary : public DictionaryNodes<8> {
public:
    CodecDictionary() : DictionaryNodes(true) {}

    std::uint32_t next_code() const { return next_code_; }
    bool full() const { return next_code_ == code_limit; }
    // Bit length of the number of entries in use, at least 1; kept up to date as codes are taken.
    unsigned code_width() const { return code_width_; }

    Ref literal_child(std::uint32_t literal, std::uint8_t byte) const {
        const std::uint32_t slot = (literal << 8) | byte;
        if (((literal_child_bits_[slot >> 6] >> (slot & 63)) & 1) == 0)
            return none;
        return literal_children_[slot];
    }

    Ref entry_child(Ref entry, std::uint8_t byte) const {
        if ((words_[entry + child_bytes] & byte_bit(byte)) == 0)
            return none;
        Ref candidate = words_[entry + first_child];
        while (candidate != none &&
               static_cast<std::uint8_t>(words_[candidate + byte_length]) != byte)
            candidate = words_[candidate + next_sibling];
        return candidate;
    }

    // entry_child() for the packer's matching, which finds the same few children again and
    // again: a child found behind others moves to the front of its list (the order of children
    // is free).
    Ref entry_child_to_front(Ref entry, std::uint8_t byte) {
        if ((words_[entry + child_bytes] & byte_bit(byte)) == 0)
            return none;
        const Ref first = words_[entry + first_child];
        if (first == none || static_cast<std::uint8_t>(words_[first + byte_length]) == byte)
            return first;
        Ref before = first;
        Ref candidate = words_[first + next_sibling];
        while (candidate != none &&
               static_cast<std::uint8_t>(words_[candidate + byte_length]) != byte) {
            before = candidate;
            candidate = words_[candidate + next_sibling];
        }
        if (candidate != none) {
            const Ref after = words_[candidate + next_sibling];
            words_[before + next_sibling] = static_cast<std::uint16_t>(after);
            words_[after + pointed_from] = static_cast<std::uint16_t>(before + next_sibling);
            words_[candidate + next_sibling] = static_cast<std::uint16_t>(first);
            words_[first + pointed_from] = static_cast<std::uint16_t>(candidate + next_sibling);
            words_[candidate + pointed_from] = static_cast<std::uint16_t>(entry + first_child);
            words_[entry + first_child] = static_cast<std::uint16_t>(candidate);
        }
        return candidate;
    }

    Ref child(Ref node, std::uint8_t byte) const {
        return is_entry(node) ? entry_child(node, byte) : literal_child(code(node), byte);
    }

    // The path rule for the next entry of a phrase being used, shortest entry first. `cursor`
    // starts as the newest entry (none when the list is empty, which puts the entry at the
    // oldest end); entries already in place only move the cursor.
    void touch_in_path(Ref entry, Ref& cursor) {
        if (entry == cursor) {
            cursor = words_[cursor + older];
            return;
        }
        unlink(entry);
        link_between(entry, words_[cursor + newer], cursor);
    }

    // Adds the previous phrase (node `previous`) followed by every prefix of `phrase`, reusing
    // the least recently used entry once all codes are taken.
    void grow(Ref previous, const std::uint8_t* phrase, std::uint32_t phrase_length) {
        const std::uint32_t previous_length = length(previous);
        if (previous_length >= max_phrase_length) [[unlikely]]
            return;
        const std::uint32_t limit = growth_limit(previous_length, phrase_length);

        // Prefixes that already exist are reused as they are, recency untouched.
        Ref up = previous;
        std::uint32_t i = 0;
        for (; i < limit; ++i) {
            const Ref existing = child(up, phrase[i]);
            if (existing == none)
                break;
            up = existing;
        }
        add_chain<false>(up, phrase + i, limit - i, previous_length + i + 1);
    }

    // grow() for the packer, which knows more: its previous phrase ended because the node had no
    // child for the current phrase's first byte, and only the growth since then (the last one)
    // can have added it. That growth's new entries form a chain from one parent, each the only
    // child of the one before, so the prefixes that exist are found along it without lookups.
    [[gnu::always_inline]] void grow_after_match(Ref previous, const std::uint8_t* phrase,
                                                 std::uint32_t phrase_length) {
        const std::uint32_t previous_length = length(previous);
        if (previous_length >= max_phrase_length) [[unlikely]] {
            chain_first_ = none;
            return;
        }
        const std::uint32_t limit = growth_limit(previous_length, phrase_length);

        Ref up = previous;
        std::uint32_t i = 0;
        if (previous == chain_parent_) [[unlikely]] {
            for (Ref node = chain_first_;
                 node != none && i < limit &&
                 static_cast<std::uint8_t>(words_[node + byte_length]) == phrase[i];
                 node = words_[node + first_child]) {
                up = node;
                ++i;
            }
        }
        add_chain<true>(up, phrase + i, limit - i, previous_length + i + 1);
    }

    struct RestoredEntry {
        std::uint32_t parent_code;
        std::uint8_t byte;
        std::uint32_t length;
    };

    // Takes over the state of another dictionary, which starts from a fresh one: `next_code`
    // codes in use, `entry(code)` for each of them, and `for_each_newest_first(visit)` calling
    // visit(code) for every entry in recency order, newest first. Children go in any order.
    template <class Entry, class ForEachNewestFirst>
    void restore(std::uint32_t next_code, Entry entry, ForEachNewestFirst for_each_newest_first) {
        next_code_ = next_code;
        code_width_ =
            std::max(1u, static_cast<unsigned>(std::bit_width(next_code - literal_count)));
        for (std::uint32_t entry_code = literal_count; entry_code < next_code; ++entry_code) {
            const RestoredEntry restored = entry(entry_code);
            const Ref node = ref(entry_code);
            const Ref up = ref(restored.parent_code);
            words_[node + parent] = static_cast<std::uint16_t>(up);
            words_[node + byte_length] =
                static_cast<std::uint16_t>(restored.byte | restored.length << 8);
            words_[node + first_child] = none;
            words_[node + child_bytes] = 0;
        }
        // A second pass: a child's code may be below its parent's, whose node must be set first.
        for (std::uint32_t entry_code = literal_count; entry_code < next_code; ++entry_code) {
            const Ref node = ref(entry_code);
            const Ref up = words_[node + parent];
            const auto byte = static_cast<std::uint8_t>(words_[node + byte_length]);
            if (is_entry(up)) {
                const Ref first = words_[up + first_child];
                words_[first + pointed_from] = static_cast<std::uint16_t>(node + next_sibling);
                words_[up + first_child] = static_cast<std::uint16_t>(node);
                words_[up + child_bytes] |= byte_bit(byte);
                words_[node + next_sibling] = static_cast<std::uint16_t>(first);
                words_[node + pointed_from] = static_cast<std::uint16_t>(up + first_child);
            } else {
                const std::uint32_t slot = (code(up) << 8) | byte;
                literal_children_[slot] = static_cast<std::uint16_t>(node);
                literal_child_bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
                words_[node + next_sibling] = none;
                words_[node + pointed_from] = unused_link;
            }
        }
        Ref newer_node = none;
        for_each_newest_first([&](std::uint32_t entry_code) {
            const Ref node = ref(entry_code);
            words_[node + newer] = static_cast<std::uint16_t>(newer_node);
            words_[newer_node + older] = static_cast<std::uint16_t>(node);
            newer_node = node;
        });
        words_[newer_node + older] = none;
        words_[none + newer] = static_cast<std::uint16_t>(newer_node);
    }

private:
    static constexpr std::size_t next_sibling = 4;
    static constexpr std::size_t first_child = 5;  // newest first
    static constexpr std::size_t pointed_from = 6; // the word that points at this child
    // One bit per child byte modulo 16: may be set for a byte without a child (a removed child
    // does not clear it), never clear for a byte with one. Unused for literals.
    static constexpr std::size_t child_bytes = 7;
    // The sentinel's pointed_from: never read.
    static constexpr Ref unused_link = none + pointed_from;

    // The literal table and bitmap are indexed by parent code * 256 + byte with the code capped
    // at 256, so removing any child can clear its bit without a branch: children of entries all
    // land past the literals' part, where nothing reads.
    static constexpr std::uint32_t table_size = (literal_count + 1) * 256;

    static std::uint16_t byte_bit(std::uint8_t byte) {
        return static_cast<std::uint16_t>(1u << (byte & 15));
    }

    static std::uint32_t literal_slot(Ref up, std::uint8_t byte) {
        const Ref capped = up < ref(literal_count) ? up : ref(literal_count);
        return static_cast<std::uint32_t>(capped << 5) | byte; // code * 256 + byte
    }

    // Takes the oldest entry `node` out of the recency list and out of its parent's children (it
    // has none of its own), for reuse.
    [[gnu::always_inline]] void take_oldest(Ref node) {
        // The oldest entry's older neighbour is the sentinel.
        const Ref second = words_[node + newer];
        words_[none + newer] = static_cast<std::uint16_t>(second);
        words_[second + older] = none;

        const Ref next = words_[node + next_sibling];
        const Ref from = words_[node + pointed_from];
        words_[from] = static_cast<std::uint16_t>(next);
        words_[next + pointed_from] = static_cast<std::uint16_t>(from); // the sentinel's: unread
        const std::uint32_t slot = literal_slot(
            words_[node + parent], static_cast<std::uint8_t>(words_[node + byte_length]));
        literal_child_bits_[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63));
    }

    // Puts the childless entry `node` under `up` and just older than it in the recency list (at
    // the newest end below a literal).
    [[gnu::always_inline]] void place(Ref node, Ref up, std::uint8_t byte, std::uint32_t length) {
        if (is_entry(up))
            place_under_entry(node, up, byte, length);
        else
            place_under_literal(node, code(up), byte);
    }

    // Children of literals are in the direct table only, in no list: they point back at a word
    // that nothing reads.
    [[gnu::always_inline]] void place_under_literal(Ref node, std::uint32_t literal,
                                                    std::uint8_t byte) {
        const std::uint32_t slot = (literal << 8) | byte;
        literal_children_[slot] = static_cast<std::uint16_t>(node);
        literal_child_bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        const Ref below = words_[none + older];
        words_[none + older] = static_cast<std::uint16_t>(node);
        words_[below + newer] = static_cast<std::uint16_t>(node);

        words_[node + parent] = static_cast<std::uint16_t>(ref(literal));
        words_[node + byte_length] = static_cast<std::uint16_t>(byte | 2u << 8);
        words_[node + newer] = none;
        words_[node + older] = static_cast<std::uint16_t>(below);
        words_[node + next_sibling] = none;
        words_[node + first_child] = none;
        words_[node + pointed_from] = unused_link;
        words_[node + child_bytes] = 0;
    }

    [[gnu::always_inline]] void place_under_entry(Ref node, Ref up, std::uint8_t byte,
                                                  std::uint32_t length) {
        const Ref first = words_[up + first_child];
        words_[first + pointed_from] = static_cast<std::uint16_t>(node + next_sibling);
        words_[up + first_child] = static_cast<std::uint16_t>(node);
        words_[up + child_bytes] |= byte_bit(byte);
        const Ref below = words_[up + older];
        words_[up + older] = static_cast<std::uint16_t>(node);
        words_[below + newer] = static_cast<std::uint16_t>(node);

        words_[node + parent] = static_cast<std::uint16_t>(up);
        words_[node + byte_length] = static_cast<std::uint16_t>(byte | length << 8);
        words_[node + newer] = static_cast<std::uint16_t>(up);
        words_[node + older] = static_cast<std::uint16_t>(below);
        words_[node + next_sibling] = static_cast<std::uint16_t>(first);
        words_[node + first_child] = none;
        words_[node + pointed_from] = static_cast<std::uint16_t>(up + first_child);
        words_[node + child_bytes] = 0;
    }

    // Creates the entries (up, bytes[0]), then each the child of the one before, until `count`
    // are made or the oldest entry is the parent of the next one. The packer keeps track of the
    // chain made (see grow_after_match).
    template <bool track_chain>
    [[gnu::always_inline]] void add_chain(Ref up, const std::uint8_t* bytes, std::uint32_t count,
                                          std::uint32_t first_length) {
        if constexpr (track_chain) {
            chain_parent_ = up;
            chain_first_ = none;
        }
        if (count == 0)
            return;
        if (!full()) [[unlikely]] {
            grow_while_filling(up, bytes, count, first_length);
            return;
        }
        Ref node = oldest();
        if (node == up) [[unlikely]]
            return;
        take_oldest(node);
        place(node, up, bytes[0], first_length);
        if constexpr (track_chain)
            chain_first_ = node;
        for (std::uint32_t i = 1; i < count; ++i) {
            up = node;
            node = oldest();
            if (node == up) [[unlikely]]
                return;
            take_oldest(node);
            place_below_new(node, up, bytes[i], first_length + i);
        }
    }

    // place() under an entry made just before, which has no children and is no literal.
    [[gnu::always_inline]] void place_below_new(Ref node, Ref up, std::uint8_t byte,
                                                std::uint32_t length) {
        words_[up + first_child] = static_cast<std::uint16_t>(node);
        words_[up + child_bytes] = byte_bit(byte);
        const Ref below = words_[up + older];
        words_[up + older] = static_cast<std::uint16_t>(node);
        words_[below + newer] = static_cast<std::uint16_t>(node);

        words_[node + parent] = static_cast<std::uint16_t>(up);
        words_[node + byte_length] = static_cast<std::uint16_t>(byte | length << 8);
        words_[node + newer] = static_cast<std::uint16_t>(up);
        words_[node + older] = static_cast<std::uint16_t>(below);
        words_[node + next_sibling] = none;
        words_[node + first_child] = none;
        words_[node + pointed_from] = static_cast<std::uint16_t>(up + first_child);
        words_[node + child_bytes] = 0;
    }

    // Growth while unused codes remain (the start of every call); the dictionary may fill up in
    // the middle.
    void grow_while_filling(Ref up, const std::uint8_t* bytes, std::uint32_t count,
                            std::uint32_t first_length) {
        for (std::uint32_t i = 0; i < count; ++i) {
            Ref node;
            if (!full()) {
                node = ref(next_code_++);
                if (next_code_ - literal_count == 1u << code_width_)
                    ++code_width_;
                place(node, up, bytes[i], first_length + i);
            } else {
                node = oldest();
                if (node == up)
                    return;
                take_oldest(node);
                place(node, up, bytes[i], first_length + i);
            }
            if (i == 0)
                chain_first_ = node;
            up = node;
        }
    }

    // Only read where the bitmap has a bit, which is set when the slot is written: not cleared.
    std::uint16_t literal_children_[table_size];
    std::uint64_t literal_child_bits_[table_size / 64]{};
    std::uint32_t next_code_ = literal_count;
    unsigned code_width_ = 1;
    // The parent and first entry of the last growth's chain (none when it made no entry).
    Ref chain_parent_ = none;
    Ref chain_first_ = none;
};

} // namespace qel::archive::detail
