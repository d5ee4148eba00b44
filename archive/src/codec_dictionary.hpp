#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list.
// Shared by packing and unpacking so both sides apply exactly the same growth and reuse rules.
//
// Once the dictionary is full, nearly every input byte takes the oldest entry out of both
// structures and puts it back elsewhere, so those steps are made short and free of branches:
// the recency list is circular around a sentinel, and every child knows which link points at it.
// Children are found through one hash table for all parents: a direct table for the children of
// literals (256 x 256 slots) costs fewer instructions per lookup but spreads over 128 KB, while
// the hash keeps every table of the dictionary within about 140 KB.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

inline constexpr std::uint32_t literal_count = 256;
inline constexpr std::uint32_t code_limit = 8192;
inline constexpr std::uint32_t max_phrase_length = 100;

class CodecDictionary {
public:
    // 0 is a literal, so it never names an entry: it marks "none" in every link, and its slot in
    // the recency list is the sentinel that closes the circle.
    static constexpr std::uint16_t none = 0;

    CodecDictionary() {
        for (std::uint32_t code = 0; code < literal_count; ++code)
            length_[code] = 1;
    }

    static bool is_entry(std::uint32_t code) { return code >= literal_count; }
    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(std::uint32_t code) const { return length_[code]; }
    std::uint16_t newest() const { return recency_[none].older; }
    std::uint16_t oldest() const { return recency_[none].newer; }
    // Bit length of the number of entries in use, at least 1; kept up to date as codes are taken.
    unsigned code_width() const { return code_width_; }

    std::uint16_t child(std::uint32_t code, std::uint8_t byte) const {
        const std::uint32_t key = key_of(code, byte);
        std::uint16_t candidate = links_[bucket_link(key)];
        while (candidate != none && key_[candidate] != key)
            candidate = links_[candidate];
        return candidate;
    }

    // The path rule for the next entry of a phrase being used, shortest entry first. `cursor`
    // starts as the newest entry (none when the list is empty, which puts the entry at the
    // oldest end); entries already in place only move the cursor.
    void touch_in_path(std::uint16_t entry, std::uint16_t& cursor) {
        if (entry == cursor) {
            cursor = recency_[cursor].older;
            return;
        }
        unlink(entry);
        link_newer_than(entry, cursor);
    }

    // Writes the phrase of `code` (length(code) bytes) to `phrase` and applies the path rule.
    // Walking the parents gives the path longest entry first, so it is kept and then applied
    // shortest first with the packer's cursor: the order comes out the same as moving each entry
    // passed to the newest end, with no link updates for entries already in place.
    void spell(std::uint32_t code, std::uint8_t* phrase) {
        std::uint16_t path[max_phrase_length];
        std::uint32_t count = 0;
        std::uint32_t at = length_[code];
        while (is_entry(code)) {
            const std::uint32_t key = key_[code];
            phrase[--at] = static_cast<std::uint8_t>(key);
            path[count++] = static_cast<std::uint16_t>(code);
            code = key >> 8;
        }
        phrase[0] = static_cast<std::uint8_t>(code);
        std::uint16_t cursor = newest();
        while (count > 0)
            touch_in_path(path[--count], cursor);
    }

    // Adds the previous phrase (code `previous`) followed by every prefix of `phrase`, reusing the
    // least recently used entry once all codes are taken.
    void grow(std::uint16_t previous, const std::uint8_t* phrase, std::size_t phrase_length) {
        const std::uint32_t previous_length = length_[previous];
        if (previous_length >= max_phrase_length)
            return;
        std::size_t limit = max_phrase_length - previous_length;
        if (phrase_length < limit)
            limit = phrase_length;

        // Prefixes that already exist are reused as they are, recency untouched.
        std::uint16_t parent = previous;
        std::size_t i = 0;
        for (; i < limit; ++i) {
            const std::uint16_t existing = child(parent, phrase[i]);
            if (existing == none)
                break;
            parent = existing;
        }
        // Each entry created from here on is a new leaf, so the next needs no lookup.
        for (; i < limit; ++i) {
            std::uint16_t code;
            if (next_code_ < code_limit) [[unlikely]] {
                code = take_unused_code();
            } else {
                code = oldest();
                if (code == parent) [[unlikely]]
                    return;
                retire(code);
            }
            add_leaf(code, parent, phrase[i], previous_length + i + 1);
            parent = code;
        }
    }

private:
    struct RecencyLinks {
        std::uint16_t newer;
        std::uint16_t older;
    };

