#pragma once
// What the codec's two dictionaries share: one node of 16-bit words per code, referred to by the
// index of its first word (code * WordsPerNode), so following a link is a single scaled load;
// each node's parent, last byte and phrase length; and the recency list through the nodes,
// circular through the sentinel, whose older link is the newest entry and whose newer link the
// oldest. Spelling a phrase applies the path rule the same way for both.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qel::archive::detail {

inline constexpr std::uint32_t literal_count = 256;
inline constexpr std::uint32_t code_limit = 8192;
inline constexpr std::uint32_t max_phrase_length = 100;

template <std::size_t WordsPerNode> class DictionaryNodes {
public:
    // A node reference. 0 is a literal, so it never names an entry: it marks "none" in every
    // link, and its node is the sentinel that closes the recency circle.
    using Ref = std::size_t;
    static constexpr Ref none = 0;

    static constexpr Ref ref(std::uint32_t code) { return Ref{code} * WordsPerNode; }
    static constexpr std::uint32_t code(Ref node) {
        return static_cast<std::uint32_t>(node / WordsPerNode);
    }
    static constexpr bool is_entry(Ref node) { return node >= ref(literal_count); }

    std::uint32_t length(Ref node) const { return words_[node + byte_length] >> 8; }
    Ref newest() const { return words_[none + older]; }

    // Inlined where it is used: a prefetch is no side effect to the compiler, and a call to a
    // function made only of one can be dropped.
    [[gnu::always_inline]] void prefetch_node(Ref node) const { __builtin_prefetch(&words_[node]); }

    // Writes the phrase of `node` (length(node) bytes) to `phrase` and applies the path rule by
    // moving each entry passed, longest first, to the newest end: the shortest ends up newest.
    [[gnu::always_inline]] void spell(Ref node, std::uint8_t* phrase) {
        std::uint32_t at = length(node);
        Ref newest_node = newest();
        while (is_entry(node)) {
            phrase[--at] = static_cast<std::uint8_t>(words_[node + byte_length]);
            const Ref up = words_[node + parent];
            if (node != newest_node) {
                unlink(node);
                link_between(node, none, newest_node);
                newest_node = node;
            }
            node = up;
        }
        phrase[0] = static_cast<std::uint8_t>(code(node));
    }

protected:
    static constexpr std::size_t parent = 0;
    static constexpr std::size_t byte_length = 1; // last byte | phrase length << 8
    static constexpr std::size_t newer = 2;       // recency list
    static constexpr std::size_t older = 3;

    // With `cleared`, every word starts as 0; otherwise only the literals' lengths and the
    // sentinel's links are set, for a dictionary that reads nothing it has not written.
    explicit DictionaryNodes(bool cleared) {
        if (cleared)
            std::ranges::fill(words_, std::uint16_t{0});
        for (std::uint32_t literal = 0; literal < literal_count; ++literal)
            words_[ref(literal) + byte_length] = static_cast<std::uint16_t>(literal | 1u << 8);
        words_[none + newer] = none;
        words_[none + older] = none;
    }
    DictionaryNodes(const DictionaryNodes&) = delete;
    DictionaryNodes& operator=(const DictionaryNodes&) = delete;
    ~DictionaryNodes() = default;

    Ref oldest() const { return words_[none + newer]; }

    // How many bytes of the next phrase the growth adds after a phrase of `previous_length` bytes
    // (less than the longest): its new entries stop at the longest phrase.
    static std::uint32_t growth_limit(std::uint32_t previous_length, std::uint32_t phrase_length) {
        const std::uint32_t room = max_phrase_length - previous_length;
        return phrase_length < room ? phrase_length : room;
    }

    void unlink(Ref node) {
        const Ref newer_node = words_[node + newer];
        const Ref older_node = words_[node + older];
        words_[newer_node + older] = static_cast<std::uint16_t>(older_node);
        words_[older_node + newer] = static_cast<std::uint16_t>(newer_node);
    }

    void link_between(Ref node, Ref newer_node, Ref older_node) {
        words_[node + newer] = static_cast<std::uint16_t>(newer_node);
        words_[node + older] = static_cast<std::uint16_t>(older_node);
        words_[newer_node + older] = static_cast<std::uint16_t>(node);
        words_[older_node + newer] = static_cast<std::uint16_t>(node);
    }

    alignas(64) std::uint16_t words_[code_limit * WordsPerNode];
};

} // namespace qel::archive::detail
