/*
 * Integration tests that run the patching worker against the local patch server fixture and check
 * the whole sequence from the outside. Each test arranges the installation, the server status, the
 * base game zip and the patch list, then starts the worker and compares the events it emits
 * (reduced to outline strings), the download lines it logs and the files and archive members left
 * on disk. WorkerSequence adds helpers that build the expected text: server URLs under the prefix,
 * local paths with the system separator, and the quoted form of an archive pair. Multi-case tests
 * share one worker: the first case calls start_worker, later cases press Retry, and since the logs
 * accumulate across runs, the counts passed to error_lines grow with each case.
 */
#include "files/file_digest.hpp"
#include "steps/member_digest_memo.hpp"
#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

#include <qel/archive/archive_store.hpp>
#include <qel/filesys/operations.hpp>
#include <qel/filesys/unique_name.hpp>
#include <qel/filesys/whole_file.hpp>

namespace qel::test {
namespace {

// Reads a member back through ArchiveStore, apart from the worker, so results are checked on disk.
// A failure comes back as its error name in angle brackets, for example "<FileNotPresentError>",
// so tests compare failures as plain strings or just look for a leading '<'.
std::string member_of(const std::filesystem::path& dir, const std::string& archive_name,
                      const std::string& member) {
    // A pair is two files named after one base name: "gfx" gives gfx.hed and gfx.dat in dir.
    auto store =
        archive::ArchiveStore::open({dir / (archive_name + ".hed"), dir / (archive_name + ".dat")});
    // An open failure is marked "archive" inside the brackets, so it stays distinct from a member
    // that is merely missing.
    if (!store)
        return "<archive " + std::string(archive::to_string(store.error())) + ">";
    auto content = store->read_member(member);
    if (!content)
        return "<" + std::string(archive::to_string(content.error())) + ">";
    return std::string(content->begin(), content->end());
}

// The test launcher program doubles as the game binary, so PLAY starts a real process; the PLAY
// test then reads game-run.txt from the installation to see its arguments.
std::string game_binary() {
    return read_text(QEL_TEST_LAUNCHER);
}

// Fixture for full worker sequences; adds only text builders and the game setup to
// PatchServerTest.
class WorkerSequence : public PatchServerTest {
protected:
    // Expected URL for a server path, which is always served under prefix, as in
    // "patch/all/a.txt".
    std::string url_of(const std::string& path) const {
        return server.url(std::string(prefix) + path);
    }
    // The launcher joins paths with the system's separator ('\\' on Windows).
    std::string local(const std::filesystem::path& relative) const {
        // make_preferred turns '/' into '\\' on Windows, so "data/old.txt" matches the path the
        // worker logs on either system.
        return (install / std::filesystem::path(relative).make_preferred()).string();
    }
    // Paths in a debug form are quoted with backslashes and quotes escaped.
    std::string quoted_local(const std::string& relative) const {
        // Each backslash or quote gets a backslash before it, so a Windows path C:\i\gfx.hed is
        // expected as "C:\\i\\gfx.hed", quotes included.
        std::string text = "\"";
        for (char c : local(relative)) {
            if (c == '\\' || c == '"')
                text.push_back('\\');
            text.push_back(c);
        }
        return text + "\"";
    }
    // The destination text logged for a member download: both halves of the pair, each quoted.
    std::string pair_text(const std::string& name) const {
        return "ArchivePaths { hed: " + quoted_local(name + ".hed") +
               ", dat: " + quoted_local(name + ".dat") + " }";
    }
    // An installation that passes the installation check: a game binary and a qel.ini that already
    // holds the [CheckQEL] section, so no base game is downloaded.
    void install_game() {
        write_file(install / "qel.exe", game_binary());
        write_file(install / "qel.ini", std::string("[CheckQEL]"));
    }
};

// One worker goes through a fresh install, an up-to-date rerun, and PLAY, checking events,
// downloads and files at each stage.
TEST_F(WorkerSequence, AFreshInstallationIsInstalledPatchedAndPlayable) {
    // The members use different compression methods, so each goes through extraction; the 0755
    // mode keeps qel.exe executable for PLAY.
    set_base_game(make_zip(
        {{.name = "qel.exe", .content = game_binary(), .method = zip_deflate, .unix_mode = 0755},
         {.name = "qel.ini", .content = "[Game]\r\nlang=en"},
         {.name = "data/old.txt", .content = "old"},
         {.name = "data/keep.txt", .content = "kept", .method = zip_bzip2}}));
    // Archive members count as files: 'all' gives six checks (qel.exe, old.txt, fresh.txt, x.bin
    // and two members), hence "1 / 6" through "6 / 6", and windows-x86 gives one.
    set_patch_list(
        {directory("all", {file("qel.exe", game_binary()),
                           directory("data", {file("old.txt", "new"), file("fresh.txt", "fresh"),
                                              directory("deep", {file("x.bin", "x")})}),
                           archive("gfx.old", {file("tex\\a.dds", "AAA"), file("b.txt", "BBB")})}),
         directory("windows-x86", {file("readme.txt", "win")})});
    start_worker();
    // Entries given as bare text, ending in "*" or holding "(...)", stand for events whose sizes
    // and byte counts vary between runs.
    auto first = outline(events_until_state(WorkerState::Ready));
    expect_outline(first, {
                              state(WorkerState::Busy),
                              status("Checking server status"),
                              status("Server is online"),
                              progress("Checking game installation", 1.0f),
                              progress("Downloading game since it is not installed", 0.0f),
                              "Downloading base game (...)",
                              progress("Extracting base game", 0.0f),
                              "Progress(Extracting file 1 of 4 (0 B / *",
                              "Progress(Extracting file 2 of 4 (*",
                              "Progress(Extracting file 3 of 4 (*",
                              "Progress(Extracting file 4 of 4 (*",
                              progress("Finished installing base game", 1.0f),
                              "Downloading patch info (...)",
                              progress("Checking file 1 / 6 for platform 'all'", 1.0f / 6),
                              progress("Checking file 2 / 6 for platform 'all'", 2.0f / 6),
                              progress("Checking file 3 / 6 for platform 'all'", 3.0f / 6),
                              progress("Checking file 4 / 6 for platform 'all'", 4.0f / 6),
                              progress("Checking file 5 / 6 for platform 'all'", 5.0f / 6),
                              progress("Checking file 6 / 6 for platform 'all'", 1.0f),
                              progress("6 files checked.", 1.0f),
                              progress("Checking file 1 / 1 for platform 'windows-x86'", 1.0f),
                              progress("1 files checked.", 1.0f),
                              state(WorkerState::Ready),
                          });
    // qel.exe already matches the base game, so it is absent; old.txt exists with other content,
    // so it is "Updating"; absent files are "Downloading new file"; members go to the pair, with
    // "tex\\a.dds" fetched as tex/a.dds in the URL.
    const Lines downloads{
        "Updating " + url_of("patch/all/data/old.txt") + " -> " + local("data/old.txt"),
        "Downloading new file " + url_of("patch/all/data/fresh.txt") + " -> " +
            local("data/fresh.txt"),
        "Downloading new file " + url_of("patch/all/data/deep/x.bin") + " -> " +
            local("data/deep/x.bin"),
        "Downloading " + url_of("patch/all/gfx.old.archive/tex/a.dds") + " -> " + pair_text("gfx"),
        "Downloading " + url_of("patch/all/gfx.old.archive/b.txt") + " -> " + pair_text("gfx"),
        "Downloading new file " + url_of("patch/windows-x86/readme.txt") + " -> " +
            local("readme.txt"),
    };
    // download_lines holds every download logged so far, and the next runs check it against this
    // same list.
    EXPECT_EQ(download_lines(), downloads);
    EXPECT_EQ(read_text(install / "qel.exe"), game_binary());
    EXPECT_EQ(read_text(install / "data" / "old.txt"), "new");
    EXPECT_EQ(read_text(install / "data" / "keep.txt"), "kept");
    EXPECT_EQ(read_text(install / "data" / "fresh.txt"), "fresh");
    EXPECT_EQ(read_text(install / "data" / "deep" / "x.bin"), "x");
    EXPECT_EQ(read_text(install / "readme.txt"), "win");
    EXPECT_EQ(member_of(install.path(), "gfx", "tex\\a.dds"), "AAA");
    EXPECT_EQ(member_of(install.path(), "gfx", "b.txt"), "BBB");
    // The [CheckQEL] section and an OK line are appended to the base game's ini with CRLF line
    // endings.
    EXPECT_EQ(read_text(install / "qel.ini"), "[Game]\r\nlang=en\r\n[CheckQEL]\r\nOK\r\n");
    // No update file appears, because the patch list never names the launcher.
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));