    // An entry's parent and last byte in one number, which is also the children index's key.
    static std::uint32_t key_of(std::uint32_t parent, std::uint8_t byte) {
        return (parent << 8) | byte;
    }

    // links_ holds every link of the children index: the next code in the same hash chain for
    // each code, then the head of each chain. With 7936 entries in 16384 chains, a lookup
    // compares about one key.
    static constexpr std::uint32_t bucket_bits = 14;
    static std::uint32_t chain_link(std::uint32_t code) { return code; }
    static std::uint32_t bucket_link(std::uint32_t key) {
        return code_limit + ((key * 0x9E3779B1u) >> (32 - bucket_bits));
    }

    std::uint16_t take_unused_code() {
        const auto code = static_cast<std::uint16_t>(next_code_++);
        if (next_code_ - literal_count == 1u << code_width_)
            ++code_width_;
        return code;
    }

    // Takes the oldest entry out of the list and out of its parent's children, for reuse (it has
    // no children of its own).
    void retire(std::uint16_t code) {
        unlink(code);
        detach_child(code);
    }

    // A new entry goes just older than its parent, or at the newest end below a literal.
    void add_leaf(std::uint16_t code, std::uint16_t parent, std::uint8_t byte,
                  std::uint32_t length) {
        const std::uint32_t key = key_of(parent, byte);
        key_[code] = key;
        length_[code] = static_cast<std::uint8_t>(length);
        attach_child(code, bucket_link(key));
        link_older_than(code, is_entry(parent) ? parent : none);
    }

    // At the end of a chain these write pointed_from_[none], which nothing reads (a literal is
    // never a child): cheaper than a branch for that case.
    void attach_child(std::uint16_t code, std::uint32_t head) {
        const std::uint16_t first = links_[head];
        links_[chain_link(code)] = first;
        pointed_from_[code] = static_cast<std::uint16_t>(head);
        pointed_from_[first] = static_cast<std::uint16_t>(chain_link(code));
        links_[head] = code;
    }

    void detach_child(std::uint16_t code) {
        const std::uint16_t next = links_[chain_link(code)];
        const std::uint16_t from = pointed_from_[code];
        links_[from] = next;
        pointed_from_[next] = from;
    }

    void unlink(std::uint16_t code) {
        const RecencyLinks links = recency_[code];
        recency_[links.newer].older = links.older;
        recency_[links.older].newer = links.newer;
    }

    void link_older_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t older = recency_[anchor].older;
        recency_[code] = {anchor, older};
        recency_[anchor].older = code;
        recency_[older].newer = code;
    }

    void link_newer_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t newer = recency_[anchor].newer;
        recency_[code] = {newer, anchor};
        recency_[anchor].newer = code;
        recency_[newer].older = code;
    }

    std::array<std::uint32_t, code_limit> key_{};
    std::array<std::uint8_t, code_limit> length_{};
    // Circular through the sentinel none: its older link is the newest entry and its newer link
    // the oldest.
    std::array<RecencyLinks, code_limit> recency_{};
    std::array<std::uint16_t, code_limit + (1u << bucket_bits)> links_{};
    // Which link of links_ points at each child, so it is taken out without a search.
    std::array<std::uint16_t, code_limit> pointed_from_{};
    std::uint32_t next_code_ = literal_count;
    unsigned code_width_ = 1;
};

} // namespace qel::archive::detail
