// One build publishing both platform trees, the Windows one overriding files and members.

#include "documents/patch_list.hpp"
#include "qel-publish/build_command.hpp"
#include "qel/archive/archive_store.hpp"
#include "support/test_paths.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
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

std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = read(entry.path());
    return files;
}

void add_members(const fs::path& archive, const std::map<std::string, std::string>& members) {
    auto store =
        archive::ArchiveStore::open(archive::archive_paths_appending_extensions(archive)).value();
    for (const auto& [name, content] : members)
        ASSERT_TRUE(
            store.add_member(name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                             content.size())));
    ASSERT_TRUE(store.save());
}

// "name=digest" of each file and member, directories as "name/", in list order.
void describe(const Directory& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& entry : dir.children) {
        if (const auto* file = std::get_if<File>(&entry.kind)) {
            out.push_back(prefix + file->name);
        } else if (const auto* sub = std::get_if<Directory>(&entry.kind)) {
            out.push_back(prefix + sub->name + "/");
            describe(*sub, prefix + sub->name + "/", out);
        } else {
            const auto& archive = std::get<Archive>(entry.kind);
            for (const auto& member : archive.files)
                out.push_back(prefix + archive.name + ":" + member.name);
        }
    }
}

TEST(PublishPlatforms, TheWindowsTreeOverridesFilesAndMembersOfAll) {
    test::TempDir dir{"qel-publish-platforms"};
    write(dir / "game" / "qel.exe", "game");
    write(dir / "game" / "data" / "shared.txt", "all");
    write(dir / "game" / "data" / "only-all.txt", "all");
    write(dir / "game" / "gfx" / "shader.txt", "gl");
    add_members(dir / "game" / "world", {{"units/orc.tbl", "orc"}, {"units/elf.tbl", "elf"}});
    add_members(dir / "game" / "sound", {{"a.wav", "a"}});
    write(dir / "windows" / "data" / "shared.txt", "windows");
    write(dir / "windows" / "gfx" / "shader.txt", "dx");
    write(dir / "windows" / "dinput.dll", "dll");
    add_members(dir / "windows" / "world", {{"units/orc.tbl", "windows orc"}});
    add_members(dir / "windows" / "sound", {{"a.wav", "windows a"}});
    write(dir / "base" / "qel.exe", "old game");

    const std::vector<std::string> args{"--game",
                                        (dir / "game").string(),
                                        "--game-windows-x86=" + (dir / "windows").string(),
                                        "--base",
                                        (dir / "base").string(),
                                        "--out",
                                        (dir / "out").string()};
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, err;
    ASSERT_EQ(run_build(views, out, err), exit_ok) << err.str();
    EXPECT_NE(err.str().find("left out of the all list what the windows-x86 tree has: 2 files, "
                             "2 archive members"),
              std::string::npos)
        << err.str();

    const auto server = dir / "out" / "qelpatch" / "vasta10";
    const auto text = read(server / "meta" / "patchlist.json");
    const auto list =
        parse_patch_list(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            .value();
    ASSERT_EQ(list.children.size(), 2u);
    std::vector<std::string> all, windows;
    describe(std::get<Directory>(list.children[0].kind), "", all);
    describe(std::get<Directory>(list.children[1].kind), "", windows);
    EXPECT_EQ(std::get<Directory>(list.children[0].kind).name, "all");
    EXPECT_EQ(std::get<Directory>(list.children[1].kind).name, "windows-x86");
    EXPECT_EQ(all, (std::vector<std::string>{"data/", "data/only-all.txt", "qel.exe",
                                             "world:units/elf.tbl"}));
    EXPECT_EQ(windows,
              (std::vector<std::string>{"data/", "data/shared.txt", "dinput.dll", "gfx/",
                                        "gfx/shader.txt", "sound:a.wav", "world:units/orc.tbl"}));
    // What the list leaves out is not published either.
    EXPECT_EQ(files_below(server / "patch"),
              (std::map<std::string, std::string>{
                  {"all/data/only-all.txt", "all"},
                  {"all/qel.exe", "game"},
                  {"all/world.archive/units/elf.tbl", "elf"},
                  {"windows-x86/data/shared.txt", "windows"},
                  {"windows-x86/dinput.dll", "dll"},
                  {"windows-x86/gfx/shader.txt", "dx"},
                  {"windows-x86/sound.archive/a.wav", "windows a"},
                  {"windows-x86/world.archive/units/orc.tbl", "windows orc"}}));

    const std::vector<std::string> clash{"--game",
                                         (dir / "game").string(),
                                         "--game-windows-x86",
                                         (dir / "windows").string(),
                                         "--platform",
                                         "windows-x86",
                                         "--base",
                                         (dir / "base").string(),
                                         "--out",
                                         (dir / "out").string()};
    const std::vector<std::string_view> clash_views(clash.begin(), clash.end());
    std::ostringstream clash_err;
    EXPECT_EQ(run_build(clash_views, out, clash_err), exit_usage);
}

} // namespace
} // namespace qel::publish
