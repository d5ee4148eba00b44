// The worker with release keys built in, against trees signed with qel-publish's own code.

#include "files/utf8_path.hpp"
#include "qel-publish/release_signing.hpp"
#include "qel-publish/signing_key.hpp"
#include "signing/release_record.hpp"
#include "steps/installation_lock.hpp"
#include "support/zip_builder.hpp"
#include "worker_patch_server.hpp"

#include <map>
#include <set>

namespace qel::test {
namespace {

using publish::SigningKey;

// Turns the key's public half into the text form start_worker takes as trusted keys; several of
// them are joined with ";" (see the key-change test).
std::string key_text(const SigningKey& key) {
    return signing::public_key_text(key.public_key());
}

// Test fixture in which every test starts with a served tree signed as release 7 by `key`. Tests
// then re-sign, damage or replace parts of that tree, run the worker through Retry, and compare
// requests, console lines, the release record and the installation's files.
class SignedRelease : public PatchServerTest {
protected:
    // Two independent keys, so a test can sign with one the running worker does not trust.
    SigningKey key = SigningKey::generate().value();
    SigningKey other_key = SigningKey::generate().value();
    // Where the release record lies inside the installation; tests read it, damage it or check
    // that it was never created.
    std::filesystem::path record = signing::release_record_path(install.path());
    // Two entries; the base-game test builds an archive of the same size by changing one byte of
    // "game".
    std::vector<std::uint8_t> base_zip = make_zip(
        {{.name = "qel.exe", .content = "game"}, {.name = "qel.ini", .content = "[Game]"}});
    // Index into server.requests() of the first request new_requests has not yet returned.
    std::size_t requests_seen = 0;

    void SetUp() override {
        PatchServerTest::SetUp();
        // With bind_files set, set_patch_list writes each file's binding (its "sha256" and
        // "size"); the unbound-list case turns it off briefly to show the refusal.
        bind_files = true;
        // Release 7 is the baseline the record and the floor test measure against.
        publish_release(7);
    }

    // The base game, a patch list and a statement of release `release` signed by `by`.
    void publish_release(std::uint64_t release, const SigningKey* by = nullptr) {
        // The base game and list are put in place before signing, because the signature covers the
        // tree as it is then; changing a file afterwards is what the refusal cases rely on.
        set_base_game(base_zip);
        set_patch_list({directory("all", {file("a.txt", "a")})});
        // Without `by`, the fixture's trusted key signs.
        sign(release, by ? *by : key);
    }

    void sign(std::uint64_t release, const SigningKey& by) {
        // Writes the statement and its signature for the tree under tree.path(); the worker later
        // fetches them as meta/release.txt and meta/release.sig. A failed ASSERT here ends only
        // this helper, not the calling test.
        auto statement = publish::sign_release_tree(tree.path(), by, release);
        ASSERT_TRUE(statement) << statement.error();
    }

    void install_game() {
        // Puts the base game's two files in place, so the worker treats the game as installed and
        // skips the base download.
        write_file(install / "qel.exe", std::string("game"));
        write_file(install / "qel.ini", std::string("[Game]\r\n[CheckQEL]\r\nOK\r\n"));
    }

    std::filesystem::path meta(const std::string& name) const { return tree / "meta" / name; }

    // The paths requested since the last call, below the server root.
    Lines new_requests() {
        // Returns only the requests made since the previous call: for instance, after a first run
        // of six requests, a Retry that makes four more yields just those four. Each path has the
        // server prefix cut off.
        const auto all = server.requests();
        Lines paths;
        for (std::size_t i = requests_seen; i < all.size(); ++i)
            paths.push_back(all[i].path.substr(prefix.size()));
        requests_seen = all.size();
        return paths;
    }

    // Every file of the installation with its content.
    std::map<std::filesystem::path, std::string> installation() const {
        std::map<std::filesystem::path, std::string> files;
        // Directories map to "<dir>", so even a newly created empty directory shows up as a change
        // when two snapshots are compared.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install.path()))
            files[entry.path()] = entry.is_regular_file() ? read_text(entry.path()) : "<dir>";
        return files;
    }

