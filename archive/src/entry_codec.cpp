#include "qel/archive/entry_codec.hpp"

#include "codec_dictionary.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace qel::archive {
namespace {

using detail::CodecDictionary;
using detail::literal_count;
using detail::max_phrase_length;

// Multi-byte loads and stores in stream order (most significant byte first).
std::uint32_t to_big_endian(std::uint32_t value) {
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

    // `count` is at most 14 and fewer than 32 bits are pending, so the buffer cannot overflow.
    void put(std::uint32_t value, unsigned count) {
        buffer_ = (buffer_ << count) | value;
        pending_ += count;
        if (pending_ >= 32) {
            pending_ -= 32;
            const std::uint32_t word =
                to_big_endian(static_cast<std::uint32_t>(buffer_ >> pending_));
            std::memcpy(out_, &word, sizeof word);
            out_ += 4;
        }
    }

    // Returns the end of the written bytes.
    std::uint8_t* finish() {
        while (pending_ >= 8) {
            pending_ -= 8;
            *out_++ = static_cast<std::uint8_t>(buffer_ >> pending_);
        }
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

    // Makes at least 14 bits available, enough for one token.
    void prepare_token() {
        if (available_ < 14)
            refill();
    }

    // The next `count` bits (at most 14, after prepare_token) without consuming them.
    std::uint32_t peek(unsigned count) const {
        return static_cast<std::uint32_t>(buffer_ >> (64 - count));
    }

    void consume(unsigned count) {
        buffer_ <<= count;
        available_ -= count;
    }

    // True once every bit still to come lies beyond the stream.
    bool exhausted() const { return next_ * 8 - available_ >= bytes_.size() * 8; }

private:
    // Makes at least 56 bits available.
    void refill() {
        if (next_ + 8 <= bytes_.size()) [[likely]] {
            std::uint64_t word;
            std::memcpy(&word, bytes_.data() + next_, sizeof word);
            buffer_ |= from_big_endian(word) >> available_;
            next_ += (63 - available_) >> 3;
            available_ |= 56;
            return;
        }
        while (available_ <= 56) {
            const std::uint64_t byte = next_ < bytes_.size() ? bytes_[next_] : 0xFFu;
            ++next_;
            buffer_ |= byte << (56 - available_);
            available_ += 8;
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned available_ = 0;
};

// Follows the input down the dictionary from its first byte as far as entries exist, applying
// the path rule to each entry passed. Returns the code of the longest match.
std::uint16_t match_phrase(CodecDictionary& dictionary, const std::uint8_t* data,
                           std::size_t& position, std::size_t size) {
    std::uint16_t node = data[position++];
    if (position == size)
        return node;
    std::uint16_t next = dictionary.literal_child(node, data[position]);
    if (next == CodecDictionary::none)
        return node;
    std::uint16_t cursor = dictionary.newest();
    do {
        dictionary.touch_in_path(next, cursor);
        node = next;
        if (++position == size)
            break;
        next = dictionary.entry_child(node, data[position]);
    } while (next != CodecDictionary::none);
    return node;
}

} // namespace

std::vector<std::uint8_t> EntryCodec::pack(std::span<const std::uint8_t> input) {
    const std::size_t size = input.size();
    if (size == 0)
        return {};

    // 9 bits per byte at most, plus room for the writer's 4-byte stores. In a 32-bit program
    // that bound can exceed the address space: refused as the allocation itself would be.
    std::vector<std::uint8_t> out;
    if (size / 8 > (out.max_size() - 16) / 9)
        throw std::length_error("EntryCodec::pack: input too large");
    out.resize(size / 8 * 9 + 16);
    auto dictionary = std::make_unique<CodecDictionary>();
    BitWriter writer(out.data());

    const std::uint8_t* data = input.data();
    std::size_t position = 0;
    std::uint16_t previous = CodecDictionary::none;
    bool has_previous = false;
    while (position < size) {
        const std::size_t start = position;
        const std::uint16_t node = match_phrase(*dictionary, data, position, size);
        if (CodecDictionary::is_entry(node)) {
            const unsigned width = dictionary->code_width();
            writer.put((1u << width) | (node - literal_count), width + 1);
        } else {
            writer.put(node, 9);
        }
        if (has_previous) [[likely]]
            dictionary->grow(previous, data + start, position - start);
        previous = node;
        has_previous = true;
    }
    out.resize(static_cast<std::size_t>(writer.finish() - out.data()));
    return out;
}

std::expected<std::vector<std::uint8_t>, UnpackFailure>
EntryCodec::unpack(std::span<const std::uint8_t> packed, std::uint32_t unpacked_length) {
    if (packed.empty())
        return std::unexpected(UnpackFailure::EmptyStream);

    std::vector<std::uint8_t> out;
    std::unique_ptr<CodecDictionary> dictionary;
    try {
        out.resize(unpacked_length);
        dictionary = std::make_unique<CodecDictionary>();
    } catch (const std::bad_alloc&) {
        return std::unexpected(UnpackFailure::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(UnpackFailure::OutOfMemory);
    }

    BitReader reader(packed);
    std::uint8_t* const output = out.data();
    std::uint8_t overflow[max_phrase_length];
    std::size_t written = 0;
    std::uint16_t previous = CodecDictionary::none;
    bool has_previous = false;
    // A stream read wholly past its end always ends at the next token; the check below only
    // guards that promise.
    while (!reader.exhausted()) {
        reader.prepare_token();
        std::uint32_t code;
        if (reader.peek(1) == 0) {
            code = reader.peek(9) & 0xFFu;
            reader.consume(9);
        } else {
            const unsigned width = dictionary->code_width();
            code = literal_count + (reader.peek(width + 1) & ((1u << width) - 1));
            reader.consume(width + 1);
            if (code >= dictionary->next_code())
                break;
        }

        // The phrase goes straight into the output; only one that does not fit whole (the
        // last, or padding read as a token) goes through a buffer and is cut.
        const std::size_t length = dictionary->length(code);
        const bool fits = length <= unpacked_length - written;
        std::uint8_t* const phrase = fits ? output + written : overflow;
        dictionary->spell(code, phrase);
        if (fits) [[likely]] {
            written += length;
        } else if (written < unpacked_length) {
            std::memcpy(output + written, phrase, unpacked_length - written);
            written = unpacked_length;
        }
        if (has_previous) [[likely]]
            dictionary->grow(previous, phrase, length);
        previous = static_cast<std::uint16_t>(code);
        has_previous = true;
    }
    return out;
}

} // namespace qel::archive
