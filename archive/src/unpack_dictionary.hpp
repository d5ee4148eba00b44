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

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

class UnpackDictionary {
public:
    // A node reference: code * 4, the index of the node's first word. 0 is a literal, so it
    // never names an entry: it marks "none" in every link, and its node is the sentinel that
    // closes the recency circle.
    using Ref = std::size_t;
    static constexpr Ref none = 0;

    static constexpr Ref ref(std::uint32_t code) { return Ref{code} * words_per_node; }
    static constexpr std::uint32_t code(Ref node) {
        return static_cast<std::uint32_t>(node / words_per_node);
    }
    static constexpr bool is_entry(Ref node) { return node >= ref(literal_count); }

    // Nothing is cleared that is not read first: the tables are large and members often small.
    UnpackDictionary() {
        for (std::uint32_t literal = 0; literal < literal_count; ++literal) {
            words_[ref(literal) + byte_length] = static_cast<std::uint16_t>(literal | 1u << 8);
            clear_children(literal);
        }
        words_[none + newer] = none;
        words_[none + older] = none;
    }
    UnpackDictionary(const UnpackDictionary&) = delete;
    UnpackDictionary& operator=(const UnpackDictionary&) = delete;

    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(Ref node) const { return words_[node + byte_length] >> 8; }
    unsigned code_width() const { return code_width_; }

    [[gnu::always_inline]] void prefetch_node(Ref node) const { __builtin_prefetch(&words_[node]); }

    // Writes the phrase of `node` (length(node) bytes) to `phrase` and applies the path rule by
    // moving each entry passed, longest first, to the newest end: the shortest ends up newest.
    [[gnu::always_inline]] void spell(Ref node, std::uint8_t* phrase) {
        std::uint32_t at = length(node);
        Ref newest = words_[none + older];
        while (is_entry(node)) {
            phrase[--at] = static_cast<std::uint8_t>(words_[node + byte_length]);
            const Ref up = words_[node + parent];
            if (node != newest) {
                const Ref newer_node = words_[node + newer];
                const Ref older_node = words_[node + older];
                words_[newer_node + older] = static_cast<std::uint16_t>(older_node);
                words_[older_node + newer] = static_cast<std::uint16_t>(newer_node);
                words_[node + newer] = none;
                words_[node + older] = static_cast<std::uint16_t>(newest);
                words_[newest + newer] = static_cast<std::uint16_t>(node);
                words_[none + older] = static_cast<std::uint16_t>(node);
                newest = node;
            }
            node = up;
        }
        phrase[0] = static_cast<std::uint8_t>(code(node));
    }

    // The growth rule after a token whose phrase is `phrase`. Returns false, having changed
    // nothing, when the stream breaks the longest-phrase rule here.
    [[gnu::always_inline]] bool grow(Ref previous, const std::uint8_t* phrase,
                                     std::uint32_t phrase_length) {
        const std::uint32_t previous_length = length(previous);
        if (previous_length >= max_phrase_length) [[unlikely]] {
            chain_length_ = 0;
            return true;
        }
        std::uint32_t limit = max_phrase_length - previous_length;
        if (phrase_length < limit)
            limit = phrase_length;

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
        std::uint32_t length = previous_length + i + 1;
        if (next_code_ < code_limit) [[unlikely]] {
            chain_length_ = 0;
            grow_while_filling(up, phrase, i, limit, length);
            return true;
        }
        std::uint32_t made = 0;
        if (i < limit) {
            // The first entry may go below a literal; the others go below the one made before.
            Ref node = words_[none + newer]; // the oldest entry
            if (node != up) [[likely]] {
                take_oldest(node);
                place(node, up, phrase[i], length);
                chain_[made++] = static_cast<std::uint16_t>(node);
                up = node;
                // The oldest entry is kept in a register here, not in the sentinel: each entry
                // taken names the next, and that chain of loads is the loop's critical path.
                Ref oldest = words_[none + newer];
                for (++i, ++length; i < limit; ++i, ++length) {
                    node = oldest;
                    if (node == up) [[unlikely]]
                        break;
                    oldest = words_[node + newer];
                    words_[oldest + older] = none;
                    forget_child(node);
                    // Just older than `up`, which may have been the oldest.
                    const Ref older_node = words_[up + older];
                    words_[up + older] = static_cast<std::uint16_t>(node);
                    words_[older_node + newer] = static_cast<std::uint16_t>(node);
                    if (older_node == none) [[unlikely]]
                        oldest = node;
                    child_bits_[up + (phrase[i] >> 6)] |= std::uint64_t{1} << (phrase[i] & 63);
                    words_[node + parent] = static_cast<std::uint16_t>(up);
                    words_[node + byte_length] =
                        static_cast<std::uint16_t>(phrase[i] | length << 8);
                    words_[node + newer] = static_cast<std::uint16_t>(up);
                    words_[node + older] = static_cast<std::uint16_t>(older_node);
                    chain_[made++] = static_cast<std::uint16_t>(node);
                    up = node;
                }
                words_[none + newer] = static_cast<std::uint16_t>(oldest);
            }
        }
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
        const Ref node = words_[none + newer];
        if (node == previous) [[unlikely]] {
            chain_length_ = 0;
            return true;
        }
        take_oldest(node);
        place(node, previous, byte, previous_length + 1);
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
                for (Ref node = words_[none + older]; node != none; node = words_[node + older])
                    visit(code(node));
            });
    }

