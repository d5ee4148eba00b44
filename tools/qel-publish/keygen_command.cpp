/*
 * Creates a signing key pair for releases. The private key is turned into PEM text and written
 * with create_private_file, and the PEM buffer is wiped from memory. Only then is the public key
 * printed on standard output, with guidance for the operator on standard error.
 */
#include "keygen_command.hpp"

#include "common/options.hpp"
#include "files/utf8_path.hpp"
#include "private_file.hpp"
#include "signing_key.hpp"

#include <array>
#include <filesystem>
#include <openssl/crypto.h>
#include <ostream>
#include <string>

namespace qel::publish {

int run_keygen(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    // Help is given only when it is the sole argument.
    if (args.size() == 1 && tool::is_help_option(args[0])) {
        out << keygen_command.usage;
        return exit_ok;
    }
    // --out is the only option the command accepts, and it takes a value.
    constexpr std::array<tool::OptionSpec, 1> specs{{{"--out", true}}};
    auto parsed = tool::parse_arguments(args, specs);
    if (!parsed)
        return tool::usage_error_line(program_name, keygen_command, parsed.error(), err);
    if (!parsed->operands.empty())
        return tool::usage_error_line(program_name, keygen_command,
                                      "unexpected argument '" + parsed->operands.front() + "'",
                                      err);
    // A missing --out, more than one recorded option, or an empty value all end in this usage
    // error.
    if (parsed->options.size() != 1 || parsed->options[0].value.empty())
        return tool::usage_error_line(program_name, keygen_command, "--out KEY_FILE is required",
                                      err);
    const std::filesystem::path key_file{parsed->options[0].value};
    auto key = SigningKey::generate();
    if (!key) {
        err << "qel-publish keygen: " << key.error() << "\n";
        return exit_failed;
    }
    auto pem = key->private_pem();
    if (!pem) {
        err << "qel-publish keygen: " << pem.error() << "\n";
        return exit_failed;
    }
    auto written = create_private_file(
        key_file, std::span(reinterpret_cast<const std::uint8_t*>(pem->data()), pem->size()));
    // The buffer is wiped before `written` is checked, so the key text is erased whether or not
    // the write succeeded.
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) {
        err << "qel-publish keygen: " << written.error() << "\n";
        return exit_failed;
    }
    // Standard output carries the public key alone, so a script can take it as it is.
    const auto public_key = signing::public_key_text(key->public_key());
    // Nothing reaches standard output unless the private key was written, so a failed run prints
    // no public key.
    out << public_key << "\n";
    err << "qel-publish keygen: wrote the private key to \"" << utf8_of(key_file)
        << "\"; keep it off the patch server.\n"
        << "Build the launcher with -DQEL_RELEASE_PUBLIC_KEY=" << public_key << "\n";
    return exit_ok;
}

} // namespace qel::publish
