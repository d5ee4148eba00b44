// The operator tools' shared command-line convention.

#include "common/command_line.hpp"
#include "common/options.hpp"

#include <array>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace qel::tool {
namespace {

// Echoes its arguments, or fails when the first one is "fail".
int run_echo(std::span<const std::string_view> args, std::ostream& out, std::ostream&) {
    // The exit status lets the test see that run_program passes a command's own result through.
    if (!args.empty() && args[0] == "fail")
        return exit_failed;
    for (auto arg : args)
        out << arg << ';';
    return exit_ok;
}

// Each usage text ends in a newline, so the help text can join them as they are.
constexpr std::array commands{
    Command{"echo", "  tool echo ARG...\n", run_echo},
    Command{"other", "  tool other\n", run_echo},
};
// The fields are the program name, its description, its commands, and a closing text printed after
// the full help. The versioned form below adds a version string.
constexpr Program program{"tool", "tool: a test.\n", commands, "closing\n"};

struct Run {
    int status;
    std::string out;
    std::string err;
};

// Collects the status and both streams of one run, so each expectation looks at just what it
// needs.
Run run(std::vector<std::string_view> args) {
    std::ostringstream out, err;
    const int status = run_program(program, args, out, err);
    return {status, out.str(), err.str()};
}

TEST(ToolCommandLine, DispatchesAnswersHelpAndReportsUsageErrors) {
    EXPECT_EQ(run({"echo", "a", "b"}).out, "a;b;");
    EXPECT_EQ(run({"echo", "fail"}).status, exit_failed);

    const auto help = run({"--help"});
    EXPECT_EQ(help.status, exit_ok);
    // Full help is the description, then each command's usage in order, then the program's own
    // help usages, then the closing text.
    EXPECT_EQ(help.out, "tool: a test.\n  tool echo ARG...\n  tool other\n  tool --help\n"
                        "  tool COMMAND --help\n      Shows this text, or only COMMAND's.\n"
                        "closing\n");
    // -h is the short spelling of --help. After a command name it prints only that command's
    // usage.
    const auto command_help = run({"other", "-h"});
    EXPECT_EQ(command_help.status, exit_ok);
    EXPECT_EQ(command_help.out, "  tool other\n");

    // Running with no command or an unknown one is a usage error. Nothing goes to out, and err
    // carries the command list.
    for (const auto& args : std::vector<std::vector<std::string_view>>{{}, {"nope"}}) {
        const auto wrong = run(args);
        EXPECT_EQ(wrong.status, exit_usage);
        EXPECT_EQ(wrong.out, "");
        EXPECT_NE(wrong.err.find("  tool echo ARG...\n"), std::string::npos) << wrong.err;
    }

    std::ostringstream err;
    // usage_error starts the message with the program and command names, then repeats that
    // command's usage.
    EXPECT_EQ(usage_error("tool", commands[0], "no ARG", err), exit_usage);
    EXPECT_EQ(err.str(), "tool echo: no ARG\n  tool echo ARG...\n");
}

TEST(ToolCommandLine, AnswersVersionAndSaysUsageErrorsInOneLine) {
    constexpr Program versioned{"tool", "tool: a test.\n", commands, "", "1.0.1-abcdef0"};
    std::ostringstream out, err;
    const std::vector<std::string_view> args{"--version"};
    EXPECT_EQ(run_program(versioned, args, out, err), exit_ok);
    EXPECT_EQ(out.str(), "tool 1.0.1-abcdef0\n");
    // The one-line form ends with a pointer to the command's --help instead of the full usage
    // text.
    EXPECT_EQ(usage_error_line("tool", commands[0], "no ARG", err), exit_usage);
    EXPECT_EQ(err.str(), "tool echo: no ARG\nTry 'tool echo --help'\n");
}

TEST(ToolCommandLine, ParsesOptionsInBothSpellings) {
    constexpr std::array<OptionSpec, 2> specs{{{"--out", true}, {"--quiet", false}}};
    struct Case {
        std::vector<std::string_view> args;
        std::string result; // options as name=value, then operands, or the error
    };
    // A value comes from the next argument or from after the first =. A lone - is an operand, and
    // after -- every argument is an operand. An option without a value records an empty one.
    // Parsing stops at the first bad argument, so --bogus=1 is reported before --out's missing
    // value.
    const std::vector<Case> cases{
        {{"--out", "a", "x"}, "--out=a;x;"},
        {{"--out=a=b", "--quiet"}, "--out=a=b;--quiet=;"},
        {{"--out="}, "--out=;"},
        {{"-", "--", "--quiet"}, "-;--quiet;"},
        {{"--out"}, "option '--out' needs a value"},
        {{"--quiet=1"}, "option '--quiet' takes no value"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1", "--out"}, "unknown option '--bogus'"},
    };
    for (const auto& [args, expected] : cases) {
        const auto parsed = parse_arguments(args, specs);
        std::string result;
        if (!parsed) {
            result = parsed.error();
        } else {
            for (const auto& option : parsed->options)
                result += std::string(option.name) + "=" + option.value + ";";
            for (const auto& operand : parsed->operands)
                result += operand + ";";
        }
        // The argument count tells which case failed.
        EXPECT_EQ(result, expected) << args.size();
    }
}

} // namespace
} // namespace qel::tool
