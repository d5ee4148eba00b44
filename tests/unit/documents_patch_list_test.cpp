/*
 * Tests parse_patch_list, which turns JSON bytes into a Directory tree of File, Directory and
 * Archive entries. Each record may be an object with named members in any order, or an array with
 * positional values. The PrintTo overloads let gtest print trees that differ. error_of reduces any
 * parse to "parsed" or to the error's display text, which holds a line and a byte column.
 * root_with and nested build bodies whose byte offsets the expected columns depend on, so changing
 * those helpers shifts every expected position.
 */
#include "documents/patch_list.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>

namespace qel {

// Declared ahead because the entry printer and the directory printer call each other for nested
// directories.
void PrintTo(const Directory& directory, std::ostream* os);

// Defining these in namespace qel, beside the types, lets gtest find them through
// argument-dependent lookup.
void PrintTo(const PatchEntry& entry, std::ostream* os) {
    if (const auto* file = std::get_if<File>(&entry.kind)) {
        *os << "File(" << file->name << ", " << file->digest << ")";
    } else if (const auto* archive = std::get_if<Archive>(&entry.kind)) {
        *os << "Archive(" << archive->name << ": ";
        for (const auto& member : archive->files) {
            *os << member.name << "=" << member.digest << " ";
        }
        *os << ")";
    } else {
        // Any entry that is neither a File nor an Archive is printed as a Directory; std::get
        // throws if it holds something else.
        PrintTo(std::get<Directory>(entry.kind), os);
    }
}

void PrintTo(const Directory& directory, std::ostream* os) {
    *os << "Directory(" << directory.name << ": ";
    for (const auto& child : directory.children) {
        PrintTo(child, os);
        *os << " ";
    }
    *os << ")";
}

namespace {

using namespace std::string_view_literals;

// Views the text's bytes without copying, so the string behind it must outlive the parse. In these
// tests it always lives until the end of the full expression that calls parse_patch_list.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PatchEntry file(std::string name, std::string digest) {
    return {File{std::move(name), std::move(digest)}};
}
PatchEntry directory(std::string name, std::vector<PatchEntry> children) {
    return {Directory{std::move(name), std::move(children)}};
}
PatchEntry archive(std::string name, std::vector<File> files) {
    return {Archive{std::move(name), std::move(files)}};
}

std::string error_of(std::string_view body) {
    const auto root = parse_patch_list(bytes(body));
    // On success the tree is dropped, so tests can compare only the outcome text.
    return root ? std::string("parsed") : root.error().display_text();
}

// A root whose children array holds `entries`.
std::string root_with(std::string_view entries) {
    return "{\"name\":\"r\",\"children\":[" + std::string(entries) + "]}";
}

// Forms mix freely at every depth. An object record may list its members in any order, and an
// array record gives the name and then the digest, children or files. Archive members are plain
// File records in either form.
TEST(PatchList, ReadsTheTreeInObjectAndArrayForms) {
    const std::string_view body = R"({
  "name": "",
  "children": [
    {"Directory": {"name": "all", "children": [
      {"File": {"name": "qel.exe", "digest": "0123456789abcdef0123456789abcdef"}},
      {"File": ["readme.txt", "ffffffffffffffffffffffffffffffff"]},
      {"Directory": ["data", [
        {"Archive": {"files": [{"digest": "aa", "name": "m1"}, ["m2", "bb"]], "name": "data"}}
      ]]},
      {"Archive": ["empty", []]}
    ]}},
    {"File": {"name": "all", "digest": "d"}},
    {"Directory": {"children": [], "name": "windows-x86"}}
  ]
})";
    // The root's empty name is kept, and a File may share the name "all" with a Directory at the
    // same level.
    const Directory expected{
        "",
        {
            directory("all",
                      {
                          file("qel.exe", "0123456789abcdef0123456789abcdef"),
                          file("readme.txt", "ffffffffffffffffffffffffffffffff"),
                          directory("data", {archive("data", {{"m1", "aa"}, {"m2", "bb"}})}),
                          archive("empty", {}),
                      }),
            file("all", "d"),
            directory("windows-x86", {}),
        },
    };
    const auto root = parse_patch_list(bytes(body));
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, expected);
}

TEST(PatchList, ReadsAnEmptyRootAndTheRootAsArray) {
    EXPECT_EQ(parse_patch_list(bytes(R"({"name":"root","children":[]})")).value(),
              (Directory{"root", {}}));
    // The root itself may be an array of name and children, and whitespace around it is allowed.
    EXPECT_EQ(parse_patch_list(bytes(R"( ["root", [{"File": ["a", "b"]}]] )")).value(),
              (Directory{"root", {file("a", "b")}}));
}

