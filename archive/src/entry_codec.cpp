#include "qel/archive/entry_codec.hpp"

#include "codec_dictionary.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace qel::archive {
namespace {

using detail::CodecDictionary;
using detail::literal_count;
using detail::max_phrase_length;

// Most significant bit first; the last byte is completed with 0 bits.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}

    void put(std::uint32_t value, unsigned count) {
        buffer_ = (buffer_ << count) | value;
        pending_ += count;
        if (pending_ >= 32) {
            pending_ -= 32;
            const auto word = static_cast<std::uint32_t>(buffer_ >> pending_);
            out_[0] = static_cast<std::uint8_t>(word >> 24);
            out_[1] = static_cast<std::uint8_t>(word >> 16);
            out_[2] = static_cast<std::uint8_t>(word >> 8);
            out_[3] = static_cast<std::uint8_t>(word);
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

// Most significant bit first; every bit past the end of the stream reads as 1.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The next `count` bits (at most 32) without consuming them.
    std::uint32_t peek(unsigned count) {
        while (available_ <= 56) {
            const std::uint64_t byte = next_ < bytes_.size() ? bytes_[next_] : 0xFFu;
            ++next_;
            buffer_ |= byte << (56 - available_);
            available_ += 8;
        }
        return static_cast<std::uint32_t>(buffer_ >> (64 - count));
    }

    void consume(unsigned count) {
        buffer_ <<= count;
        available_ -= count;
    }

    // True once every bit still to come lies beyond the stream.
    bool exhausted() const { return next_ >= bytes_.size() + available_ / 8 + 1; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0;
    unsigned available_ = 0;
};

} // namespace

std::vector<std::uint8_t> EntryCodec::pack(std::span<const std::uint8_t> input) {
    const std::size_t size = input.size();
    if (size == 0)
        return {};

    // 9 bits per byte at most, plus room for the writer's 4-byte stores.
    std::vector<std::uint8_t> out(size / 8 * 9 + 16);
    auto dictionary = std::make_unique<CodecDictionary>();
    BitWriter writer(out.data());

    const std::uint8_t* data = input.data();
    std::size_t position = 0;
    std::uint16_t previous = CodecDictionary::none;
    bool has_previous = false;
    while (position < size) {
        const std::size_t start = position;
        std::uint16_t node = data[position++];
        std::uint16_t cursor = dictionary->newest();
        while (position < size) {
            const std::uint16_t next = dictionary->child(node, data[position]);
            if (next == CodecDictionary::none)
                break;
            dictionary->touch_in_path(next, cursor);
            node = next;
            ++position;
        }

        if (CodecDictionary::is_entry(node)) {
            const unsigned width = dictionary->code_width();
            writer.put((1u << width) | (node - literal_count), width + 1);
        } else {
            writer.put(node, 9);
        }

        if (has_previous)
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
    std::uint8_t phrase[max_phrase_length];
    std::size_t written = 0;
    std::uint16_t previous = CodecDictionary::none;
    bool has_previous = false;
    // A stream read wholly past its end always ends at the next token; the check below only
    // guards that promise.
    while (!reader.exhausted()) {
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

        // Spell the phrase backwards, moving each entry passed to the newest end.
        const std::size_t length = dictionary->length(code);
        std::size_t at = length;
        std::uint32_t walk = code;
        while (CodecDictionary::is_entry(walk) && at > 1) {
            phrase[--at] = dictionary->last_byte(walk);
            dictionary->make_newest(static_cast<std::uint16_t>(walk));
            walk = dictionary->parent(walk);
        }
        phrase[0] = static_cast<std::uint8_t>(walk);

        if (written < unpacked_length) {
            const std::size_t count = std::min<std::size_t>(length, unpacked_length - written);
            std::memcpy(out.data() + written, phrase, count);
            written += count;
        }
        if (has_previous)
            dictionary->grow(previous, phrase, length);
        previous = static_cast<std::uint16_t>(code);
        has_previous = true;
    }
    return out;
}

} // namespace qel::archive