    // A second sequence finds everything up to date and writes nothing.
    const auto hed = read_text(install / "gfx.hed"), dat = read_text(install / "gfx.dat");
    // Retry reruns the whole sequence; qel.exe is now installed, so the base game steps are absent
    // from the outline.
    press(GuiCommand::Retry);
    expect_outline(outline(events_until_state(WorkerState::Ready)),
                   {
                       state(WorkerState::Busy),
                       status("Checking server status"),
                       status("Server is online"),
                       progress("Checking game installation", 1.0f),
                       "Downloading patch info (...)",
                       "Progress(Checking file 1 / 6*",
                       "Progress(Checking file 2 / 6*",
                       "Progress(Checking file 3 / 6*",
                       "Progress(Checking file 4 / 6*",
                       "Progress(Checking file 5 / 6*",
                       "Progress(Checking file 6 / 6*",
                       progress("6 files checked.", 1.0f),
                       "Progress(Checking file 1 / 1*",
                       progress("1 files checked.", 1.0f),
                       state(WorkerState::Ready),
                   });
    // The log is cumulative, so an unchanged list means the rerun fetched nothing; the unchanged
    // hed and dat show nothing was rewritten.
    EXPECT_EQ(download_lines(), downloads);
    EXPECT_EQ(read_text(install / "gfx.hed"), hed);
    EXPECT_EQ(read_text(install / "gfx.dat"), dat);

