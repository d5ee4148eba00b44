#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list.
// Shared by packing and unpacking so both sides apply exactly the same growth and reuse rules.
//
// Every input byte usually creates or reuses one entry, so the tables are laid out for the
// operations that run per byte: one array per field with 16-bit codes (the hot ones stay in the
// first-level cache), a direct table for the children of literals (every match starts there),
// and sibling lists only for the children of entries, which have few.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

inline constexpr std::uint32_t literal_count = 256;
inline constexpr std::uint32_t code_limit = 8192;
inline constexpr std::uint32_t max_phrase_length = 100;

class CodecDictionary {
public:
    // 0 is a literal, so it never names an entry: it marks "none" in every link.
    static constexpr std::uint16_t none = 0;

    CodecDictionary() {
        for (std::uint32_t code = 0; code < literal_count; ++code)
            length_[code] = 1;
    }

    static bool is_entry(std::uint32_t code) { return code >= literal_count; }
    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(std::uint32_t code) const { return length_[code]; }
    std::uint16_t newest() const { return newest_; }
    // Bit length of the number of entries in use, at least 1; kept up to date as codes are taken.
    unsigned code_width() const { return code_width_; }

    std::uint16_t literal_child(std::uint32_t literal, std::uint8_t byte) const {
        return literal_children_[(literal << 8) | byte];
    }

    std::uint16_t entry_child(std::uint32_t entry, std::uint8_t byte) const {
        std::uint16_t candidate = first_child_[entry];
        while (candidate != none && byte_[candidate] != byte)
            candidate = siblings_[candidate].next;
        return candidate;
    }

    std::uint16_t child(std::uint32_t code, std::uint8_t byte) const {
        return is_entry(code) ? entry_child(code, byte) : literal_child(code, byte);
    }

    // The path rule for the next entry of a phrase being used, shortest entry first. `cursor`
    // starts as the newest entry; entries already in place (common when a phrase repeats) only
    // move the cursor.
    void touch_in_path(std::uint16_t entry, std::uint16_t& cursor) {
        if (entry == cursor) [[likely]] {
            cursor = recency_[cursor].older;
            return;
        }
        unlink(entry);
        if (cursor == none) // cannot happen while every path entry is live; kept for safety
            link_oldest(entry);
        else
            link_newer_than(entry, cursor);
    }

    // Writes the phrase of `code` (length(code) bytes) to `phrase` and applies the path rule.
    // Walking the parents gives the path longest entry first, so it is kept and then applied
    // shortest first with the same cursor as packing: the order comes out the same as moving
    // each entry passed to the newest end, with far fewer link updates.
    void spell(std::uint32_t code, std::uint8_t* phrase) {
        std::uint16_t path[max_phrase_length];
        std::uint32_t count = 0;
        std::uint32_t at = length_[code];
        while (is_entry(code)) {
            phrase[--at] = byte_[code];
            path[count++] = static_cast<std::uint16_t>(code);
            code = parent_[code];
        }
        phrase[0] = static_cast<std::uint8_t>(code);
        std::uint16_t cursor = newest_;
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
            const std::uint16_t code = take_code(parent);
            if (code == none)
                return;
            add_entry(code, parent, phrase[i], previous_length + i + 1);
            parent = code;
        }
    }

private:
    struct RecencyLinks {
        std::uint16_t newer;
        std::uint16_t older;
    };
    struct SiblingLinks {
        std::uint16_t next; // children of an entry, newest first
        std::uint16_t previous;
    };

    // A never-used code while there are any, else the oldest entry taken out of the list and out
    // of its parent's children (it has none of its own). None when the oldest is `parent` itself.
    std::uint16_t take_code(std::uint16_t parent) {
        if (next_code_ < code_limit) [[unlikely]] {
            const auto code = static_cast<std::uint16_t>(next_code_++);
            if (next_code_ - literal_count == 1u << code_width_)
                ++code_width_;
            return code;
        }
        const std::uint16_t code = oldest_;
        if (code == parent) [[unlikely]]
            return none;
        unlink_oldest();
        detach_child(code);
        return code;
    }

    void add_entry(std::uint16_t code, std::uint16_t parent, std::uint8_t byte,
                   std::uint32_t length) {
        parent_[code] = parent;
        byte_[code] = byte;
        length_[code] = static_cast<std::uint8_t>(length);
        first_child_[code] = none;
        if (is_entry(parent)) {
            attach_entry_child(code, parent);
            link_older_than(code, parent);
        } else {
            literal_children_[(std::uint32_t{parent} << 8) | byte] = code;
            link_newest(code);
        }
    }

    void attach_entry_child(std::uint16_t code, std::uint16_t parent) {
        const std::uint16_t first = first_child_[parent];
        siblings_[code] = {first, none};
        if (first != none)
            siblings_[first].previous = code;
        first_child_[parent] = code;
    }

    void detach_child(std::uint16_t code) {
        const std::uint16_t parent = parent_[code];
        if (!is_entry(parent)) {
            literal_children_[(std::uint32_t{parent} << 8) | byte_[code]] = none;
            return;
        }
        const SiblingLinks links = siblings_[code];
        if (links.previous == none)
            first_child_[parent] = links.next;
        else
            siblings_[links.previous].next = links.next;
        if (links.next != none)
            siblings_[links.next].previous = links.previous;
    }

    void unlink(std::uint16_t code) {
        const RecencyLinks links = recency_[code];
        if (links.newer == none)
            newest_ = links.older;
        else
            recency_[links.newer].older = links.older;
        if (links.older == none)
            oldest_ = links.newer;
        else
            recency_[links.older].newer = links.newer;
    }

    void unlink_oldest() {
        const std::uint16_t newer = recency_[oldest_].newer;
        if (newer == none)
            newest_ = none;
        else
            recency_[newer].older = none;
        oldest_ = newer;
    }

    void link_newest(std::uint16_t code) {
        recency_[code] = {none, newest_};
        if (newest_ == none)
            oldest_ = code;
        else
            recency_[newest_].newer = code;
        newest_ = code;
    }

    void link_oldest(std::uint16_t code) {
        recency_[code] = {oldest_, none};
        if (oldest_ == none)
            newest_ = code;
        else
            recency_[oldest_].older = code;
        oldest_ = code;
    }

    void link_older_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t older = recency_[anchor].older;
        recency_[code] = {anchor, older};
        recency_[anchor].older = code;
        if (older == none)
            oldest_ = code;
        else
            recency_[older].newer = code;
    }

    void link_newer_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t newer = recency_[anchor].newer;
        recency_[code] = {newer, anchor};
        recency_[anchor].newer = code;
        if (newer == none)
            newest_ = code;
        else
            recency_[newer].older = code;
    }

    std::array<std::uint16_t, code_limit> parent_{};
    std::array<std::uint8_t, code_limit> byte_{};
    std::array<std::uint8_t, code_limit> length_{};
    std::array<RecencyLinks, code_limit> recency_{};
    std::array<std::uint16_t, code_limit> first_child_{};
    std::array<SiblingLinks, code_limit> siblings_{};
    std::array<std::uint16_t, literal_count * 256> literal_children_{};
    std::uint32_t next_code_ = literal_count;
    unsigned code_width_ = 1;
    std::uint16_t newest_ = none;
    std::uint16_t oldest_ = none;
};

} // namespace qel::archive::detail