    // One sequence that ends in a failure: its outline up to the message.
    Lines failed_sequence() {
        // Events through the Failed state, then the events_until call with an always-true
        // predicate stops at the first event after it, which the tests expect to be the error
        // message.
        auto events = outline(events_until_state(WorkerState::Failed));
        for (auto& event : outline(events_until([](const WorkerEvent&) { return true; })))
            events.push_back(event);
        return events;
    }

    // Stops the current worker and clears its finished flag and pending events, so that outlines
    // taken after the restart see only the new worker's events.
    void restart_worker(std::string_view keys) {
        stop_worker();
        worker_done = false;
        pending.clear();
        start_worker(keys);
    }

    // The standard-output lines of accepted releases, and the others (fetched files).
    Lines verified_lines() const {
        // Each accepted release prints one such line naming the release number and which of the
        // trusted keys matched.
        Lines lines;
        for (auto& line : h->console.output_lines())
            if (line.starts_with("Verified release "))
                lines.push_back(line);
        return lines;
    }
    // The download lines with the "Verified release" lines taken out; comparing two snapshots of
    // these shows whether any file was fetched in between.
    Lines file_lines() const {
        Lines lines;
        for (auto& line : download_lines())
            if (!line.starts_with("Verified release "))
                lines.push_back(line);
        return lines;
    }

