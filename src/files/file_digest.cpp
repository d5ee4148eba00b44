/*
 * Computes MD5 digests through OpenSSL's EVP interface, either of a byte span or of a file read
 * piece by piece, as lower-case hex, and compares two such digests. Each computation creates a
 * fresh context, feeds it the data and finishes it with finish_hex. Any failure of the digest
 * calls is reported as function_not_supported rather than as the library's own error. File read
 * and open failures keep their own error codes.
 */
#include "files/file_digest.hpp"

#include "crypto/openssl_handles.hpp"
#include "text/ascii.hpp"

#include <array>
#include <openssl/evp.h>
#include <qel/filesys/file.hpp>
#include <vector>

namespace qel {
namespace {

// MD5 can be missing from the crypto library's providers (a FIPS-only set-up, say).
std::error_code digest_unavailable() {
    return std::make_error_code(std::errc::function_not_supported);
}

// Returns a null context when allocation or MD5 initialisation fails; callers test it with
// !context.
openssl::DigestContext new_md5_context() {
    openssl::DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return nullptr;
    return context;
}

std::expected<std::string, std::error_code> finish_hex(EVP_MD_CTX* context) {
    // Sized for the largest digest OpenSSL supports; MD5 fills 16 bytes of it, giving 32 hex
    // digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, raw.data(), &length) != 1)
        return std::unexpected(digest_unavailable());
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so the byte 0x3f becomes "3f".
        hex.push_back(lower_hex_digits[raw[i] >> 4]);
        hex.push_back(lower_hex_digits[raw[i] & 0x0f]);
    }
    return hex;
}

} // namespace

std::expected<std::string, std::error_code> digest_of_bytes(std::span<const std::uint8_t> bytes) {
    auto context = new_md5_context();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
        return std::unexpected(digest_unavailable());
    return finish_hex(context.get());
}

std::expected<std::string, std::error_code> file_digest(const std::filesystem::path& file) {
    return file_digest(file, [] { return true; });
}

std::expected<std::string, std::error_code> file_digest(const std::filesystem::path& file,
                                                        const std::function<bool()>& go_on) {
    // The system's own error for what cannot be read ("Is a directory", "Permission denied").
    auto input = filesys::File::open(file, filesys::OpenMode::Read);
    if (!input)
        return std::unexpected(input.error());
    auto context = new_md5_context();
    if (!context)
        return std::unexpected(digest_unavailable());
    std::vector<std::uint8_t> buffer(256 * 1024);
    // Reads by explicit offset until a read returns zero bytes; go_on is asked before every read,
    // the first included.
    for (std::uint64_t offset = 0;;) {
        if (!go_on())
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        auto n = input->read_at(offset, buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), *n) != 1)
            return std::unexpected(digest_unavailable());
        offset += *n;
    }
    return finish_hex(context.get());
}

// Both sides must be exactly 32 characters and all hex digits, so an empty or truncated listed
// digest never matches, while "AB12..." matches "ab12...".
bool digest_matches_ignoring_case(std::string_view computed, std::string_view listed) {
    if (computed.size() != 32 || listed.size() != 32)
        return false;
    for (std::size_t i = 0; i < 32; ++i) {
        if (!is_hex_digit(computed[i]) || !is_hex_digit(listed[i]) ||
            ascii_lower(computed[i]) != ascii_lower(listed[i]))
            return false;
    }
    return true;
}

} // namespace qel
