/*
 * Writes and checks the signed release files of a published tree. sign_release_tree measures the
 * patch list and the base game archive and serialises a statement of the release number and both
 * measurements. It signs exactly those statement bytes, then writes the statement and after it the
 * signature. verify_release_tree reads both back with size bounds, checks the signature against
 * the trusted keys and then measures the two files again against the signed statement.
 * published_release only parses the statement for its number.
 */
#include "release_signing.hpp"

#include "failure.hpp"
#include "signing/content_check.hpp"

#include <fstream>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <system_error>
#include <vector>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

// At most `limit` + 1 bytes, so the reader can tell a file that is too long.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const fs::path& file,
                                                                   std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected("cannot open " + quoted(file));
    // Reading one byte past the limit lets the caller tell a file longer than the limit from one
    // of exactly the limit: with a limit of 100, a file of 101 bytes or more comes back as 101.
    std::vector<std::uint8_t> bytes(limit + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Hitting end of file sets eof and fail but not bad, so a short file is no error; gcount then
    // gives the bytes actually read.
    if (in.bad())
        return std::unexpected("cannot read " + quoted(file));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    // A view of the text's own bytes, valid only as long as the text lives.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<void, std::string> write_new_file(const fs::path& file, std::string_view text) {
    if (auto written = filesys::write_whole_file(file, bytes_of(text)); !written)
        return std::unexpected("cannot write " + quoted(file) + ": " +
                               filesys::error_text(written.error()));
    return {};
}

} // namespace

std::expected<signing::ReleaseStatement, std::string>
sign_release_tree(const fs::path& server_dir, const SigningKey& key, std::uint64_t release) {
    // The measurements are stored only after both files have been measured, so a failure on either
    // returns before anything is signed.
    signing::ReleaseStatement statement{release, {}, {}};
    auto patch_list = signing::measure_file(server_dir / signing::patch_list_path);
    if (!patch_list)
        return std::unexpected(patch_list.error().display_text());
    auto base_game = signing::measure_file(server_dir / signing::base_game_path);
    if (!base_game)
        return std::unexpected(base_game.error().display_text());
    statement.patch_list = *patch_list;
    statement.base_game = *base_game;

    // The signature covers exactly the serialised text that is written next, so the statement file
    // holds the signed byte string itself.
    const auto text = signing::serialize(statement);
    auto signature = key.sign(bytes_of(text));
    if (!signature)
        return std::unexpected(signature.error());
    if (auto w = write_new_file(server_dir / signing::statement_path, text); !w)
        return std::unexpected(w.error());
    if (auto w = write_new_file(server_dir / signing::signature_path,
                                signing::signature_file_text(*signature));
        !w)
        return std::unexpected(w.error());
    return statement;
}

std::expected<signing::VerifiedRelease, std::string>
verify_release_tree(const fs::path& server_dir, const signing::TrustedKeys& trusted) {
    auto statement =
        read_bounded(server_dir / signing::statement_path, signing::max_statement_size);
    if (!statement)
        return std::unexpected(statement.error());
    auto signature =
        read_bounded(server_dir / signing::signature_path, signing::signature_file_size);
    if (!signature)
        return std::unexpected(signature.error());
    // The files are checked only after the signature holds, and against the measurements in the
    // verified statement.
    auto verified = signing::verify_release(*statement, *signature, trusted);
    if (!verified)
        return std::unexpected(verified.error().display_text());
    for (const auto& [path, expected] :
         {std::pair{signing::patch_list_path, verified->statement.patch_list},
          std::pair{signing::base_game_path, verified->statement.base_game}}) {
        if (auto checked = signing::check_file(server_dir / path, expected, std::string(path));
            !checked)
            return std::unexpected(checked.error().display_text());
    }
    return *verified;
}

std::expected<std::optional<std::uint64_t>, std::string>
published_release(const fs::path& server_dir) {
    const auto file = server_dir / signing::statement_path;
    std::error_code error;
    // Only a statement known to be absent gives no number; if exists itself fails, the read below
    // is attempted and its error is reported.
    if (!fs::exists(file, error) && !error)
        return std::nullopt;
    auto text = read_bounded(file, signing::max_statement_size);
    if (!text)
        return std::unexpected(text.error());
    auto statement = signing::parse_release_statement(*text);
    if (!statement)
        return std::unexpected(quoted(file) + ": " + statement.error().display_text());
    return statement->release;
}

} // namespace qel::publish
