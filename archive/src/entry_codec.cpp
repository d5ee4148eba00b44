#include "qel/archive/entry_codec.hpp"

#include "codec_dictionary.hpp"
#include "stream_bits.hpp"
#include "unpack_dictionary.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace qel::archive {
namespace {

using detail::CodecDictionary;
using detail::literal_count;
using detail::max_phrase_length;
using detail::UnpackDictionary;

// Multi-byte loads and stores in stream order (most significant byte first).
std::uint64_t to_big_endian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return std::byteswap(value);
    return value;
}

std::uint64_t from_big_endian(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return std::byteswap(value);
    return value;
}

// Most significant bit first; the last byte is completed with 0 bits.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    // `count` is 9 to 14. The whole bytes go out at once: 8 bytes are stored each time and the
    // next store overwrites those past the last whole byte, so there must be 8 bytes of room.
    void put(std::uint32_t value, unsigned count) {
        buffer_ = (buffer_ << count) | value;
        pending_ += count;
        const std::uint64_t word = to_big_endian(buffer_ << (64 - pending_));
        std::memcpy(out_, &word, sizeof word);
        out_ += pending_ >> 3;
        pending_ &= 7;
    }

    // Returns the end of the written bytes.
    std::uint8_t* finish() {
        if (pending_ > 0)
            *out_++ = static_cast<std::uint8_t>(buffer_ << (8 - pending_));
        pending_ = 0;
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t buffer_ = 0;
    unsigned pending_ = 0;
};

// Most significant bit first; every bit past the end of the stream reads as 1. The next bits
// sit at the top of a 64-bit buffer, refilled 8 bytes at a time away from the end.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Makes at least 28 bits available: one token, and the next one to look ahead at. Returns
    // false once every bit still to come lies beyond the stream.
    bool prepare_token() {
        if (next_ + 8 <= bytes_.size()) [[likely]] {
            std::uint64_t word;
            std::memcpy(&word, bytes_.data() + next_, sizeof word);
            buffer_ |= from_big_endian(word) >> available_;
            next_ += (63 - available_) >> 3;
            available_ |= 56;
            return true;
        }
        if (exhausted())
            return false;
        while (available_ <= 56) {
            const std::uint64_t byte = next_ < bytes_.size() ? bytes_[next_] : 0xFFu;
            ++next_;
            buffer_ |= byte << (56 - available_);
            available_ += 8;
        }
        return true;
    }

    // The next `count` bits (at most 28, after prepare_token) without consuming them.
    std::uint32_t peek(unsigned count) const {
        return static_cast<std::uint32_t>(buffer_ >> (64 - count));
    }

    void consume(unsigned count) {
        buffer_ <<= count;
        available_ -= count;
    }

private:
    bool exhausted() const { return detail::stream_exhausted(next_, available_, bytes_.size()); }

    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned available_ = 0;
};

// Once every code is taken, the next token's code is known before this one is done: its node
// is fetched meanwhile (a literal fetches the sentinel's, in the cache anyway).
template <class Dictionary>
[[gnu::always_inline]] inline void prefetch_next_code(const Dictionary& dictionary,
                                                      const BitReader& reader) {
    const std::uint32_t ahead = reader.peek(14);
    dictionary.prefetch_node(
        Dictionary::ref((literal_count + ahead) & -(ahead >> 13) & (detail::code_limit - 1)));
}

// Where unpacking stands between tokens, so that the general dictionary can take over from the
// unpacker's own in the middle of a stream.
struct UnpackCursor {
    BitReader reader;
    std::uint8_t* output;
    std::uint32_t unpacked_length;
    std::size_t written = 0;
    std::uint32_t previous = 0; // the previous token's code
    // The last token read: its code and phrase (in the output, or in `overflow` or `literal`).
    std::uint32_t code = 0;
    const std::uint8_t* phrase = nullptr;
    std::uint32_t phrase_length = 0;
    std::uint8_t literal = 0;
    std::uint8_t overflow[max_phrase_length]{};
};

// The growth rule after the token in `at`. Only the unpacker's own dictionary can refuse it.
template <class Dictionary>
[[gnu::always_inline]] inline bool grow_after_token(Dictionary& dictionary,
                                                    const UnpackCursor& at) {
    const auto previous = Dictionary::ref(at.previous);
    if constexpr (std::is_same_v<Dictionary, UnpackDictionary>) {
        return at.phrase_length == 1 ? dictionary.grow_one(previous, *at.phrase)
                                     : dictionary.grow(previous, at.phrase, at.phrase_length);
    } else {
        dictionary.grow(previous, at.phrase, at.phrase_length);
        return true;
    }
}

