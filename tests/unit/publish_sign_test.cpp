#include "qel-publish/build_command.hpp"
#include "qel-publish/keygen_command.hpp"
#include "qel-publish/signing_key.hpp"
#include "qel-publish/verify_command.hpp"
#include "signing/content_check.hpp"
#include "signing/release_statement.hpp"
#include "steps/listed_content.hpp"
#include "support/test_paths.hpp"
#include "support/zip_builder.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <vector>

namespace qel::publish {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = read(entry.path());
    return files;
}

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

ToolRun run(int (*command)(std::span<const std::string_view>, std::ostream&, std::ostream&),
            const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, err;
    const int code = command(views, out, err);
    return {code, out.str(), err.str()};
}

class PublishSigned : public ::testing::Test {
protected:
    void SetUp() override {
        write(dir_ / "game" / "qel.exe", "game");
        write(dir_ / "game" / "data" / "a.txt", "hello");
        write(dir_ / "base" / "qel.exe", "old game");
        auto made = run(run_keygen, {"--out", key_file_.string()});
        ASSERT_EQ(made.code, exit_ok) << made.err;
        public_key_ = made.out.substr(0, made.out.size() - 1);
    }

    ToolRun build(const fs::path& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--game", (dir_ / "game").string(),
                                      "--base", (dir_ / "base").string(),
                                      "--out",  out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(run_build, args);
    }

    ToolRun verify(const fs::path& tree, const std::string& keys) {
        return run(run_verify, {"--public-key", keys, tree.string()});
    }

    test::TempDir dir_{"qel-publish-sign"};
    fs::path key_file_ = dir_ / "release.pem";
    std::string public_key_;
};