TEST(PatchList, SkipsUnknownMembersOfAnyDepthButChecksTheirForm) {
    // 300 levels of brackets inside a skipped member parse fine, although records themselves are
    // limited to 127 levels, as the nesting test shows.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string body =
        R"({"size": 12, "name": "r", "extra": {"a": [1, -2.5e3, true, false, null, "\u0000\ud800"]},)"
        R"("children": [{"File": {"name": "a", "size": 3, "digest": "d", "deep": )" +
        deep + "}}]}";
    const auto root = parse_patch_list(bytes(body));
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, (Directory{"r", {file("a", "d")}}));

    // The unknown member starts at column 27.
    const std::string prefix = R"({"name":"r","children":[],"x":)";
    struct Case {
        std::string_view value;
        std::string_view message;
    };
    // The prefix is 30 bytes, so a value's first byte is column 31. For example, in "[1,]" the `]`
    // is the value's fourth byte, column 34, where a value was expected.
    const Case cases[] = {
        {"[1,]", "expected value at line 1 column 34"},
        {"[1 2]", "expected `,` or `]` at line 1 column 34"},
        {"{\"a\":1,}", "key must be a string at line 1 column 38"},
        {"{\"a\" 1}", "expected `:` at line 1 column 36"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 38"},
        {"{1:2}", "key must be a string at line 1 column 32"},
        {"01", "invalid number at line 1 column 32"},
        {"1.}", "invalid number at line 1 column 33"},
        {"1e}", "invalid number at line 1 column 33"},
        {"-}", "invalid number at line 1 column 32"},
        {"tru}", "expected ident at line 1 column 34"},
        {"\"a\\q\"", "invalid escape at line 1 column 34"},
        {"\"\\u12\"}", "invalid escape at line 1 column 36"},
        // In a skipped string a control character is reported at the byte before it.
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line "
                      "1 column 32"},
        {"[[[", "expected value at line 1 column 34"},
        {"{\"a\":[]", "EOF while parsing an object at line 1 column 38"},
        {"+1", "expected value at line 1 column 31"},
    };
    for (const auto& c : cases) {
        // The closing "}" ends the root object, so the only error left comes from the value under
        // test.
        EXPECT_EQ(error_of(prefix + std::string(c.value) + "}"), c.message) << c.value;
    }
}

// When asked for, a file's "sha256" and "size" are kept as found, and no form of them fails the
// list; otherwise they are skipped like any other member.
TEST(PatchList, KeepsTheBindingMembersOfAFileAsFoundWhateverTheirForm) {
    // 64 hex digits, the hex length of a SHA-256 digest.
    const std::string hex(64, 'a');
    struct Case {
        std::string members;
        std::optional<std::string> sha256;
        std::optional<std::string> size;
    };
    // An unescaped string sha256 and a numeric size keep their text exactly, so -1.5e3 stays as
    // written. A wrong type, an escape, a nested value or a repeated key gives an empty string
    // instead of failing, and an absent member gives nullopt.
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {R"("sha256": ")" + hex + R"(", "size": 12)", hex, "12"},
        {R"("size": -1.5e3, "sha256": "ABC")", "ABC", "-1.5e3"},
        {R"("sha256": 5, "size": "12")", "", ""},
        {R"("sha256": "a\u0062", "size": [1, {"a": null}])", "", ""},
        {R"("sha256": "a", "sha256": "a", "size": 1, "size": 1)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        const auto body =
            root_with(R"({"File": {"name": "f", "digest": "d")" +
                      (c.members.empty() ? "" : ", " + c.members) +
                      R"(}}, {"Archive": {"name": "a", "files": [{"name": "m", "digest": "e")" +
                      (c.members.empty() ? "" : ", " + c.members) + "}]}}");
        // FileBindings::Kept asks for sha256 and size to be captured on both loose files and
        // archive members.
        const auto root = parse_patch_list(bytes(body), FileBindings::Kept);
        ASSERT_TRUE(root) << root.error().message;
        // Without Kept the same body parses to plain files, so the extra members are skipped like
        // any unknown member.
        EXPECT_EQ(parse_patch_list(bytes(body)),
                  (Directory{"r", {file("f", "d"), archive("a", {{"m", "e"}})}}));
        const auto& loose = std::get<File>(root->children.at(0).kind);
        const auto& member = std::get<Archive>(root->children.at(1).kind).files.at(0);
        for (const File* file : {&loose, &member}) {
            EXPECT_EQ(file->sha256, c.sha256);
            EXPECT_EQ(file->size, c.size);
        }
        EXPECT_EQ(loose.digest, "d");
        // The digest is unaffected by the kept members around it.
        EXPECT_EQ(member.digest, "e");
    }
}