    // The release number stored in the record, compared with 7u or 8u in the tests.
    std::optional<std::uint64_t> recorded_release() const {
        return signing::read_release_record(record).value();
    }
};

// Opening events shared by every run with a key: the signature is checked after the server is
// online and before the game installation; runs without a key show no such status.
const Lines signature_checked{
    state(WorkerState::Busy),
    status("Checking server status"),
    status("Server is online"),
    status("Checking release signature"),
};

// Concatenates by value, so a shared prefix like signature_checked stays untouched; calls nest to
// build longer outlines.
Lines then(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A fresh installation with the trusted key: the statement and signature are fetched before the
// base archive and list, and the accepted release 7 is written to the record.
TEST_F(SignedRelease, AFreshInstallationTakesTheSignedReleaseAndRemembersIt) {
    start_worker(key_text(key));
    expect_outline(
        outline(events_until_state(WorkerState::Ready)),
        then(signature_checked, {
                                    progress("Checking game installation", 1.0f),
                                    progress("Downloading game since it is not installed", 0.0f),
                                    "Downloading base game (...)",
                                    progress("Extracting base game", 0.0f),
                                    "Progress(Extracting file 1 of 2 (0 B / *",
                                    "Progress(Extracting file 2 of 2 (*",
                                    progress("Finished installing base game", 1.0f),
                                    "Downloading patch info (...)",
                                    progress("Checking file 1 / 1 for platform 'all'", 1.0f),
                                    progress("1 files checked.", 1.0f),
                                    state(WorkerState::Ready),
                                }));
    // Release documents come right after the status and before anything that is unpacked or
    // written.
    EXPECT_EQ(new_requests(),
              (Lines{"meta/status.json", "meta/release.txt", "meta/release.sig", "base/vasta10.zip",
                     "meta/patchlist.json", "patch/all/a.txt"}));
    EXPECT_EQ(verified_lines(), Lines{"Verified release 7 (key 1 of 1)"});
    EXPECT_EQ(read_text(install / "a.txt"), "a");
    EXPECT_EQ(recorded_release(), 7u);
    EXPECT_EQ(h->console.error_lines(), Lines{});

    // The same release again: accepted, nothing downloaded but the documents, record untouched.
    const auto record_text = read_text(record);
    // Content and modification time together show that accepting the same release again does not
    // rewrite the record.
    const auto record_time = std::filesystem::last_write_time(record);
    // The game and a.txt are now in place, so only the documents are fetched again; a.txt matches
    // and is not downloaded.
    press(GuiCommand::Retry);
    expect_outline(outline(events_until_state(WorkerState::Ready)),
                   then(signature_checked, {
                                               progress("Checking game installation", 1.0f),
                                               "Downloading patch info (...)",
                                               "Progress(Checking file 1 / 1*",
                                               progress("1 files checked.", 1.0f),
                                               state(WorkerState::Ready),
                                           }));
    EXPECT_EQ(new_requests(), (Lines{"meta/status.json", "meta/release.txt", "meta/release.sig",
                                     "meta/patchlist.json"}));
    EXPECT_EQ(read_text(record), record_text);
    EXPECT_EQ(std::filesystem::last_write_time(record), record_time);

    // A newer release raises the record.
    sign(8, key);
    press(GuiCommand::Retry);
    // Waiting for Busy and then Ready skips over the whole run without checking its outline.
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(recorded_release(), 8u);
    EXPECT_EQ(verified_lines().back(), "Verified release 8 (key 1 of 1)");
}

// Documents that change with each release must be asked for with "no-cache", while the release's
// files, bound by digest, carry no Cache-Control header.
TEST_F(SignedRelease, CachesRevalidateTheDocumentsButNotTheFiles) {
    start_worker(key_text(key));
    events_until_state(WorkerState::Ready);
    const std::set<std::string> documents{"meta/status.json", "meta/patchlist.json",
                                          "meta/release.txt", "meta/release.sig"};
    std::set<std::string> seen;
    for (const auto& request : server.answered_requests()) {
        const auto path = request.path.substr(prefix.size());
        seen.insert(path);
        EXPECT_EQ(request.header("Cache-Control"),
                  documents.contains(path) ? std::optional<std::string>("no-cache") : std::nullopt)
            << path;
    }
    // Checks that each of the six paths was actually answered, so the header check above covered
    // all of them.
    EXPECT_EQ(seen, (std::set<std::string>{"meta/status.json", "meta/release.txt",
                                           "meta/release.sig", "base/vasta10.zip",
                                           "meta/patchlist.json", "patch/all/a.txt"}));
}

// A fresh installation takes no release older than the one the launcher was built with.
TEST_F(SignedRelease, AReleaseBelowTheLaunchersFloorIsRefusedEvenOnAFreshInstallation) {
    // The floor is set before the worker starts; the served release 7 lies below it even though no
    // record exists yet.
    release_floor = 8;
    start_worker(key_text(key));
    expect_outline(
        failed_sequence(),
        then(signature_checked, {state(WorkerState::Failed),
                                 error("Server release is older than the installed one")}));
    // The short error event is shared with the record check; the detailed cause on the console
    // names both numbers.
    EXPECT_EQ(error_lines(1).back(),
              "Release 7 is older than release 8, the oldest this launcher accepts");
    EXPECT_EQ(new_requests(), (Lines{"meta/status.json", "meta/release.txt", "meta/release.sig"}));
    // A refused release leaves no record behind.
    EXPECT_FALSE(std::filesystem::exists(record));

    // Signing the same tree as release 8 meets the floor, and that release is recorded.
    sign(8, key);
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(recorded_release(), 8u);
}

// Each case damages one part of a valid signed tree or record, and the worker must refuse at the
// right step with the right cause, requesting nothing past that step and leaving every installed
// file unchanged.
TEST_F(SignedRelease, WhatTheSignatureDoesNotCoverIsRefusedAndNothingIsWritten) {
    install_game();
    // A record of 7 makes the first run an update rather than a fresh install, and lets the
    // older-release and damaged-record cases apply.
    ASSERT_TRUE(signing::write_release_record(record, 7));
    // Copies of the tree as signed, from which the cases derive their altered documents.
    const std::string list = read_text(meta("patchlist.json"));
    const std::string statement = read_text(meta("release.txt"));
    const std::string signature = read_text(meta("release.sig"));
    // Requests of a run refused at the signature step; to_list adds the list when the refusal
    // comes after fetching it.
    const Lines to_signature{"meta/status.json", "meta/release.txt", "meta/release.sig"};
    const Lines to_list = then(to_signature, {"meta/patchlist.json"});
    // A list whose announced length differs from the signed one is refused before the "Downloading
    // patch info" progress appears.
    const Lines refused_list_head{progress("Checking game installation", 1.0f)};
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string message;
        // Lines used when a case's refusal shows a matching detailed cause on the console.
        std::string cause; // "*" at the end: the beginning only
        Lines requests;
        Lines events_after_signature_check;
    };
    // Shared start of every message for a list that differs from what the statement signed.
    const std::string list_mismatch = "meta/patchlist.json does not match the signed release: ";
    // Order of checks the cases show: an over-long statement (5000 bytes, limit 1024) or an absent
    // one is refused before release.sig is requested; the signature's length is checked before its
    // content (60 bytes and 88 + 2 = 90 bytes both miss 89); an altered statement fails the same
    // way as a foreign signature; the record is checked after a valid signature.
    const Case cases[] = {
        {"a list changed by one byte (still a valid list)",
         [&] {
             auto changed = list;
             // Turns the first "a.txt" into "b.txt": still valid JSON of the same length, so only
             // the SHA-256 differs.
             changed[changed.find("a.txt")] = 'b';
             write_file(meta("patchlist.json"), changed);
         },
         "Failed to verify patch info",
         list_mismatch + "different SHA-256",
         to_list,
         {progress("Checking game installation", 1.0f), "Downloading patch info (...)"}},
        {"a list longer than signed", [&] { write_file(meta("patchlist.json"), list + "\n"); },
         "Failed to verify patch info",
         list_mismatch + "the server announces " + std::to_string(list.size() + 1) +
             " bytes, signed are " + std::to_string(list.size()),
         to_list, refused_list_head},
        {"a list that does not bind a file",
         [&] {
             // The list is written without bindings and then signed, so the signature matches but
             // a.txt carries no "sha256"; bind_files is restored for the later cases.
             bind_files = false;
             set_patch_list({directory("all", {file("a.txt", "a")})});
             bind_files = true;
             sign(7, key);
         },
         "Failed to verify patch info",
         "The patch list does not bind all/a.txt to the release: no \"sha256\"",
         to_list,
         {progress("Checking game installation", 1.0f), "Downloading patch info (...)"}},
        {"a list whose size of a file is not a number",
         [&] {
             auto node = file("a.txt", "a");
             // The size 1 of the one-byte file becomes the string "1", which must not pass as a
             // number of bytes.
             node.binding = binding_of("a").replace(binding_of("a").find(":1"), 2, ":\"1\"");
             set_patch_list({directory("all", {node})});
             // Re-signing makes the statement cover this list, so the refusal comes from the
             // list's content, not from a digest mismatch.
             sign(7, key);
         },
         "Failed to verify patch info",
         "The patch list does not bind all/a.txt to the release: its \"size\" is not a whole "
         "number of bytes",
         to_list,
         {progress("Checking game installation", 1.0f), "Downloading patch info (...)"}},
        {"a signature by another key",
         [&] { sign(7, other_key); },
         "Failed to verify release signature",
         "Release signature: not made by the trusted key",
         to_signature,
         {}},
        {"a statement changed after signing",
         [&] {
             auto changed = statement;
             // "release 7\n" is ten characters; raising the number after signing breaks the
             // signature even though the new release would be newer.
             changed.replace(changed.find("release 7\n"), 10, "release 9\n");
             write_file(meta("release.txt"), changed);
         },
         "Failed to verify release signature",
         "Release signature: not made by the trusted key",
         to_signature,
         {}},
        {"a missing signature",
         [&] { std::filesystem::remove(meta("release.sig")); },
         "Failed to get release signature",
         "URL request failed: 404 Not Found",
         to_signature,
         {}},
        {"an unsigned tree",
         [&] {
             // With no statement the worker stops at its 404 and never asks for the signature.
             std::filesystem::remove(meta("release.txt"));
             std::filesystem::remove(meta("release.sig"));
         },
         "Failed to get release signature",
         "URL request failed: 404 Not Found",
         {"meta/status.json", "meta/release.txt"},
         {}},
        {"a truncated signature",
         [&] { write_file(meta("release.sig"), signature.substr(0, 60)); },
         "Failed to verify release signature",
         "Release signature: 60 bytes, expected 89",
         to_signature,
         {}},
        {"a signature with CRLF",
         [&] { write_file(meta("release.sig"), signature.substr(0, 88) + "\r\n"); },
         "Failed to verify release signature",
         "Release signature: longer than 89 bytes",
         to_signature,
         {}},
        {"a statement too long to be one",
         [&] { write_file(meta("release.txt"), std::string(5000, 'x')); },
         "Failed to verify release signature",
         "Release statement: longer than 1024 bytes",
         {"meta/status.json", "meta/release.txt"},
         {}},
        {"an older signed release",
         [&] { sign(5, key); },
         "Server release is older than the installed one",
         "Release 5 is older than release 7 accepted before",
         to_signature,
         {}},
        {"a damaged record",
         [&] {
             auto text = read_text(record);
             // Changing one letter inside the record makes its check sum fail; the message tells
             // how to recover by deleting the record.
             text[text.find("release 7")] = 'R';
             write_file(record, text);
         },
         "Failed while checking release record",
         "Release record " + quoted_utf8(record) +
             " is damaged (check sum differs); deleting it accepts the server's release again",
         to_signature,
         {}},
    };
    // A valid first run brings in a.txt, so `fetched` holds the file lines that every later
    // refusal must leave unchanged.
    start_worker(key_text(key));
    events_until_state(WorkerState::Ready);
    // Discards the first run's requests so each case sees only its own.
    new_requests();
    const auto fetched = file_lines();
    std::size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins from the valid tree and a record of 7, undoing whatever the previous
        // case changed or signed.
        publish_release(7);
        ASSERT_TRUE(signing::write_release_record(record, 7));
        c.arrange();
        // Snapshot taken after arranging, so a rewritten record would also show up as a
        // difference.
        const auto before = installation();
        press(GuiCommand::Retry);
        expect_outline(failed_sequence(),
                       then(then(signature_checked, c.events_after_signature_check),
                            {state(WorkerState::Failed), error(c.message)}));
        // Every refused run adds one error line, so the counter grows by one per case.
        EXPECT_EQ(error_lines(++errors).back(), c.cause);
        EXPECT_EQ(new_requests(), c.requests);
        EXPECT_EQ(installation(), before);
    }
    // The four list cases pass the signature check but are refused before any file is downloaded.
    EXPECT_EQ(file_lines(), fetched) << "no file was fetched for a refused release";
    // Only the first run and the four refused lists got past the signature check.
    EXPECT_EQ(verified_lines(), Lines(5, "Verified release 7 (key 1 of 1)"));

