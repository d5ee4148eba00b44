#pragma once
// Options of a subcommand in the usual spellings: "--name value" and "--name=value" for an
// option that takes a value, "--name" for a flag; everything that does not begin with "--" (and
// everything after a lone "--") is an operand.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tool {

struct OptionSpec {
    std::string_view name; // "--game"
    bool takes_value;
};

struct ParsedOption {
    std::string_view name; // as the option table spells it
    std::string value;     // empty for a flag
};

struct ParsedArguments {
    std::vector<ParsedOption> options; // in the order given
    std::vector<std::string> operands;
};

// Splits `args` by `specs`. The error is one line for the user: "unknown option '--bogus'",
// "option '--game' needs a value", "option '--maintenance' takes no value".
std::expected<ParsedArguments, std::string> parse_arguments(std::span<const std::string_view> args,
                                                            std::span<const OptionSpec> specs);

} // namespace qel::tool