private:
    static constexpr std::size_t words_per_node = 4;
    static constexpr std::size_t parent = 0;
    static constexpr std::size_t byte_length = 1; // last byte | phrase length << 8
    // The recency list is circular through the sentinel none: its older link is the newest entry
    // and its newer link the oldest.
    static constexpr std::size_t newer = 2;
    static constexpr std::size_t older = 3;
    // A code's children bits are at its node reference, one 64-bit word per 64 bytes.
    static constexpr std::size_t child_words = 256 / 64;
    static_assert(child_words == words_per_node);

    bool has_child(Ref up, std::uint8_t byte) const {
        return ((child_bits_[up + (byte >> 6)] >> (byte & 63)) & 1) != 0;
    }

    void clear_children(std::uint32_t entry) {
        for (std::size_t word = 0; word < child_words; ++word)
            child_bits_[entry * child_words + word] = 0;
    }

    // Takes the oldest entry `node` (it has no children) out of the recency list and its
    // parent's children.
    [[gnu::always_inline]] void take_oldest(Ref node) {
        const Ref second = words_[node + newer];
        words_[none + newer] = static_cast<std::uint16_t>(second);
        words_[second + older] = none;
        forget_child(node);
    }

    // Clears the children bit of `node` at its parent.
    [[gnu::always_inline]] void forget_child(Ref node) {
        const std::uint32_t byte = words_[node + byte_length] & 0xFFu;
        child_bits_[words_[node + parent] + (byte >> 6)] &= ~(std::uint64_t{1} << (byte & 63));
    }

    // Puts the childless entry `node` under `up`: just older than it in the recency list, or at
    // the newest end below a literal.
    [[gnu::always_inline]] void place(Ref node, Ref up, std::uint8_t byte, std::uint32_t length) {
        if (is_entry(up))
            place_below_entry(node, up, byte, length);
        else
            place_in(node, up, none, byte, length);
    }

    [[gnu::always_inline]] void place_below_entry(Ref node, Ref up, std::uint8_t byte,
                                                  std::uint32_t length) {
        place_in(node, up, up, byte, length);
    }

    // Puts `node` under `up` in the children bits and just older than `newer_node` in the
    // recency list.
    [[gnu::always_inline]] void place_in(Ref node, Ref up, Ref newer_node, std::uint8_t byte,
                                         std::uint32_t length) {
        child_bits_[up + (byte >> 6)] |= std::uint64_t{1} << (byte & 63);
        const Ref older_node = words_[newer_node + older];
        words_[newer_node + older] = static_cast<std::uint16_t>(node);
        words_[older_node + newer] = static_cast<std::uint16_t>(node);
        words_[node + parent] = static_cast<std::uint16_t>(up);
        words_[node + byte_length] = static_cast<std::uint16_t>(byte | length << 8);
        words_[node + newer] = static_cast<std::uint16_t>(newer_node);
        words_[node + older] = static_cast<std::uint16_t>(older_node);
    }

    // Growth while unused codes remain; the dictionary may fill up in the middle.
    bool grow_while_filling(Ref up, const std::uint8_t* phrase, std::uint32_t i,
                            std::uint32_t limit, std::uint32_t length) {
        for (; i < limit; ++i, ++length) {
            Ref node;
            if (next_code_ < code_limit) {
                clear_children(next_code_);
                node = ref(next_code_++);
                if (next_code_ - literal_count == 1u << code_width_)
                    ++code_width_;
            } else {
                node = words_[none + newer];
                if (node == up)
                    return true;
                take_oldest(node);
            }
            place(node, up, phrase[i], length);
            chain_[chain_length_++] = static_cast<std::uint16_t>(node);
            up = node;
        }
        return true;
    }

    alignas(64) std::uint16_t words_[code_limit * words_per_node];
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
