/*
 * Checks when a listed File counts as bound to the release. file_binding needs a sha256 of exactly
 * 64 lower-case hex digits and a size in plain decimal that fits 64 bits. listed_content applies
 * that check only when asked to, and check_file_bindings walks a whole tree and reports the first
 * unbound file.
 */
#include "steps/listed_content.hpp"

#include <gtest/gtest.h>

namespace qel {
namespace {

// A well-formed digest: 64 lower-case hex digits.
const std::string hex(64, 'a');

File bound_file(std::optional<std::string> sha256, std::optional<std::string> size) {
    return File{"f", "d", std::move(sha256), std::move(size)};
}

// The one spelling of each member is taken; anything else is named.
TEST(ListedContent, ABindingNeedsBothMembersInTheirOneSpelling) {
    struct Case {
        File file;
        std::string refusal; // empty: bound
    };
    // Size edges: 18446744073709551615, the largest 64-bit value, passes and one more is refused,
    // as are a leading zero, a sign, a fraction and an exponent.
    const Case cases[] = {
        {bound_file(hex, "0"), ""},
        {bound_file(hex, "18446744073709551615"), ""},
        {bound_file(std::nullopt, "1"), "no \"sha256\""},
        {bound_file(hex, std::nullopt), "no \"size\""},
        {bound_file(std::string(64, 'A'), "1"), "its \"sha256\" is not 64 lower-case hex digits"},
        {bound_file(std::string(63, 'a'), "1"), "its \"sha256\" is not 64 lower-case hex digits"},
        {bound_file("", "1"), "its \"sha256\" is not 64 lower-case hex digits"},
        {bound_file(hex, ""), "its \"size\" is not a whole number of bytes"},
        {bound_file(hex, "-1"), "its \"size\" is not a whole number of bytes"},
        {bound_file(hex, "01"), "its \"size\" is not a whole number of bytes"},
        {bound_file(hex, "1.0"), "its \"size\" is not a whole number of bytes"},
        {bound_file(hex, "1e3"), "its \"size\" is not a whole number of bytes"},
        {bound_file(hex, "18446744073709551616"), "its \"size\" is not a whole number of bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.sha256.value_or("-") + " " + c.file.size.value_or("-"));
        const auto bound = file_binding(c.file);
        // Compares the refusal text; an empty string means the binding was accepted.
        EXPECT_EQ(bound ? std::string() : bound.error(), c.refusal);
        // Without a release key the members are not looked at.
        EXPECT_EQ(listed_content(c.file, false), (ListedContent{"d"}));
        EXPECT_EQ(listed_content(c.file, true).has_value(), c.refusal.empty());
    }
}

// Every file of the tree is looked at, archive members included, and the first unbound one is
// named by its path in the list.
TEST(ListedContent, TheListCheckNamesTheFirstUnboundFileByItsPath) {
    const File good = bound_file(hex, "1");
    const File bad = bound_file(hex, std::nullopt);
    // Builds all/f beside all/sub, where archive data holds a good member and the given one, so a
    // member's path runs through data.archive, as in all/sub/data.archive/m.
    auto tree = [&](const File& loose, const File& member) {
        return Directory{
            "",
            {{Directory{"all",
                        {{loose}, {Directory{"sub", {{Archive{"data", {good, member}}}}}}}}}}};
    };
    EXPECT_TRUE(check_file_bindings(tree(good, good)));
    EXPECT_EQ(check_file_bindings(tree(bad, good)).error(),
              "The patch list does not bind all/f to the release: no \"size\"");
    // The message joins a fixed lead-in, the file's path in the list and file_binding's refusal
    // text.
    EXPECT_EQ(check_file_bindings(tree(good, File{"m", "d", hex, "x"})).error(),
              "The patch list does not bind all/sub/data.archive/m to the release: its \"size\" "
              "is not a whole number of bytes");
}

} // namespace
} // namespace qel