TEST_F(PublishSigned, KeygenWritesAnOwnerOnlyKeyOnceAndPrintsItsPublicHalf) {
    EXPECT_EQ(public_key_, signing::public_key_text(SigningKey::load(key_file_)->public_key()));
    EXPECT_TRUE(signing::parse_trusted_keys(public_key_)) << public_key_;
    const auto pem = read(key_file_);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PEM";
#ifndef _WIN32
    EXPECT_EQ(fs::status(key_file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    auto again = run(run_keygen, {"--out", key_file_.string()});
    EXPECT_EQ(again.code, exit_failed);
    EXPECT_EQ(again.out, "") << "no public key for a key that was not written";
    EXPECT_NE(again.err.find("never overwritten"), std::string::npos) << again.err;
    EXPECT_EQ(read(key_file_), pem);

    EXPECT_EQ(run(run_keygen, {}).code, exit_usage);
    EXPECT_EQ(run(run_keygen, {"--out"}).code, exit_usage);
    EXPECT_EQ(run(run_keygen, {"--out", (dir_ / "no" / "such" / "dir.pem").string()}).code,
              exit_failed);
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(PublishSigned, ASignedBuildVerifiesWithItsKeyAlone) {
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto built = build(dir_ / "www", {"--sign", key_file_.string()});
    ASSERT_EQ(built.code, exit_ok) << built.err;
    const auto server = dir_ / "www" / "qelpatch" / "vasta10";
    const auto text = read(server / "meta/release.txt");
    const auto statement =
        signing::parse_release_statement(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            .value();
    EXPECT_GE(statement.release, static_cast<std::uint64_t>(before)) << "the publish time";

    auto verified = verify(dir_ / "www", public_key_);
    EXPECT_EQ(verified.code, exit_ok) << verified.err;
    EXPECT_EQ(verified.out,
              "OK\nrelease " + std::to_string(statement.release) + " signed by key 1 of 1\n");
    // During a change of keys both are trusted; the server directory itself is a tree too.
    const auto other = SigningKey::generate()->public_key();
    EXPECT_EQ(verify(server, signing::public_key_text(other) + ";" + public_key_).out,
              "OK\nrelease " + std::to_string(statement.release) + " signed by key 2 of 2\n");
    EXPECT_EQ(verify(server, signing::public_key_text(other)).code, exit_failed);

    auto unsigned_build = build(dir_ / "plain");
    ASSERT_EQ(unsigned_build.code, exit_ok) << unsigned_build.err;
    auto plain = tree(dir_ / "plain"), signed_tree = tree(dir_ / "www");
    EXPECT_FALSE(plain.contains("qelpatch/vasta10/meta/release.txt"));
    EXPECT_FALSE(plain.contains("qelpatch/vasta10/meta/release.sig"));
    signed_tree.erase("qelpatch/vasta10/meta/release.txt");
    signed_tree.erase("qelpatch/vasta10/meta/release.sig");
    // The list gains the SHA-256 and size of every file, and nothing else changes.
    const std::string list_path = "qelpatch/vasta10/meta/patchlist.json";
    const auto list_of = [](const std::string& text) {
        return parse_patch_list(
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   FileBindings::Kept)
            .value();
    };
    auto signed_list = list_of(signed_tree[list_path]);
    EXPECT_TRUE(check_file_bindings(signed_list));
    const auto& data = std::get<Directory>(
        std::get<Directory>(signed_list.children.at(0).kind).children.at(0).kind);
    const auto& hello = std::get<File>(data.children.at(0).kind);
    EXPECT_EQ(hello.sha256,
              signing::to_hex(
                  signing::measure(std::span(reinterpret_cast<const std::uint8_t*>("hello"), 5))
                      .value()
                      .sha256));
    EXPECT_EQ(hello.size, "5");
    const std::function<void(Directory&)> unbind = [&](Directory& directory) {
        for (auto& child : directory.children) {
            if (auto* file = std::get_if<File>(&child.kind))
                file->sha256 = file->size = std::nullopt;
            else if (auto* sub = std::get_if<Directory>(&child.kind))
                unbind(*sub);
            else
                for (auto& member : std::get<Archive>(child.kind).files)
                    member.sha256 = member.size = std::nullopt;
        }
    };
    unbind(signed_list);
    EXPECT_EQ(signed_list, list_of(plain[list_path]));
    signed_tree.erase(list_path);
    plain.erase(list_path);
    EXPECT_EQ(signed_tree, plain) << "signing adds two files and changes none but the list";
    EXPECT_EQ(verify(dir_ / "plain", public_key_).code, exit_failed);
}

TEST_F(PublishSigned, VerifyRefusesATreeChangedAfterSigning) {
    ASSERT_EQ(build(dir_ / "www", {"--sign", key_file_.string(), "--release", "7"}).code, exit_ok);
    const auto other_zip = test::make_zip({{"qel.exe", "another game"}});
    struct Change {
        std::string what;
        std::function<void(const fs::path&)> apply;
        std::string why; // in the error text
    };
    const std::vector<Change> changes{
        {"one byte of the list",
         [](const fs::path& s) {
             auto list = read(s / "meta/patchlist.json");
             list[list.size() / 2] ^= 0x01;
             write(s / "meta/patchlist.json", list);
         },
         "meta/patchlist.json does not match the signed release: different SHA-256"},
        {"another valid ZIP",
         [&](const fs::path& s) {
             write(s / "base/vasta10.zip", std::string(other_zip.begin(), other_zip.end()));
         },
         "base/vasta10.zip does not match the signed release"},
        {"no signature", [](const fs::path& s) { fs::remove(s / "meta/release.sig"); },
         "cannot open"},
        {"truncated signature",
         [](const fs::path& s) {
             write(s / "meta/release.sig", read(s / "meta/release.sig").substr(0, 60));
         },
         "Release signature: 60 bytes, expected 89"},
        {"no statement", [](const fs::path& s) { fs::remove(s / "meta/release.txt"); },
         "cannot open"},
        {"a newer release number",
         [](const fs::path& s) {
             auto text = read(s / "meta/release.txt");
             write(s / "meta/release.txt", text.replace(text.find("release 7"), 9, "release 8"));
         },
         "Release signature: not made by the trusted key"},
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto copy = dir_ / ("changed-" + std::to_string(i));
        fs::copy(dir_ / "www", copy, fs::copy_options::recursive);
        changes[i].apply(copy / "qelpatch" / "vasta10");
        auto verified = verify(copy, public_key_);
        EXPECT_EQ(verified.code, exit_failed) << changes[i].what;
        EXPECT_EQ(verified.out, "") << changes[i].what;
        EXPECT_NE(verified.err.find(changes[i].why), std::string::npos)
            << changes[i].what << ": " << verified.err;
    }
    EXPECT_EQ(verify(dir_ / "www", public_key_).code, exit_ok) << "the original still verifies";
}

TEST_F(PublishSigned, RefusesAReleaseNumberThatDoesNotGrow) {
    ASSERT_EQ(build(dir_ / "www", {"--sign", key_file_.string(), "--release", "100"}).code,
              exit_ok);
    const auto published = tree(dir_ / "www");
    write(dir_ / "game" / "new.txt", "new");
    for (const char* number : {"100", "99"}) {
        auto refused = build(dir_ / "www", {"--sign", key_file_.string(), "--release", number});
        EXPECT_EQ(refused.code, exit_failed) << number;
        EXPECT_NE(refused.err.find("is not newer than release 100"), std::string::npos)
            << refused.err;
        EXPECT_EQ(tree(dir_ / "www"), published);
    }
    EXPECT_EQ(build(dir_ / "www", {"--sign", key_file_.string(), "--release", "101"}).code,
              exit_ok);
    EXPECT_NE(read(dir_ / "www/qelpatch/vasta10/meta/release.txt").find("release 101\n"),
              std::string::npos);
}

// A number far ahead of the time would hold back every later release signed by the key: it
// takes --force-release, and nothing passes 2^53.
TEST_F(PublishSigned, RefusesAReleaseNumberFarAheadUnlessForced) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto in_two_years = std::to_string(now + 2 * 366 * 24 * 60 * 60);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {{"--release", in_two_years}, exit_failed, "is more than a year past the publish time"},
        {{"--release", "9007199254740993", "--force-release"},
         exit_usage,
         "--release must be a whole number from 1 to 9007199254740992"},
        {{"--force-release"}, exit_usage, "--force-release needs --release"},
        {{"--release", in_two_years, "--force-release"}, exit_ok, ""},
        {{"--release", "9007199254740992", "--force-release"}, exit_ok, ""},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), {"--sign", key_file_.string()});
        auto result = build(dir_ / "www", args);
        EXPECT_EQ(result.code, c.code) << args.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_NE(
        read(dir_ / "www/qelpatch/vasta10/meta/release.txt").find("release 9007199254740992\n"),
        std::string::npos);
}

TEST_F(PublishSigned, RefusesBadSigningOptionsBeforeWritingAnything) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--release", "5"},
                                               {"--sign", key_file_.string(), "--release", "0"},
                                               {"--sign", key_file_.string(), "--release", "05"},
                                               {"--sign", key_file_.string(), "--release", "x"},
                                               {"--sign"}})
        EXPECT_EQ(build(dir_ / "www", args).code, exit_usage) << args[0];

    write(dir_ / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    for (const auto& key : {dir_ / "not-a-key.pem", dir_ / "missing.pem"}) {
        auto refused = build(dir_ / "www", {"--sign", key.string()});
        EXPECT_EQ(refused.code, exit_failed) << key;
        EXPECT_NE(refused.err.find(key.string()), std::string::npos) << refused.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "www"));
}

} // namespace
} // namespace qel::publish