TEST(PatchList, RejectsBadRecordsWithThePositionedMessage) {
    // Entries start at column 25: {"name":"r","children":[ is 24 bytes.
    struct Case {
        std::string_view entries;
        std::string_view message;
    };
    // Positions follow a pattern. An array record of the wrong length is reported at its closing
    // bracket, and an object missing a field at its closing brace. A duplicate field or an unknown
    // variant is reported at the last byte of its key. For example, in {"File":["a"]} the `]` is
    // byte 37.
    const Case cases[] = {
        {R"({"File":["a"]})", "invalid length 1, expected struct File with 2 elements at line 1 "
                              "column 37"},
        {R"({"File":[]})", "invalid length 0, expected struct File with 2 elements at line 1 "
                           "column 34"},
        {R"({"Directory":["d"]})",
         "invalid length 1, expected struct Directory with 2 elements at line 1 column 42"},
        {R"({"Archive":["a"]})",
         "invalid length 1, expected struct Archive with 2 elements at line 1 column 40"},
        // A third value is text where the closing bracket belongs.
        {R"({"File":["a","b","c"]})", "trailing characters at line 1 column 42"},
        {R"({"File":["a","b",]})", "trailing comma at line 1 column 42"},
        {R"({"File":{"name":"a"}})", "missing field `digest` at line 1 column 44"},
        {R"({"File":{"digest":"d"}})", "missing field `name` at line 1 column 46"},
        {R"({"Directory":{"name":"d"}})", "missing field `children` at line 1 column 49"},
        {R"({"Archive":{"name":"a"}})", "missing field `files` at line 1 column 47"},
        {R"({"File":{}})", "missing field `name` at line 1 column 34"},
        {R"({"File":{"name":"a","name":"b"}})", "duplicate field `name` at line 1 column 50"},
        {R"({"File":{"digest":"a","digest":"b"}})", "duplicate field `digest` at line 1 column 54"},
        {R"({"Foo":{}})", "unknown variant `Foo`, expected one of `File`, `Directory`, `Archive` "
                          "at line 1 column 30"},
        {R"({"file":{}})", "unknown variant `file`, expected one of `File`, `Directory`, "
                           "`Archive` at line 1 column 31"},
        {R"("Foo")", "unknown variant `Foo`, expected one of `File`, `Directory`, `Archive` at "
                     "line 1 column 29"},
        // A bare kind name is placed where its list is closed.
        {R"("File")", "invalid type: unit variant, expected newtype variant at line 1 column 31"},
        {R"("Directory", {"File":["a","b"]})",
         "invalid type: unit variant, expected newtype variant at line 1 column 37"},
        {R"({"File":["a","b"],"Directory":["d",[]]})", "expected value at line 1 column 41"},
        {R"({})", "expected value at line 1 column 26"},
        {R"({"File"})", "expected `:` at line 1 column 32"},
        {R"(1)", "expected value at line 1 column 25"},
        {R"([])", "expected value at line 1 column 25"},
        {R"(null)", "expected value at line 1 column 25"},
        {R"({"File":"a"})", "invalid type: string \"a\", expected struct File at line 1 column 35"},
        {R"({"Archive":["a",[1]]})", "invalid type: integer `1`, expected struct File at line 1 "
                                     "column 42"},
        {R"({"Archive":["a",[["m"]]]})",
         "invalid length 1, expected struct File with 2 elements at line 1 column 46"},
        {R"({"Archive":["a",{}]})", "invalid type: map, expected a sequence at line 1 column 40"},
        {R"({"Directory":["d",null]})",
         "invalid type: null, expected a sequence at line 1 column 46"},
        {R"({"File":{"name":5,"digest":"d"}})",
         "invalid type: integer `5`, expected a string at line 1 column 41"},
        {R"({"File":{"name":["a"],"digest":"d"}})",
         "invalid type: sequence, expected a string at line 1 column 40"},
        {R"({"File":[true,"d"]})", "invalid type: boolean `true`, expected a string at line 1 "
                                   "column 37"},
        {R"({"File":{"name":"a","digest":"d",}})", "trailing comma at line 1 column 58"},
        {R"({"File":{"name":"a" "digest":"d"}})", "expected `,` or `}` at line 1 column 45"},
        {R"({"File":{"name":"a",5:1}})", "key must be a string at line 1 column 45"},
        {R"({"File":{"name":"a","digest":"d"}},)", "trailing comma at line 1 column 60"},
        {R"({"File":{"name":"a","digest":"d"}} {})", "expected `,` or `]` at line 1 column 60"},
    };
    // Each record is wrapped in a root whose entries begin at byte 25.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(root_with(c.entries)), c.message) << c.entries;
    }
}

