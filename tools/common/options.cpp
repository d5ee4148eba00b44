/*
 * Splits a subcommand's arguments in one pass into options and operands, keeping options in the
 * order given and keeping repeats. An unknown option, a flag given a value, or a missing value
 * stops the pass with a one-line message.
 */
#include "common/options.hpp"

#include <algorithm>

namespace qel::tool {

std::expected<ParsedArguments, std::string> parse_arguments(std::span<const std::string_view> args,
                                                            std::span<const OptionSpec> specs) {
    ParsedArguments parsed;
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone - and anything with a single dash, such as -h, stays an operand.
        if (operands_only || !arg.starts_with("--") || arg == "-") {
            parsed.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }
        // The name runs to the first =, or is the whole argument when there is none. For example,
        // --game=a=b has the value a=b, and --game= has an empty value.
        const auto equals = arg.find('=');
        const auto name = arg.substr(0, equals);
        const auto known = std::ranges::find(specs, name, &OptionSpec::name);
        if (known == specs.end())
            return std::unexpected("unknown option '" + std::string(name) + "'");
        if (!known->takes_value) {
            if (equals != std::string_view::npos)
                return std::unexpected("option '" + std::string(name) + "' takes no value");
            parsed.options.push_back({known->name, {}});
        } else if (equals != std::string_view::npos) {
            parsed.options.push_back({known->name, std::string(arg.substr(equals + 1))});
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it begins with --.
            parsed.options.push_back({known->name, std::string(args[++i])});
        } else {
            return std::unexpected("option '" + std::string(name) + "' needs a value");
        }
    }
    return parsed;
}

} // namespace qel::tool
