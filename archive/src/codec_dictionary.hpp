#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list.
// Shared by packing and unpacking so both sides apply exactly the same growth and reuse rules.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

inline constexpr std::uint32_t literal_count = 256;
inline constexpr std::uint32_t code_limit = 8192;
inline constexpr std::uint32_t max_phrase_length = 100;

class CodecDictionary {
public:
    // 0 is a literal, so it never names an entry: it marks "none" in links and slots.
    static constexpr std::uint16_t none = 0;

    CodecDictionary() { reset(); }

    void reset() {
        slots_.fill(none);
        for (std::uint32_t code = 0; code < literal_count; ++code)
            length_[code] = 1;
        next_code_ = literal_count;
        newest_ = none;
        oldest_ = none;
    }

    static bool is_entry(std::uint32_t code) { return code >= literal_count; }
    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(std::uint32_t code) const { return length_[code]; }
    std::uint8_t last_byte(std::uint32_t code) const {
        return static_cast<std::uint8_t>(key_[code] & 0xFFu);
    }
    std::uint16_t parent(std::uint32_t code) const {
        return static_cast<std::uint16_t>(key_[code] >> 8);
    }
    std::uint16_t newest() const { return newest_; }
    std::uint16_t older(std::uint16_t code) const { return older_[code]; }

    // Bit length of the number of entries in use, at least 1.
    unsigned code_width() const {
        auto width = static_cast<unsigned>(std::bit_width(next_code_ - literal_count));
        return width == 0 ? 1 : width;
    }

    // The child of `code` for `byte`, or none.
    std::uint16_t child(std::uint32_t code, std::uint8_t byte) const {
        const std::uint32_t key = (code << 8) | byte;
        for (std::uint32_t slot = home_slot(key);; slot = (slot + 1) & slot_mask) {
            const std::uint16_t candidate = slots_[slot];
            if (candidate == none || key_[candidate] == key)
                return candidate;
        }
    }

    // Packing's path rule: `entry` is the next entry of the phrase being matched; `cursor` starts
    // as the newest entry when the match begins.
    void touch_in_path(std::uint16_t entry, std::uint16_t& cursor) {
        if (entry == cursor) {
            cursor = older_[cursor];
            return;
        }
        unlink(entry);
        if (cursor == none)
            link_oldest(entry);
        else
            link_newer_than(entry, cursor);
    }

    // Unpacking's path rule, applied while walking from the token's code towards its literal.
    void make_newest(std::uint16_t entry) {
        if (entry == newest_)
            return;
        unlink(entry);
        link_newest(entry);
    }

    // Adds the previous phrase (code `previous`) followed by every prefix of `phrase`, reusing the
    // least recently used entry once all codes are taken.
    void grow(std::uint16_t previous, const std::uint8_t* phrase, std::size_t phrase_length) {
        const std::uint32_t previous_length = length_[previous];
        if (previous_length + 1 > max_phrase_length)
            return;
        std::size_t limit = max_phrase_length - previous_length;
        if (phrase_length < limit)
            limit = phrase_length;

        std::uint16_t parent = previous;
        std::size_t i = 0;
        for (; i < limit; ++i) {
            const std::uint16_t existing = child(parent, phrase[i]);
            if (existing == none)
                break;
            parent = existing;
        }
        // From here on every parent is a new entry without children.
        for (; i < limit; ++i) {
            std::uint16_t code;
            if (next_code_ < code_limit) {
                code = static_cast<std::uint16_t>(next_code_++);
            } else {
                code = oldest_;
                if (code == parent)
                    return;
                unlink(code);
                erase_child(code);
            }
            key_[code] = (std::uint32_t{parent} << 8) | phrase[i];
            length_[code] = static_cast<std::uint8_t>(length_[parent] + 1);
            insert_child(code);
            if (is_entry(parent))
                link_older_than(code, parent);
            else
                link_newest(code);
            parent = code;
        }
    }

private:
    static constexpr unsigned slot_bits = 14;
    static constexpr std::uint32_t slot_count = 1u << slot_bits;
    static constexpr std::uint32_t slot_mask = slot_count - 1;

    static std::uint32_t home_slot(std::uint32_t key) {
        return (key * 0x9E3779B1u) >> (32 - slot_bits);
    }

    void insert_child(std::uint16_t code) {
        std::uint32_t slot = home_slot(key_[code]);
        while (slots_[slot] != none)
            slot = (slot + 1) & slot_mask;
        slots_[slot] = code;
    }

    // Linear probing with backward-shift deletion keeps lookups free of tombstones.
    void erase_child(std::uint16_t code) {
        std::uint32_t hole = home_slot(key_[code]);
        while (slots_[hole] != code)
            hole = (hole + 1) & slot_mask;
        slots_[hole] = none;
        for (std::uint32_t slot = (hole + 1) & slot_mask; slots_[slot] != none;
             slot = (slot + 1) & slot_mask) {
            const std::uint32_t home = home_slot(key_[slots_[slot]]);
            const bool stays = hole <= slot ? (hole < home && home <= slot)
                                            : (hole < home || home <= slot);
            if (stays)
                continue;
            slots_[hole] = slots_[slot];
            slots_[slot] = none;
            hole = slot;
        }
    }

    void unlink(std::uint16_t code) {
        const std::uint16_t newer = newer_[code];
        const std::uint16_t older = older_[code];
        if (newer == none)
            newest_ = older;
        else
            older_[newer] = older;
        if (older == none)
            oldest_ = newer;
        else
            newer_[older] = newer;
    }

    void link_newest(std::uint16_t code) {
        newer_[code] = none;
        older_[code] = newest_;
        if (newest_ == none)
            oldest_ = code;
        else
            newer_[newest_] = code;
        newest_ = code;
    }

    void link_oldest(std::uint16_t code) {
        older_[code] = none;
        newer_[code] = oldest_;
        if (oldest_ == none)
            newest_ = code;
        else
            older_[oldest_] = code;
        oldest_ = code;
    }

    void link_older_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t older = older_[anchor];
        newer_[code] = anchor;
        older_[code] = older;
        older_[anchor] = code;
        if (older == none)
            oldest_ = code;
        else
            newer_[older] = code;
    }

    void link_newer_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t newer = newer_[anchor];
        older_[code] = anchor;
        newer_[code] = newer;
        newer_[anchor] = code;
        if (newer == none)
            newest_ = code;
        else
            older_[newer] = code;
    }

    // key = parent << 8 | last byte: one comparison finds a child.
    std::array<std::uint32_t, code_limit> key_{};
    std::array<std::uint8_t, code_limit> length_{};
    std::array<std::uint16_t, code_limit> newer_{};
    std::array<std::uint16_t, code_limit> older_{};
    std::array<std::uint16_t, slot_count> slots_{};
    std::uint32_t next_code_ = literal_count;
    std::uint16_t newest_ = none;
    std::uint16_t oldest_ = none;
};

} // namespace qel::archive::detail