TEST(PatchList, RejectsBadRootsAndTextAroundTheRoot) {
    struct Case {
        std::string_view body;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"name\":\"r\",\"children\":[]}", "expected value at line 1 column 1"},
        {"{\"name\":\"r\",\"children\":[]} x", "trailing characters at line 1 column 28"},
        {"{\"name\":\"r\",\"children\":[]}{}", "trailing characters at line 1 column 27"},
        {"{\"name\":\"r\",\"children\":[]}\n\0"sv, "trailing characters at line 2 column 1"},
        {"\"r\"", "invalid type: string \"r\", expected struct Directory at line 1 column 3"},
        {"{\"name\":\"r\",\"children\":[]", "EOF while parsing an object at line 1 column 25"},
        {"{\"name\":\"r\",\"children\":[", "EOF while parsing a list at line 1 column 24"},
        {"{\"name\":\"r\",\"children\":[],", "EOF while parsing a value at line 1 column 26"},
        {"{\"name\":\"r\",\"children\":[],}", "trailing comma at line 1 column 27"},
        {"{\"name\"", "EOF while parsing an object at line 1 column 7"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[\"r\"", "EOF while parsing a list at line 1 column 4"},
        {"[\"r\",[]", "EOF while parsing a list at line 1 column 7"},
        {"{\"name\":\"r\",\"children\":[]}\n\r\n\t ", "parsed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.body), c.message) << c.body;
    }
}

TEST(PatchList, CountsLinesAndBytesForPositions) {
    // Columns count bytes: "é" is two, "😀" four. Line feeds start new lines; the column is 0
    // right after one.
    const std::string_view body =
        "{\n"
        "  \"name\": \"d\xC3\xA9j\xC3\xA0\",\n"
        "  \"children\": [\n"
        "    {\"File\": {\"name\": \"\xF0\x9F\x98\x80\", \"digist\": \"x\"}}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(error_of(body), "missing field `digest` at line 4 column 44");
    EXPECT_EQ(error_of("{\n\"name\": \"\xC3\xA9\xC3\xA9\", \"children\": x}"),
              "expected value at line 2 column 29");
    EXPECT_EQ(error_of("{\"name\":\"r\",\"children\":[]}\n"), "parsed");
    EXPECT_EQ(error_of("{\"name\":\"r\",\n\"children\":[\n"),
              "EOF while parsing a list at line 3 column 0");
    // A carriage return is an ordinary byte.
    EXPECT_EQ(error_of("{\"name\":\"r\",\r\"children\":["),
              "EOF while parsing a list at line 1 column 25");
}

// A root with `levels` directory entries nested inside each other (three levels of nesting
// each: entry object, record object, children array), ending in `innermost`.
std::string nested(int levels, std::string_view innermost) {
    std::string body = R"({"name":"r","children":[)";
    for (int i = 0; i < levels; ++i) {
        body += R"({"Directory":{"name":"d","children":[)";
    }
    body += innermost;
    for (int i = 0; i < levels; ++i) {
        body += "]}}";
    }
    return body + "]}";
}

TEST(PatchList, NestsUpTo127Levels) {
    // 2 (root) + 41 * 3 = 125, plus the entry and the record of a File: 127.
    const auto deepest = parse_patch_list(bytes(nested(41, R"({"File":["f","x"]})")));
    ASSERT_TRUE(deepest) << deepest.error().message;

    // The children array of a Directory there would be level 128.
    const std::string too_deep = nested(41, R"({"Directory":["f",[]]})");
    // find gives the zero-based index of the first "[]", the innermost children array. Adding one
    // gives the one-based column of the bracket where the limit is exceeded.
    const auto column = too_deep.find("[]") + 1;
    EXPECT_EQ(error_of(too_deep),
              "recursion limit exceeded at line 1 column " + std::to_string(column));
}

} // namespace
} // namespace qel