    // PLAY starts the unpacked game (its execute bit kept) with /launch and ends the worker.
    press(GuiCommand::Play);
    // After PLAY the outline holds only the start messages and CloseWindow.
    expect_outline(outline(events_until_state(WorkerState::CloseWindow)),
                   {
                       progress("Starting game...", 1.0f),
                       progress("Game has started!", 1.0f),
                       state(WorkerState::CloseWindow),
                   });
    worker_thread.join();
    // The worker recorded exactly one pause, of 3000 ms, during PLAY.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000)});
    // Polls for up to 200 × 50 ms = 10 s until the game has written a complete line.
    for (int i = 0; i < 200 && read_text(install / "game-run.txt").find('\n') == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The started game received /launch as its argument.
    EXPECT_TRUE(read_text(install / "game-run.txt").starts_with("args:/launch\n"));
    // Three runs, no error lines on the console.
    EXPECT_EQ(h->console.error_lines(), Lines{});
}

// A maintenance status stops the sequence before anything is downloaded or written.
TEST_F(WorkerSequence, MaintenanceTouchesNothing) {
    set_status("\"Maintenance\"");
    set_base_game(make_zip({{.name = "qel.exe", .content = "game"}}));
    set_patch_list({directory("all", {file("a.txt", "a")})});
    start_worker();
    // Stops at the first status that is not "Checking server status", which is where the
    // maintenance message appears.
    expect_outline(outline(events_until([](const WorkerEvent& e) {
                       return std::holds_alternative<WorkerEvent::Status>(e.value) &&
                              std::get<WorkerEvent::Status>(e.value).text !=
                                  "Checking server status";
                   })),
                   {state(WorkerState::Busy), status("Checking server status"),
                    state(WorkerState::Failed), status("Server is down for maintenance")});
    // The raw status value is logged as one error line.
    EXPECT_EQ(error_lines(1), Lines{"Received server status Maintenance"});
    std::vector<std::string> paths;
    for (const auto& request : server.requests())
        paths.push_back(request.path);
    // The status document is the only request, so neither the patch list nor the base game was
    // fetched.
    EXPECT_EQ(paths, Lines{std::string(prefix) + "meta/status.json"});
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install.path()))
        files.push_back(entry.path());
    // The walk lists every entry under the installation; only the launcher is there.
    EXPECT_EQ(files, std::vector<std::filesystem::path>{launcher});
}