// Reads, spells and grows tokens until the stream ends (true), or until the dictionary cannot
// grow after a token (false): that token is spelled and written, and left in `at` to be grown.
template <class Dictionary> bool unpack_tokens(Dictionary& dictionary, UnpackCursor& at) {
    BitReader& reader = at.reader;
    // A stream read wholly past its end always ends at the next token; the check in
    // prepare_token only guards that promise.
    while (reader.prepare_token()) {
        if (reader.peek(1) == 0) {
            // A literal: one byte, no entry to touch.
            at.literal = static_cast<std::uint8_t>(reader.peek(9));
            reader.consume(9);
            prefetch_next_code(dictionary, reader);
            if (at.written < at.unpacked_length)
                at.output[at.written++] = at.literal;
            at.code = at.literal;
            at.phrase = &at.literal;
            at.phrase_length = 1;
        } else {
            const unsigned width = dictionary.code_width();
            const std::uint32_t code =
                literal_count + (reader.peek(width + 1) & ((1u << width) - 1));
            reader.consume(width + 1);
            if (code >= dictionary.next_code())
                break;
            prefetch_next_code(dictionary, reader);

            // The phrase goes straight into the output; only one that does not fit whole (the
            // last, or padding read as a token) goes through a buffer and is cut.
            const auto node = Dictionary::ref(code);
            const std::uint32_t length = dictionary.length(node);
            const bool fits = length <= at.unpacked_length - at.written;
            std::uint8_t* const phrase = fits ? at.output + at.written : at.overflow;
            dictionary.spell(node, phrase);
            if (fits) [[likely]] {
                at.written += length;
            } else if (at.written < at.unpacked_length) {
                std::memcpy(at.output + at.written, phrase, at.unpacked_length - at.written);
                at.written = at.unpacked_length;
            }
            at.code = code;
            at.phrase = phrase;
            at.phrase_length = length;
        }
        if (!grow_after_token(dictionary, at)) [[unlikely]]
            return false;
        at.previous = at.code;
    }
    return true;
}

// Follows the input down the dictionary from its first byte as far as entries exist, applying
// the path rule to each entry passed. Returns the node of the longest match.
CodecDictionary::Ref match_phrase(CodecDictionary& dictionary, const std::uint8_t* data,
                                  std::size_t& position, std::size_t size) {
    const std::uint8_t first = data[position++];
    if (position == size)
        return CodecDictionary::ref(first);
    CodecDictionary::Ref next = dictionary.literal_child(first, data[position]);
    if (next == CodecDictionary::none)
        return CodecDictionary::ref(first);
    CodecDictionary::Ref node;
    CodecDictionary::Ref cursor = dictionary.newest();
    do {
        dictionary.touch_in_path(next, cursor);
        node = next;
        if (++position == size)
            break;
        next = dictionary.entry_child_to_front(node, data[position]);
    } while (next != CodecDictionary::none);
    return node;
}

} // namespace

std::vector<std::uint8_t> EntryCodec::pack(std::span<const std::uint8_t> input) {
    const std::size_t size = input.size();
    if (size == 0)
        return {};

    // 9 bits per byte at most, plus room for the writer's 8-byte stores. In a 32-bit program
    // that bound can exceed the address space: refused as the allocation itself would be.
    std::vector<std::uint8_t> out;
    if (size / 8 > (out.max_size() - 16) / 9)
        throw std::length_error("EntryCodec::pack: input too large");
    out.resize(size / 8 * 9 + 16);
    auto dictionary = std::make_unique<CodecDictionary>();
    BitWriter writer(out.data());

    // The dictionary starts empty, so the first token is the first byte and grows nothing.
    const std::uint8_t* data = input.data();
    writer.put(data[0], 9);
    CodecDictionary::Ref previous = CodecDictionary::ref(data[0]);
    std::size_t position = 1;
    while (position < size) {
        const std::size_t start = position;
        const CodecDictionary::Ref node = match_phrase(*dictionary, data, position, size);
        if (CodecDictionary::is_entry(node)) {
            const unsigned width = dictionary->code_width();
            writer.put((1u << width) | (CodecDictionary::code(node) - literal_count), width + 1);
        } else {
            writer.put(CodecDictionary::code(node), 9);
        }
        dictionary->grow_after_match(previous, data + start,
                                     static_cast<std::uint32_t>(position - start));
        previous = node;
    }
    out.resize(static_cast<std::size_t>(writer.finish() - out.data()));
    return out;
}

std::expected<std::vector<std::uint8_t>, UnpackFailure>
EntryCodec::unpack(std::span<const std::uint8_t> packed, std::uint32_t unpacked_length) {
    if (packed.empty())
        return std::unexpected(UnpackFailure::EmptyStream);

    std::vector<std::uint8_t> out;
    std::unique_ptr<UnpackDictionary> dictionary;
    try {
        out.resize(unpacked_length);
        dictionary = std::make_unique<UnpackDictionary>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(UnpackFailure::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(UnpackFailure::OutOfMemory);
    }

    UnpackCursor at{.reader = BitReader(packed),
                    .output = out.data(),
                    .unpacked_length = unpacked_length,
                    .overflow = {}};
    // The dictionary starts empty: the first token is a literal, or any code ends the stream.
    at.reader.prepare_token();
    if (at.reader.peek(1) != 0)
        return out;
    at.previous = at.reader.peek(9);
    at.reader.consume(9);
    if (unpacked_length > 0)
        at.output[at.written++] = static_cast<std::uint8_t>(at.previous);
    if (unpack_tokens(*dictionary, at))
        return out;

    // A stream not packed with the longest phrases: the general dictionary takes over.
    std::unique_ptr<CodecDictionary> general;
    try {
        general = std::make_unique<CodecDictionary>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(UnpackFailure::OutOfMemory);
    }
    dictionary->restore_into(*general);
    grow_after_token(*general, at);
    at.previous = at.code;
    unpack_tokens(*general, at);
    return out;
}

} // namespace qel::archive
