#pragma once
// The unpacker's own dictionary, for streams whose every phrase is the longest the dictionary
// held when it was packed (as our packer and the game's pack them).
//
// In such a stream a phrase ended because its node had no child for the next phrase's first
// byte, and only the growth that followed can have added one, as a chain of new entries. So the
// growth after each token finds the prefixes that exist along that chain and needs no children
// index: a node is its parent, its byte and length, and its recency links, 8 bytes, half the
// general dictionary's. One bit per (code, byte) records whether a child exists, so a stream that
// breaks the rule (damaged, or packed some other way) is noticed at the first growth where the
// rule would give a different dictionary; the caller then restores the general dictionary from
// this one and goes on with it.

#include "codec_dictionary.hpp"
#include "dictionary_nodes.hpp"

#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

// Nodes of the shared four words only.
class UnpackDictionary : public DictionaryNodes<4> {
public:
    // Nothing is cleared that is not read first: the tables are large and members often small.
    UnpackDictionary() : DictionaryNodes(false) {
        for (std::uint32_t literal = 0; literal < literal_count; ++literal)
            clear_children(literal);
    }

    std::uint32_t next_code() const { return next_code_; }
    unsigned code_width() const { return code_width_; }

    // The growth rule after a token whose phrase is `phrase`. Returns false, having changed
    // nothing, when the stream breaks the longest-phrase rule here.
    [[gnu::always_inline]] bool grow(Ref previous, const std::uint8_t* phrase,
                                     std::uint32_t phrase_length) {
        const std::uint32_t previous_length = length(previous);
        if (previous_length >= max_phrase_length) [[unlikely]] {
            chain_length_ = 0;
            return true;
        }
        const std::uint32_t limit = growth_limit(previous_length, phrase_length);

        Ref up = previous;
        std::uint32_t i = 0;
        if (previous == chain_parent_) [[unlikely]] {
            while (i < chain_length_ && i < limit &&
                   static_cast<std::uint8_t>(words_[chain_[i] + byte_length]) == phrase[i]) {
                up = chain_[i];
                ++i;
            }
        }
        if (i < limit && has_child(up, phrase[i])) [[unlikely]]
            return false;

        chain_parent_ = up;
        chain_length_ = 0;
        std::uint32_t length = previous_length + i + 1;
        if (next_code_ < code_limit) [[unlikely]] {
            grow_while_filling(up, phrase, i, limit, length);
            return true;
        }
        // The oldest entry is kept in a register here, not in the sentinel: each entry taken
        // names the next, and that chain of loads is the loop's critical path.
        Ref oldest_node = oldest();
        std::uint32_t made = 0;
        if (i < limit && oldest_node != up) {
            // The first entry may go below a literal; the others go below the one made before.
            Ref node = oldest_node;
            oldest_node = reuse_oldest<Below::any>(node, up, phrase[i], length);
            chain_[made++] = static_cast<std::uint16_t>(node);
            up = node;
            for (++i, ++length; i < limit && oldest_node != up; ++i, ++length) {
                node = oldest_node;
                oldest_node = reuse_oldest<Below::entry>(node, up, phrase[i], length);
                chain_[made++] = static_cast<std::uint16_t>(node);
                up = node;
            }
        }
        words_[none + newer] = static_cast<std::uint16_t>(oldest_node);
        chain_length_ = made;
        return true;
    }

    // grow() for a literal token, the most frequent kind, once every code is taken.
    [[gnu::always_inline]] bool grow_one(Ref previous, std::uint8_t byte) {
        if (next_code_ < code_limit || previous == chain_parent_) [[unlikely]]
            return grow(previous, &byte, 1);
        const std::uint32_t previous_length = length(previous);
        if (previous_length >= max_phrase_length) [[unlikely]] {
            chain_length_ = 0;
            return true;
        }
        if (has_child(previous, byte)) [[unlikely]]
            return false;
        chain_parent_ = previous;
        const Ref node = oldest();
        if (node == previous) [[unlikely]] {
            chain_length_ = 0;
            return true;
        }
        words_[none + newer] = static_cast<std::uint16_t>(
            reuse_oldest<Below::any>(node, previous, byte, previous_length + 1));
        chain_[0] = static_cast<std::uint16_t>(node);
        chain_length_ = 1;
        return true;
    }