// A member download cut off mid-body fails the run; the next run, with the full body, completes
// the pair, and a third run fetches nothing.
TEST_F(WorkerSequence, ABrokenSequenceFollowedByAGoodOneConverges) {
    install_game();
    // 100000 bytes, so breaking after 1000 leaves the transfer well short of the body.
    const std::string big(100000, 'm');
    set_patch_list(
        {directory("all", {file("a.txt", "a"), archive("data", {file("m1", "one"), file("m2", big),
                                                                file("m3", "three")})})});
    // Members are served under "<name>.archive/<member>".
    const std::string m2_path = std::string(prefix) + "patch/all/data.archive/m2";
    // The server sends 1000 bytes of m2 and then drops the connection.
    server.respond(m2_path, {.body = big, .break_after = 1000});
    start_worker();
    // The sequence ends in Failed rather than Ready.
    auto failed = outline(events_until_state(WorkerState::Failed));
    EXPECT_EQ(failed.back(), state(WorkerState::Failed));
    // A predicate that accepts any event returns the single event that follows Failed, which is
    // the error.
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error("Failed to check files for platform 'all'")});
    // a.txt comes before the archive in the list and was written before the failure.
    EXPECT_EQ(read_text(install / "a.txt"), "a");
    // The failure produces exactly one error line.
    EXPECT_EQ(error_lines(1).size(), 1u);
    // m1 was added before m2 failed: nothing of it stays to pile up with every RETRY.
    EXPECT_EQ(std::filesystem::file_size(install / "data.dat"), 0u);

    // The same path now gets the whole body, so the retry can finish.
    server.respond(m2_path, {.body = big});
    press(GuiCommand::Retry);
    auto good = outline(events_until_state(WorkerState::Ready));
    // a.txt plus the three members make four files.
    EXPECT_EQ(good[good.size() - 2], progress("4 files checked.", 1.0f));
    EXPECT_EQ(member_of(install.path(), "data", "m1"), "one");
    EXPECT_EQ(member_of(install.path(), "data", "m2"), big);
    EXPECT_EQ(member_of(install.path(), "data", "m3"), "three");

    // A third run after success must add no download line.
    const auto downloads = download_lines();
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(download_lines(), downloads) << "nothing is left to fetch";
}

// When a member's record in the header is damaged so the member cannot be read, the worker fetches
// that member again and leaves the other one in place.
TEST_F(WorkerSequence, AMemberThatCannotBeReadBackIsFetchedAgain) {
    install_game();
    set_patch_list({directory("all", {archive("data", {file("m1", "one"), file("m2", "two")})})});
    const archive::ArchivePaths pair{install / "data.hed", install / "data.dat"};
    // The pair holds both members, then m1's record is damaged as a broken disk or an older
    // launcher might have left it; the header itself stays readable.
    const struct {
        // Label printed by SCOPED_TRACE, so a failure names its case.
        const char* damage;
        // Changes one header record, given the current size of the dat file.
        std::function<void(archive::EntryRecord&, std::uint64_t dat_size)> apply;
    } cases[] = {
        {"record past the end of the data file",
         [](auto& record, auto dat_size) { record.offset = static_cast<std::uint32_t>(dat_size); }},
        {"empty stored stream", [](auto& record, auto) { record.packed_length = 0; }},
    };
    // The first case starts the worker; later cases reuse it through Retry.
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // Each case rebuilds the pair from nothing so the earlier case's repair does not carry
        // over.
        std::filesystem::remove(pair.hed);
        std::filesystem::remove(pair.dat);
        {
            // The store is scoped so it is closed before the header is read and rewritten on disk.
            auto store = archive::ArchiveStore::open(pair).value();
            ASSERT_TRUE(store.add_member("m1", bytes_of("one")));
            ASSERT_TRUE(store.add_member("m2", bytes_of("two")));
            ASSERT_TRUE(store.save());
        }
        // The header is decoded into records, one record is damaged, and the header is encoded and
        // written back, so the header stays readable.
        auto records =
            archive::read_header_records(filesys::read_whole_file(pair.hed).value()).value();
        c.apply(records.at(1), std::filesystem::file_size(pair.dat));
        write_file(pair.hed, archive::write_header_records(records).value());
        // The damage is confirmed before the worker sees it: reading m1 now gives an error string.
        ASSERT_EQ(member_of(install.path(), "data", "m1").front(), '<');

        // The worker starts only once the pair is damaged: it must not read it meanwhile.
        const auto downloads = first ? 0 : download_lines().size();
        // Starting or retrying only after the damage means the run sees a damaged pair.
        if (first)
            start_worker();
        else
            press(GuiCommand::Retry);
        first = false;
        // Damage to the pair does not fail the run: it ends in Ready.
        events_until_state(WorkerState::Ready);
        EXPECT_EQ(member_of(install.path(), "data", "m1"), "one");
        EXPECT_EQ(member_of(install.path(), "data", "m2"), "two");
        // Exactly one download per case, which is m1; m2 stays where it is.
        EXPECT_EQ(download_lines().size(), downloads + 1) << "m1 alone is fetched";
    }
}