    // Once the server publishes the signed release again, the same installation goes on.
    publish_release(7);
    // The damaged-record case left the record changed, so it is written again before the final
    // run.
    ASSERT_TRUE(signing::write_release_record(record, 7));
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
}

// The base archive must match the signed size and SHA-256; one that does not is refused before
// unpacking, whether the mismatch shows at the response head or only after the body.
TEST_F(SignedRelease, ABaseGameThatIsNotTheSignedOneIsNeverUnpacked) {
    // Full server path, which server.respond needs to override the archive's response.
    const std::string zip_path = std::string(prefix) + "base/vasta10.zip";
    const std::string signed_size = std::to_string(base_zip.size());
    const std::string zip_mismatch = "base/vasta10.zip does not match the signed release: ";
    const std::string body(base_zip.begin(), base_zip.end());
    // Another valid archive of the same size: only its digest tells.
    const auto same_size = make_zip(
        {{.name = "qel.exe", .content = "gamf"}, {.name = "qel.ini", .content = "[Game]"}});
    // Guarantees the first case differs from the signed archive only by digest.
    ASSERT_EQ(same_size.size(), base_zip.size());
    const auto other = make_zip({{.name = "qel.exe", .content = "another game"}});
    using Framing = Response::Framing;
    struct Case {
        std::string what;
        Response response;
        std::string cause;
        bool downloaded; // refused after the body arrived, not at its head
    };
    // With a length header, a wrong size is refused at the head; a chunked body is refused as soon
    // as it passes the signed size, but one that is too short is only known once it ends.
    const Case cases[] = {
        {"another archive of the same size",
         {.body = std::string(same_size.begin(), same_size.end())},
         zip_mismatch + "different SHA-256",
         true},
        {"another archive announced with its size",
         {.body = std::string(other.begin(), other.end())},
         zip_mismatch + "the server announces " + std::to_string(other.size()) +
             " bytes, signed are " + signed_size,
         false},
        {"the archive with more bytes, without a length",
         {.body = body + "more", .framing = Framing::Chunked},
         zip_mismatch + "more than the signed " + signed_size + " bytes",
         false},
        {"the archive without its last byte, without a length",
         {.body = body.substr(0, body.size() - 1), .framing = Framing::Chunked},
         zip_mismatch + std::to_string(body.size() - 1) + " bytes, signed are " + signed_size,
         true},
    };
    // The first case runs on the worker's start; each later one is driven by Retry.
    start_worker(key_text(key));
    bool first = true;
    std::size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces what the server answers for the base archive.
        server.respond(zip_path, c.response);
        if (!first)
            press(GuiCommand::Retry);
        first = false;
        // The game is never installed here, so each run downloads the base game again and fails
        // the same way.
        auto events = failed_sequence();
        // How many progress events a body without a length gives depends on its pieces.
        if (!c.downloaded)
            std::erase(events, std::string("Downloading base game (...)"));
        expect_outline(events,
                       then(signature_checked,
                            then({progress("Checking game installation", 1.0f),
                                  progress("Downloading game since it is not installed", 0.0f)},
                                 then(c.downloaded ? Lines{"Downloading base game (...)"} : Lines{},
                                      {state(WorkerState::Failed),
                                       error("Failed while verifying base game")}))));
        EXPECT_EQ(error_lines(++errors).back(), c.cause);
        EXPECT_EQ(new_requests(), (Lines{"meta/status.json", "meta/release.txt", "meta/release.sig",
                                         "base/vasta10.zip"}));
        // Only the launcher and the installation's lock: no unpacked entry, no temporary
        // download, no record.
        EXPECT_EQ(installation(),
                  (std::map<std::filesystem::path, std::string>{
                      {launcher, "the running launcher"}, {install / installation_lock_name, ""}}));
    }
}