    // Hands this dictionary's entries and recency order to the general one.
    void restore_into(CodecDictionary& general) const {
        general.restore(
            next_code_,
            [this](std::uint32_t entry) {
                const Ref node = ref(entry);
                return CodecDictionary::RestoredEntry{
                    code(words_[node + parent]),
                    static_cast<std::uint8_t>(words_[node + byte_length]), length(node)};
            },
            [this](auto&& visit) {
                for (Ref node = newest(); node != none; node = words_[node + older])
                    visit(code(node));
            });
    }

private:
    // A code's children bits are at its node reference, one 64-bit word per 64 bytes.
    static constexpr std::size_t child_words = 256 / 64;
    static_assert(ref(1) == child_words);

    bool has_child(Ref up, std::uint8_t byte) const {
        return ((child_bits_[up + (byte >> 6)] >> (byte & 63)) & 1) != 0;
    }

    void clear_children(std::uint32_t entry) {
        for (std::size_t word = 0; word < child_words; ++word)
            child_bits_[entry * child_words + word] = 0;
    }

    // What a new entry's parent is known to be: a literal or an entry, or an entry.
    enum class Below { any, entry };

    // Reuses the oldest entry `node` (it has no children) as the child `byte` of `up` and
    // returns the entry that is oldest now, leaving the sentinel's link to the caller.
    template <Below below>
    [[gnu::always_inline]] Ref reuse_oldest(Ref node, Ref up, std::uint8_t byte,
                                            std::uint32_t length) {
        const Ref next_oldest = words_[node + newer];
        words_[next_oldest + older] = none;
        const std::uint32_t old_byte = words_[node + byte_length] & 0xFFu;
        child_bits_[words_[node + parent] + (old_byte >> 6)] &=
            ~(std::uint64_t{1} << (old_byte & 63));
        // `up` may have become the oldest: then `node` goes below it, as the oldest.
        if (place<below>(node, up, byte, length) == none) [[unlikely]]
            return node;
        return next_oldest;
    }

    // Puts the childless entry `node` under `up`, just older than it in the recency list, or at
    // the newest end below a literal. Returns the entry now just older than `node`.
    template <Below below>
    [[gnu::always_inline]] Ref place(Ref node, Ref up, std::uint8_t byte, std::uint32_t length) {
        child_bits_[up + (byte >> 6)] |= std::uint64_t{1} << (byte & 63);
        const Ref newer_node = below == Below::entry || is_entry(up) ? up : none;
        const Ref older_node = words_[newer_node + older];
        words_[newer_node + older] = static_cast<std::uint16_t>(node);
        words_[older_node + newer] = static_cast<std::uint16_t>(node);
        words_[node + parent] = static_cast<std::uint16_t>(up);
        words_[node + byte_length] = static_cast<std::uint16_t>(byte | length << 8);
        words_[node + newer] = static_cast<std::uint16_t>(newer_node);
        words_[node + older] = static_cast<std::uint16_t>(older_node);
        return older_node;
    }

    // Growth while unused codes remain; the dictionary may fill up in the middle.
    void grow_while_filling(Ref up, const std::uint8_t* phrase, std::uint32_t i,
                            std::uint32_t limit, std::uint32_t length) {
        for (; i < limit; ++i, ++length) {
            Ref node;
            if (next_code_ < code_limit) {
                clear_children(next_code_);
                node = ref(next_code_++);
                if (next_code_ - literal_count == 1u << code_width_)
                    ++code_width_;
                place<Below::any>(node, up, phrase[i], length);
            } else {
                node = oldest();
                if (node == up)
                    return;
                words_[none + newer] = static_cast<std::uint16_t>(
                    reuse_oldest<Below::any>(node, up, phrase[i], length));
            }
            chain_[chain_length_++] = static_cast<std::uint16_t>(node);
            up = node;
        }
    }

    std::uint64_t child_bits_[code_limit * child_words];
    // The entries the last growth made, each the only child of the one before, below
    // chain_parent_.
    std::uint16_t chain_[max_phrase_length];
    std::uint32_t chain_length_ = 0;
    Ref chain_parent_ = none;
    std::uint32_t next_code_ = literal_count;
    unsigned code_width_ = 1;
};

} // namespace qel::archive::detail