// Downloads whose content does not match the listed digest fail the run and leave the target
// untouched, whether it is a file, a member, the launcher or a listing with an unusable digest.
TEST_F(WorkerSequence, DownloadsThatDoNotMatchTheListAreNeverWritten) {
    install_game();
    write_file(install / "old.txt", std::string("old"));
    auto damaged_file = file("old.txt", "new");
    // The digest of other content, so the download of "new" can never match it.
    damaged_file.digest = file("x", "what the list promised").listed_digest();
    auto damaged_member = file("m", "member");
    damaged_member.digest = damaged_file.digest;
    auto damaged_launcher = file("launcher.exe", "new launcher");
    damaged_launcher.digest = damaged_file.digest;
    auto short_digest = file("short.txt", "s");
    // A three-character digest cannot match any computed digest.
    short_digest.digest = "abc";
    struct Case {
        Node entry;
        std::string url;
    };
    // Each entry is paired with the URL that the mismatch error names.
    const Case cases[] = {
        {damaged_file, "patch/all/old.txt"},
        {archive("data", {damaged_member}), "patch/all/data.archive/m"},
        {damaged_launcher, "patch/all/launcher.exe"},
        {short_digest, "patch/all/short.txt"},
    };
    start_worker();
    bool first = true;
    std::size_t errors = 0;
    // Each case replaces the patch list and retries, and each adds one error line, checked through
    // the running count.
    for (const auto& c : cases) {
        set_patch_list({directory("all", {c.entry})});
        if (!first)
            press(GuiCommand::Retry);
        first = false;
        events_until_state(WorkerState::Failed);
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed to check files for platform 'all'")});
        EXPECT_EQ(error_lines(++errors).back(),
                  "Downloaded file does not match its digest: " + url_of(c.url));
    }
    // The old file keeps its content; no partial file, member or launcher update is left behind.
    EXPECT_EQ(read_text(install / "old.txt"), "old");
    EXPECT_FALSE(std::filesystem::exists(install / "short.txt"));
    // The pair holds no member m after the failed member download.
    EXPECT_EQ(member_of(install.path(), "data", "m"), "<FileNotPresentError>");
    EXPECT_FALSE(std::filesystem::exists(install / "launcher.exe.vqelupdate"));
    EXPECT_EQ(read_text(launcher), "the running launcher");
}

