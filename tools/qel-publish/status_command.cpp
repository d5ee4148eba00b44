#include "status_command.hpp"

#include "common/options.hpp"
#include "failure.hpp"
#include "publish_json.hpp"
#include "server_layout.hpp"
#include "server_tree.hpp"

#include <array>
#include <filesystem>
#include <ostream>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/whole_file.hpp>
#include <system_error>

namespace qel::publish {

int run_status(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && tool::is_help_option(args[0])) {
        out << status_command.usage;
        return exit_ok;
    }
    constexpr std::array<tool::OptionSpec, 1> specs{{{"--out", true}}};
    auto parsed = tool::parse_arguments(args, specs);
    if (!parsed)
        return tool::usage_error_line(program_name, status_command, parsed.error(), err);
    if (parsed->options.size() != 1 || parsed->operands.size() != 1)
        return tool::usage_error_line(program_name, status_command,
                                      "online or maintenance, and --out DIR, are required", err);
    const auto& wanted = parsed->operands[0];
    if (wanted != "online" && wanted != "maintenance")
        return tool::usage_error_line(program_name, status_command,
                                      "the status is online or maintenance, not '" + wanted + "'",
                                      err);

    const ServerTree tree(std::filesystem::path(parsed->options[0].value));
    const auto target = tree.meta(layout::status_file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(target, ec)) {
        err << "qel-publish status: " << quoted(target)
            << " is not there; publish the tree with qel-publish build first\n";
        return exit_failed;
    }
    const auto text =
        status_json(wanted == "online" ? ServerStatus::Online : ServerStatus::Maintenance);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = filesys::write_file_atomically(target, bytes); !written) {
        err << "qel-publish status: cannot write " << quoted(target) << ": "
            << filesys::error_text(written.error()) << "\n";
        return exit_failed;
    }
    err << "qel-publish: the server status is now "
        << (wanted == "online" ? "Online" : "Maintenance") << "\n";
    return exit_ok;
}

} // namespace qel::publish