// With two trusted keys, releases signed by either are accepted, and the console tells which one
// matched by its place in the list.
TEST_F(SignedRelease, WhileKeysChangeBothAreTrusted) {
    install_game();
    // Order matters: `key` is key 1 and `other_key` is key 2 in the Verified lines.
    const auto both = key_text(key) + ";" + key_text(other_key);
    start_worker(both);
    events_until_state(WorkerState::Ready);
    sign(8, other_key);
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(verified_lines(),
              (Lines{"Verified release 7 (key 1 of 2)", "Verified release 8 (key 2 of 2)"}));

    // A launcher that trusts only the new key refuses what the old key signs.
    sign(9, key);
    // Release 9 is newer than the record, but the only trusted key did not sign it.
    restart_worker(key_text(other_key));
    expect_outline(failed_sequence(),
                   then(signature_checked,
                        {state(WorkerState::Failed), error("Failed to verify release signature")}));
    EXPECT_EQ(error_lines(1).back(), "Release signature: not made by the trusted key");
    // The refused release leaves release 8 in the record.
    EXPECT_EQ(recorded_release(), 8u);
}

// A file of a signed release is written only with the SHA-256 and size its list binds it to:
// one with the listed MD5 digest but another SHA-256 (as a made MD5 collision would have), or
// one longer than its listed size, is refused and nothing is written.
TEST_F(SignedRelease, AFileIsWrittenOnlyWithItsListedSha256AndSize) {
    // Each case serves c.txt and lists it under a new signed release, checking that the file-level
    // check of SHA-256 and size refuses it and writes nothing.
    install_game();
    // The causes quote the full URL of the refused file.
    const auto url_of = [&](const std::string& name) {
        return server.url(std::string(prefix) + "patch/all/" + name);
    };
    struct Case {
        std::string what;
        Node served; // listed with the MD5 digest of what is served
        std::string cause;
    };
    // Replaces a node's binding text while keeping the served content and its MD5 digest.
    auto with_binding = [](Node node, std::string binding) {
        node.binding = std::move(binding);
        return node;
    };
    // binding_of("x") binds one byte like "c" but with another digest; "cc" listed as one byte is
    // refused once it grows past that; "c" listed as two bytes is refused once it ends short.
    const Case cases[] = {
        {"the listed MD5 digest but another SHA-256",
         with_binding(file("c.txt", "c"), binding_of("x")),
         "Downloaded file does not match its SHA-256: " + url_of("c.txt")},
        {"one byte longer than listed",
         with_binding(file("c.txt", "cc"),
                      binding_of("cc").replace(binding_of("cc").find(":2"), 2, ":1")),
         "Downloaded file is larger than its listed size: " + url_of("c.txt")},
        {"one byte shorter than listed",
         with_binding(file("c.txt", "c"),
                      binding_of("c").replace(binding_of("c").find(":1"), 2, ":2")),
         "Downloaded file does not match its listed size: " + url_of("c.txt")},
    };
    start_worker(key_text(key));
    events_until_state(WorkerState::Ready);
    // Starts from the error lines already printed so error_lines sees one more per case.
    std::size_t errors = h->console.error_lines().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Listed under a new release, so that its record does not stand in the way.
        set_patch_list({directory("all", {file("a.txt", "a"), c.served})});
        // The release number rises by one per case, so each is newer than the one recorded by the
        // case before.
        sign(8 + errors, key);
        // The new release is recorded before the walk; no other file changes.
        const auto game_files = [&] {
            auto files = installation();
            files.erase(record);
            return files;
        };
        const auto before = game_files();
        press(GuiCommand::Retry);
        events_until_state(WorkerState::Failed);
        // After Failed, the only event left is the short error of the file walk.
        EXPECT_EQ(outline(events_until([](const WorkerEvent&) { return true; })),
                  Lines{error("Failed to check files for platform 'all'")});
        EXPECT_EQ(error_lines(++errors).back(), c.cause);
        EXPECT_EQ(game_files(), before);
    }
    // Once the list binds what is served, it is written.
    set_patch_list({directory("all", {file("a.txt", "a"), file("c.txt", "c")})});
    // Higher than any release used in the loop, so it is accepted as newer.
    sign(20, key);
    press(GuiCommand::Retry);
    events_until_state(WorkerState::Busy);
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "c.txt"), "c");
}