// A digest written in capitals is treated as not matching the local file on every run, yet the
// download is accepted and the run ends in Ready.
TEST_F(WorkerSequence, ADigestInCapitalsIsFetchedOnEveryRun) {
    install_game();
    auto upper = file("u.txt", "upper");
    upper.digest = upper.listed_digest();
    // Upper-cases each character of the listed digest.
    std::transform(upper.digest->begin(), upper.digest->end(), upper.digest->begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    set_patch_list({directory("all", {upper})});
    start_worker();
    events_until_state(WorkerState::Ready);
    press(GuiCommand::Retry);
    // Waiting for Busy first makes the next wait see the second run's Ready, not an earlier one.
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
    // First run: a new file; second run: "Updating" the same file although its content is already
    // correct.
    EXPECT_EQ(download_lines(),
              (Lines{"Downloading new file " + url_of("patch/all/u.txt") + " -> " + local("u.txt"),
                     "Updating " + url_of("patch/all/u.txt") + " -> " + local("u.txt")}));
    EXPECT_EQ(read_text(install / "u.txt"), "upper");
}

// Every name here fails the run with "Invalid file path" before anything is fetched, and nothing
// inside or beside the installation changes.
TEST_F(WorkerSequence, NamesThatLeaveTheirDirectoryAreRefused) {
    install_game();
    const std::vector<Node> entries{
        file("../evil.txt", "e"),
        file("a/../../x", "e"),
        file("/abs.txt", "e"),
        file("C:x", "e"),
        file(std::string("a\0b", 3), "e"),
        file("a#b", "e"),
        file("a?b", "e"),
        file("%2e%2e/x", "e"),
        directory("..", {file("x", "e")}),
        directory("//evil.example", {file("x", "e")}),
        archive("../pair", {file("m", "e")}),
        archive("data", {file("../../../x", "e")}),
        // What Windows reads as a drive, a device or another name, on every platform.
        file("a/c:/../x", "e"),
        file("NUL", "e"),
        directory("dir.", {file("x", "e")}),
        archive("com1", {file("m", "e")}),
        // The empty name and names that come back to the directory, for a file or a pair
        // (a pair named "" would be <install>.hed/.dat beside the installation).
        file("", "e"),
        archive("", {file("m", "e")}),
        archive("sub/..", {file("m", "e")}),
        directory("", {file("x", "e")}),
        // The launcher's own files.
        file("qel-launcher.lock", "e"),
        file("QEL-LAUNCHER.RELEASE", "e"),
        file(".qel-base-game.partial", "e"),
        directory("d", {file(".qel-0123456789abcdef.tmp", "e")}),
        archive(".qel-0123456789ABCDEF", {file("m", "e")}),
        file("launcher.exe.vqelupdate", "e"),
    };
    // A player's own files beside the installation: none of them changes or goes.
    const auto parent = install.path().parent_path();
    // A file named like a pair with an empty name, <install>.dat, sits beside the installation; it
    // must keep its content.
    const auto beside = install.path().filename().string();
    const auto players_dat = parent / (beside + ".dat");
    write_file(players_dat, std::string("the player's"));
    // A file with a generated unique name beside the installation, which must also survive every
    // run.
    const auto sweepable = parent / filesys::unique_name();
    write_file(sweepable, std::string("another program's"));
    start_worker();
    bool first = true;
    std::size_t errors = 0;
    // Each entry is tried alone as the whole 'all' tree; the entry's name is added to any failure
    // message.
    for (const auto& entry : entries) {
        set_patch_list({directory("all", {entry})});
        if (!first)
            press(GuiCommand::Retry);
        first = false;
        events_until_state(WorkerState::Failed);
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed to check files for platform 'all'")})
            << entry.name;
        EXPECT_EQ(error_lines(++errors).back(), "Invalid file path") << entry.name;
    }
    // Every request went to meta/, so no refused name caused a patch download.
    for (const auto& request : server.requests())
        EXPECT_TRUE(request.path.starts_with(std::string(prefix) + "meta/")) << request.path;
    // The escaping name did not create a file in the parent directory.
    EXPECT_FALSE(std::filesystem::exists(install.path().parent_path() / "evil.txt"));
    EXPECT_EQ(download_lines(), Lines{});
    EXPECT_EQ(read_text(players_dat), "the player's");
    // No pair header was created beside the installation for the empty archive name.
    EXPECT_FALSE(std::filesystem::exists(parent / (beside + ".hed")));
    EXPECT_EQ(read_text(sweepable), "another program's");
    // Cleanup of the files written outside the installation.
    std::filesystem::remove(players_dat);
    std::filesystem::remove(sweepable);
    // The refused release and partial names did not create files in the installation.
    for (const auto& own : {"qel-launcher.release", ".qel-base-game.partial"})
        EXPECT_FALSE(std::filesystem::exists(install / own)) << own;
}

TEST_F(WorkerSequence, AMissingPlatformIsSkippedAndAMissingIniFails) {
    write_file(install / "qel.exe", std::string("game"));
    set_patch_list({directory("windows-x86", {file("w.txt", "w")})});
    start_worker();
    auto events = outline(events_until_state(WorkerState::Failed));
    // Ready comes after the walk and before Failed, so the ini check runs after the walk.
    EXPECT_EQ(events[events.size() - 3], progress("1 files checked.", 1.0f));
    EXPECT_EQ(events[events.size() - 2], state(WorkerState::Ready));
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error("Failed while checking qel.ini")});
    // Only the skip notice and the one download reach the console output.
    EXPECT_EQ(h->console.output_lines(),
              (Lines{"No patch directory found for platform 'all'",
                     "Downloading new file " + url_of("patch/windows-x86/w.txt") + " -> " +
                         local("w.txt")}));
    // The system's own text for a missing file.
    EXPECT_EQ(error_lines(1),
              Lines{filesys::error_text(filesys::read_whole_file(install / "qel.ini").error())});
}

