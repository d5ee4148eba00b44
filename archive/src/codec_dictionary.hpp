#pragma once
// The codec's dictionary: fixed tables for the 8192 codes, a children index and a recency list.
// Shared by packing and unpacking so both sides apply exactly the same growth and reuse rules.
//
// Once the dictionary is full, nearly every input byte takes the oldest entry out of both
// structures and puts it back elsewhere. What decides the speed of that is cache misses and
// mispredicted branches more than instructions, so:
// - everything about a code sits in one 16-byte node (one cache line), and children hang off
//   their parent, which was used a moment ago and is still in the cache;
// - the recency list is circular around a sentinel and every child knows which link points at
//   it, so taking an entry out needs no search and no branch.
// Measured alternatives: one array per field, and a hash table for children, cost fewer
// instructions but about three times as many cache misses, and were no faster.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

inline constexpr std::uint32_t literal_count = 256;
inline constexpr std::uint32_t code_limit = 8192;
inline constexpr std::uint32_t max_phrase_length = 100;

class CodecDictionary {
public:
    // 0 is a literal, so it never names an entry: it marks "none" in every link, and its node is
    // the sentinel that closes the recency circle.
    static constexpr std::uint16_t none = 0;

    CodecDictionary() {
        for (std::uint32_t code = 0; code < literal_count; ++code)
            nodes_[code].length = 1;
    }

    static bool is_entry(std::uint32_t code) { return code >= literal_count; }
    std::uint32_t next_code() const { return next_code_; }
    std::uint32_t length(std::uint32_t code) const { return nodes_[code].length; }
    std::uint16_t newest() const { return nodes_[none].older; }
    std::uint16_t oldest() const { return nodes_[none].newer; }
    // Bit length of the number of entries in use, at least 1; kept up to date as codes are taken.
    unsigned code_width() const { return code_width_; }

    // Literals have a direct table: they may have all 256 children, and every match starts at
    // one. Entries have few children, kept in a list.
    std::uint16_t literal_child(std::uint32_t literal, std::uint8_t byte) const {
        return literal_children_[(literal << 8) | byte];
    }

    std::uint16_t entry_child(std::uint32_t entry, std::uint8_t byte) const {
        std::uint16_t candidate = nodes_[entry].links[first_child];
        while (candidate != none && nodes_[candidate].byte != byte)
            candidate = nodes_[candidate].links[next_sibling];
        return candidate;
    }

    std::uint16_t child(std::uint32_t code, std::uint8_t byte) const {
        return is_entry(code) ? entry_child(code, byte) : literal_child(code, byte);
    }

    // The path rule for the next entry of a phrase being used, shortest entry first. `cursor`
    // starts as the newest entry (none when the list is empty, which puts the entry at the
    // oldest end); entries already in place only move the cursor.
    void touch_in_path(std::uint16_t entry, std::uint16_t& cursor) {
        if (entry == cursor) {
            cursor = nodes_[cursor].older;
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
        std::uint32_t at = nodes_[code].length;
        while (is_entry(code)) {
            phrase[--at] = nodes_[code].byte;
            path[count++] = static_cast<std::uint16_t>(code);
            code = nodes_[code].parent;
        }
        phrase[0] = static_cast<std::uint8_t>(code);
        std::uint16_t cursor = newest();
        while (count > 0)
            touch_in_path(path[--count], cursor);
    }

    // Adds the previous phrase (code `previous`) followed by every prefix of `phrase`, reusing the
    // least recently used entry once all codes are taken.
    void grow(std::uint16_t previous, const std::uint8_t* phrase, std::size_t phrase_length) {
        const std::uint32_t previous_length = nodes_[previous].length;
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
    // The two links of a node that can point at a child: its next sibling and, for an entry, its
    // first child. A child remembers the one pointing at it as node * 2 + which.
    static constexpr unsigned next_sibling = 0;
    static constexpr unsigned first_child = 1;
    // Children of literals are in no list: they point back at this link, which nothing reads.
    static constexpr std::uint16_t unused_link = none * 2 + first_child;
    // Slot past the literal table that absorbs the clearing of a non-literal parent's slot.
    static constexpr std::uint32_t unused_literal_slot = literal_count * 256;

    std::uint16_t& link(std::uint16_t id) { return nodes_[id >> 1].links[id & 1]; }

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
        const Node& node = nodes_[code];
        const std::uint16_t next = node.links[next_sibling];
        const std::uint16_t from = node.pointed_from;
        link(from) = next;
        nodes_[next].pointed_from = from; // nodes_[none] at the end of a list: never read
        const std::uint32_t parent = node.parent;
        literal_children_[is_entry(parent) ? unused_literal_slot : (parent << 8) | node.byte] =
            none;
    }

    // A new entry goes just older than its parent, or at the newest end below a literal.
    void add_leaf(std::uint16_t code, std::uint16_t parent, std::uint8_t byte,
                  std::uint32_t length) {
        Node& node = nodes_[code];
        node.parent = parent;
        node.byte = byte;
        node.length = static_cast<std::uint8_t>(length);
        if (is_entry(parent)) {
            const std::uint16_t first = nodes_[parent].links[first_child];
            node.links[next_sibling] = first;
            node.pointed_from = static_cast<std::uint16_t>(parent * 2 + first_child);
            nodes_[first].pointed_from = static_cast<std::uint16_t>(code * 2 + next_sibling);
            nodes_[parent].links[first_child] = code;
            link_older_than(code, parent);
        } else {
            literal_children_[(std::uint32_t{parent} << 8) | byte] = code;
            node.links[next_sibling] = none;
            node.pointed_from = unused_link;
            link_older_than(code, none);
        }
    }

    // The recency list is circular through the sentinel none: its older link is the newest entry
    // and its newer link the oldest.
    void unlink(std::uint16_t code) {
        const std::uint16_t newer = nodes_[code].newer;
        const std::uint16_t older = nodes_[code].older;
        nodes_[newer].older = older;
        nodes_[older].newer = newer;
    }

    void link_older_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t older = nodes_[anchor].older;
        nodes_[code].newer = anchor;
        nodes_[code].older = older;
        nodes_[anchor].older = code;
        nodes_[older].newer = code;
    }

    void link_newer_than(std::uint16_t code, std::uint16_t anchor) {
        const std::uint16_t newer = nodes_[anchor].newer;
        nodes_[code].newer = newer;
        nodes_[code].older = anchor;
        nodes_[anchor].newer = code;
        nodes_[newer].older = code;
    }

    struct Node {
        std::uint16_t parent;
        std::uint8_t byte;
        std::uint8_t length;
        std::uint16_t newer; // recency list
        std::uint16_t older;
        std::uint16_t links[2];     // next_sibling, first_child (an entry's children, newest first)
        std::uint16_t pointed_from; // the link pointing at this child, see link()
        std::uint16_t unused;
    };
    static_assert(sizeof(Node) == 16);

    std::array<Node, code_limit> nodes_{};
    std::array<std::uint16_t, literal_count * 256 + 1> literal_children_{};
    std::uint32_t next_code_ = literal_count;
    unsigned code_width_ = 1;
};

} // namespace qel::archive::detail
