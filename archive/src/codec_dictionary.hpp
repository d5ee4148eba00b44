#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list
// (about 256 KB in all).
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
    // 0 is a literal, so it never names an entry: it marks "none" in every link.
    static constexpr std::uint16_t none = 0;

    CodecDictionary() { reset(); }

    void reset() {
        literal_children_.fill(none);
        for (std::uint32_t code = 0; code < literal_count; ++code)
            nodes_[code].length = 1;
        next_code_ = literal_count;
        newest_ = none;
        oldest_ = none;
    }

    static bool is_entry(std::uint32_t code) { return code >= literal_count; }
    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(std::uint32_t code) const { return nodes_[code].length; }
    std::uint8_t last_byte(std::uint32_t code) const { return nodes_[code].byte; }
    std::uint16_t parent(std::uint32_t code) const { return nodes_[code].parent; }
    std::uint16_t newest() const { return newest_; }

    // Bit length of the number of entries in use, at least 1.
    unsigned code_width() const {
        auto width = static_cast<unsigned>(std::bit_width(next_code_ - literal_count));
        return width == 0 ? 1 : width;
    }

    // The child of `code` for `byte`, or none. Literals have a direct table (they may have all
    // 256 children); entries keep a list of siblings, newest first.
    std::uint16_t child(std::uint32_t code, std::uint8_t byte) const {
        if (!is_entry(code))
            return literal_children_[(code << 8) | byte];
        std::uint16_t candidate = nodes_[code].first_child;
        while (candidate != none && nodes_[candidate].byte != byte)
            candidate = nodes_[candidate].next_sibling;
        return candidate;
    }

    // Packing's path rule: `entry` is the next entry of the phrase being matched; `cursor` starts
    // as the newest entry when the match begins.
    void touch_in_path(std::uint16_t entry, std::uint16_t& cursor) {
        if (entry == cursor) {
            cursor = nodes_[cursor].older;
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
        const std::uint32_t previous_length = nodes_[previous].length;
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
                detach_child(code);
            }
            Node& node = nodes_[code];
            node.parent = parent;
            node.byte = phrase[i];
            node.length = static_cast<std::uint8_t>(nodes_[parent].length + 1);
            node.first_child = none;
            attach_child(code);
            if (is_entry(parent))
                link_older_than(code, parent);
            else
                link_newest(code);
            parent = code;
        }
    }

private:
    struct Node {
        std::uint16_t parent;
        std::uint8_t byte;
        std::uint8_t length;
        std::uint16_t newer; // recency list
        std::uint16_t older;
        std::uint16_t first_child; // children of an entry, newest first
        std::uint16_t next_sibling;
        std::uint16_t previous_sibling;
        std::uint16_t unused;
    };

    void attach_child(std::uint16_t code) {
        Node& node = nodes_[code];
        if (!is_entry(node.parent)) {
            literal_children_[(std::uint32_t{node.parent} << 8) | node.byte] = code;
            return;
        }
        Node& parent = nodes_[node.parent];
        node.previous_sibling = none;
        node.next_sibling = parent.first_child;
        if (parent.first_child != none)
            nodes_[parent.first_child].previous_sibling = code;
        parent.first_child = code;
    }

    void detach_child(std::uint16_t code) {
        const Node& node = nodes_[code];
        if (!is_entry(node.parent)) {
            literal_children_[(std::uint32_t{node.parent} << 8) | node.byte] = none;
            return;
        }
        if (node.previous_sibling == none)
            nodes_[node.parent].first_child = node.next_sibling;
        else
            nodes_[node.previous_sibling].next_sibling = node.next_sibling;
        if (node.next_sibling != none)
            nodes_[node.next_sibling].previous_sibling = node.previous_sibling;
    }

    void unlink(std::uint16_t code) {
        const std::uint16_t newer = nodes_[code].newer;
        const std::uint16_t older = nodes_[code].older;
        if (newer == none)
            newest_ = older;
        else
            nodes_[newer].older = older;
        if (older == none)
            oldest_ = newer;
        else
            nodes_[older].newer = newer;
    }

    void link_newest(std::uint16_t code) {
        nodes_[code].newer = none;
        nodes_[code].older = newest_;
        if (newest_ == none)
            oldest_ = code;
        else
            nodes_[newest_].newer = code;
        newest_ = code;
    }

    void link_oldest(std::uint16_t code) {
        nodes_[code].older = none;
        nodes_[code].newer = oldest_;
        if (oldest_ == none)
            newest_ = code;
        else
            nodes_[oldest_].older = code;
        oldest_ = code;
    }

    void link_older_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t older = nodes_[anchor].older;
        nodes_[code].newer = anchor;
        nodes_[code].older = older;
        nodes_[anchor].older = code;
        if (older == none)
            oldest_ = code;
        else
            nodes_[older].newer = code;
    }

    void link_newer_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t newer = nodes_[anchor].newer;
        nodes_[code].older = anchor;
        nodes_[code].newer = newer;
        nodes_[anchor].newer = code;
        if (newer == none)
            newest_ = code;
        else
            nodes_[newer].older = code;
    }

    std::array<Node, code_limit> nodes_{};
    std::array<std::uint16_t, literal_count * 256> literal_children_{};
    std::uint32_t next_code_ = literal_count;
    std::uint16_t newest_ = none;
    std::uint16_t oldest_ = none;
};

} // namespace qel::archive::detail