// Each transfer or parse failure ends the run with its own error message; afterwards a late PLAY
// still starts the game.
TEST_F(WorkerSequence, TransferAndDocumentFailuresEndTheSequenceWithTheirMessage) {
    install_game();
    set_patch_list({directory("all", {})});
    struct Case {
        std::function<void()> arrange;
        std::string message;
    };
    // Arrangements persist into later cases, so order matters: the status is restored before the
    // patch list is removed, and removing qel.exe makes the next runs need a base game, which is
    // first absent and then not a zip.
    const Case cases[] = {
        {[&] { std::filesystem::remove(tree / "meta" / "status.json"); },
         "Failed to get server status"},
        {[&] { set_status("\"Offline\""); }, "Failed to parse server status"},
        {[&] {
             set_status("\"Online\"");
             std::filesystem::remove(tree / "meta" / "patchlist.json");
         },
         "Failed to get patch info"},
        {[&] { write_file(tree / "meta" / "patchlist.json", std::string("{\"name\":\"root\"}")); },
         "Failed to parse patch info"},
        {[&] { std::filesystem::remove(install / "qel.exe"); },
         "Failed while downloading base game"},
        {[&] { set_base_game(bytes_of("no zip")); }, "Failed while unpacking base game"},
    };
    start_worker();
    bool first = true;
    // Each case arranges its change, then starts or retries and expects exactly its message after
    // Failed.
    for (const auto& c : cases) {
        c.arrange();
        if (!first)
            press(GuiCommand::Retry);
        first = false;
        events_until_state(WorkerState::Failed);
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error(c.message)});
    }
    // No download is left behind by the failed unpacking: the next run fetches it again.
    for (const auto& entry : std::filesystem::directory_iterator(install.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp") ||
                     entry.path().filename().string().starts_with(".qel-base-game"))
            << entry.path();

    // A late PLAY after a failure starts the game all the same.
    write_file(install / "qel.exe", game_binary());
    // owner_all includes execute, so the written binary can be started.
    std::filesystem::permissions(install / "qel.exe", std::filesystem::perms::owner_all);
    // PLAY is accepted in the Failed state.
    press(GuiCommand::Play);
    expect_outline(outline(events_until_state(WorkerState::CloseWindow)),
                   {progress("Starting game...", 1.0f), progress("Game has started!", 1.0f),
                    state(WorkerState::CloseWindow)});
}

// Both trees are applied in each run: 'all' writes both.txt first and windows-x86 overwrites it,
// so the platform content is what stays.
TEST_F(WorkerSequence, BothPlatformTreesAreCheckedAndThePlatformOneWins) {
    install_game();
    set_patch_list({directory("all", {file("both.txt", "for all")}),
                    directory("windows-x86", {file("both.txt", "for windows")})});
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "both.txt"), "for windows");
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "both.txt"), "for windows");
    // Four lines over two runs: each run fetches the 'all' version and then the platform version,
    // because each overwrites the other.
    EXPECT_EQ(
        download_lines(),
        (Lines{"Downloading new file " + url_of("patch/all/both.txt") + " -> " + local("both.txt"),
               "Updating " + url_of("patch/windows-x86/both.txt") + " -> " + local("both.txt"),
               "Updating " + url_of("patch/all/both.txt") + " -> " + local("both.txt"),
               "Updating " + url_of("patch/windows-x86/both.txt") + " -> " + local("both.txt")}));
}

// Digests are computed ahead of the walk; what it has written since is hashed again. Each later
// listing is found up to date or changed only by what was written before it, where a digest
// computed ahead of that write would decide otherwise.
TEST_F(WorkerSequence, WhatIsListedAgainAfterItsWriteIsHashedAgain) {
    // x.txt and the gfx pair begin with "zero" content and a known state.
    install_game();
    write_file(install / "x.txt", std::string("zero"));
    {
        // Members m and n are stored with "zero" before the worker runs.
        auto store =
            archive::ArchiveStore::open({install / "gfx.hed", install / "gfx.dat"}).value();
        ASSERT_TRUE(store.add_member("m", bytes_of("zero")));
        ASSERT_TRUE(store.add_member("n", bytes_of("zero")));
        ASSERT_TRUE(store.save());
    }
    // gfx.a and gfx.b are both the pair gfx.hed / gfx.dat; x.txt is in both platform trees.
    set_patch_list({directory("all", {file("x.txt", "one"), file("x.txt", "one"),
                                      archive("gfx.a", {file("m", "one")}),
                                      archive("gfx.b", {file("m", "zero"), file("n", "one"),
                                                        file("n", "one")})}),
                    directory("windows-x86", {file("x.txt", "zero")})});
    // Each repeated listing is decided on the content written by the listing before it, not on a
    // digest computed before the walk.
    start_worker();
    events_until_state(WorkerState::Ready);
    // The second x.txt listing matches the first write and is not fetched; gfx.b's m matches the
    // original "zero" only after gfx.a wrote "one", so it is fetched; the second n listing
    // matches; windows-x86 then rewrites x.txt.
    EXPECT_EQ(
        download_lines(),
        (Lines{"Updating " + url_of("patch/all/x.txt") + " -> " + local("x.txt"),
               "Downloading " + url_of("patch/all/gfx.a.archive/m") + " -> " + pair_text("gfx"),
               "Downloading " + url_of("patch/all/gfx.b.archive/m") + " -> " + pair_text("gfx"),
               "Downloading " + url_of("patch/all/gfx.b.archive/n") + " -> " + pair_text("gfx"),
               "Updating " + url_of("patch/windows-x86/x.txt") + " -> " + local("x.txt")}));
    // Final state: x.txt from windows-x86, m back to "zero" from gfx.b, n as "one".
    EXPECT_EQ(read_text(install / "x.txt"), "zero");
    EXPECT_EQ(member_of(install.path(), "gfx", "m"), "zero");
    EXPECT_EQ(member_of(install.path(), "gfx", "n"), "one");
}