// A launcher without a key never looks at the members a signed list adds, whatever they say.
TEST_F(SignedRelease, WithoutAKeyTheBindingsOfAListAreNotLookedAt) {
    install_game();
    auto with_binding = [](Node node, std::string binding) {
        node.binding = std::move(binding);
        return node;
    };
    set_patch_list({directory(
        "all", {with_binding(file("b.txt", "b"), binding_of("x")),
                with_binding(file("c.txt", "cc"), "\"size\":1"),
                with_binding(file("d.txt", "d"), R"("sha256":5,"size":"x","size":[1,{}])")})});
    // No keys: the worker runs without any signature or binding checks.
    start_worker();
    events_until_state(WorkerState::Ready);
    EXPECT_EQ(read_text(install / "b.txt"), "b");
    EXPECT_EQ(read_text(install / "c.txt"), "cc");
    EXPECT_EQ(read_text(install / "d.txt"), "d");
}

// Without a key, a signed tree is used as an unsigned one: no signature status, no statement or
// signature requests, no record and no Verified line.
TEST_F(SignedRelease, WithoutAKeyASignedTreeIsServedAsToday) {
    install_game();
    start_worker();
    expect_outline(outline(events_until_state(WorkerState::Ready)),
                   {
                       state(WorkerState::Busy),
                       status("Checking server status"),
                       status("Server is online"),
                       progress("Checking game installation", 1.0f),
                       "Downloading patch info (...)",
                       progress("Checking file 1 / 1 for platform 'all'", 1.0f),
                       progress("1 files checked.", 1.0f),
                       state(WorkerState::Ready),
                   });
    // a.txt is not part of install_game, so it is still fetched; the release documents are not.
    EXPECT_EQ(new_requests(),
              (Lines{"meta/status.json", "meta/patchlist.json", "patch/all/a.txt"}));
    EXPECT_FALSE(std::filesystem::exists(record));
    for (const auto& line : h->console.output_lines())
        EXPECT_FALSE(line.starts_with("Verified release")) << line;
}

} // namespace
} // namespace qel::test