// A file that cannot be hashed fails the walk when it is reached, as it always did, however far
// ahead the pool has hashed it: the files before it are checked, none after it.
TEST_F(WorkerSequence, AFailureFoundAheadIsReportedAtItsPlace) {
    // a.txt already matches; d.bin is a directory where the list expects a file, so hashing it
    // fails; c.txt must never be reached.
    install_game();
    write_file(install / "a.txt", std::string("a"));
    std::filesystem::create_directory(install / "d.bin"); // listed as a file: cannot be hashed
    set_patch_list(
        {directory("all", {file("a.txt", "a"), file("d.bin", "d"), file("c.txt", "c")})});
    start_worker();
    // The last events are checks 1 and 2 of 3, then Failed: no check 3.
    const auto events = outline(events_until_state(WorkerState::Failed));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Lines(events.end() - 3, events.end()),
              (Lines{progress("Checking file 1 / 3 for platform 'all'", 1.0f / 3),
                     progress("Checking file 2 / 3 for platform 'all'", 2.0f / 3),
                     state(WorkerState::Failed)}));
    EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
              Lines{error("Failed to check files for platform 'all'")});
    // The logged error is the same message file_digest gives for that directory.
    EXPECT_EQ(error_lines(1), Lines{file_digest(install / "d.bin").error().message()});
    EXPECT_EQ(download_lines(), Lines{});
    // The walk stopped at d.bin, so c.txt was never downloaded.
    EXPECT_FALSE(std::filesystem::exists(install / "c.txt"));
}

// The memo of member digests lives in the per-user cache, never in the installation, and runs
// that use it find the same.
TEST_F(WorkerSequence, TheMemberMemoIsKeptInTheCacheNotTheInstallation) {
    // A 3000-byte member and a small one in one pair.
    install_game();
    set_patch_list(
        {directory("all", {archive("gfx", {file("m", std::string(3000, 'm')), file("n", "n")})})});
    start_worker();
    events_until_state(WorkerState::Ready);
    std::vector<std::filesystem::path> installed;
    // Only file names are compared, sorted so the order the directory gives them in does not
    // matter.
    for (const auto& entry : std::filesystem::directory_iterator(install.path()))
        installed.push_back(entry.path().filename());
    std::sort(installed.begin(), installed.end());
    // The installation's lock file is the one other file of ours there.
    EXPECT_EQ(installed,
              (std::vector<std::filesystem::path>{"gfx.dat", "gfx.hed", "launcher.exe",
                                                  "qel-launcher.lock", "qel.exe", "qel.ini"}));

    // The first run fetched both members; the second hashes them and remembers them; the third
    // finds them in the memo.
    const auto memo = MemberDigestMemo::file_of(cache.path(), install / "gfx.hed");
    const auto downloads = download_lines();
    // Two more runs: each waits for Busy and then Ready, and the memo must exist after each.
    for (int run = 0; run < 2; ++run) {
        press(GuiCommand::Retry);
        events_until_state(WorkerState::Busy);
        events_until_state(WorkerState::Ready);
        EXPECT_TRUE(std::filesystem::exists(memo));
    }
    // The two extra runs added no download, so the members were found up to date with or without
    // the memo.
    EXPECT_EQ(download_lines(), downloads);
}

} // namespace
} // namespace qel::test
