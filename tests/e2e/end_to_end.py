"""End to end: the launcher built by this tree, a sample game published with qel-publish and served
by nginx, under Xvfb. Scenarios: a fresh installation to a started game; a second run that
downloads nothing; a server in maintenance that writes nothing; a published launcher that makes
the launcher replace itself and come back up; and, with --signed-launcher (the same launcher built
to trust the key --release-key signs with), a signed release that it installs and a patch list
changed on the server that it refuses.

With --wine the launcher is a Windows program run under Wine, and the sample game's qel.exe is
the Windows program given by --game-stand-in; publishing and checking use this machine's tools."""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts" / "demo_lib"))

import harness  # noqa: E402
import server_layout as layout  # noqa: E402
from sample_game import INI, make_sample_game  # noqa: E402

STATUS_REQUEST = f"GET {layout.url_path(layout.meta_dir, layout.status_file)} 200"
PATCH_LIST_REQUEST = f"GET {layout.url_path(layout.meta_dir, layout.patch_list_file)} 200"
STATEMENT_REQUEST = f"GET {layout.url_path(layout.meta_dir, layout.release_statement_file)} 200"
SIGNATURE_REQUEST = f"GET {layout.url_path(layout.meta_dir, layout.release_signature_file)} 200"
BASE_GAME_REQUEST = f"GET {layout.url_path(layout.base_dir, layout.base_game_zip)} 200"
# The installation's record of the highest signed release it accepted.
RELEASE_RECORD = "qel-launcher.release"
SIGNED_RELEASE = 100
# A point inside the status bar, and its fill per status kind.
STATUS_BAR = (400, 547)
GREEN, AMBER, RED = (78, 128, 78), (240, 208, 144), (208, 128, 128)


def wait_status_colour(display: str, window: str, expected, shot: Path, timeout=20):
    """Waits until the status bar shows `expected` and saves that frame as `shot`. The first
    frames of a new window take a while with software rendering, more so under Wine."""
    actual = None

    def shows_expected():
        nonlocal actual
        actual = harness.pixel(harness.screenshot(display, shot, window), *STATUS_BAR)
        return all(abs(a - e) <= 3 for a, e in zip(actual, expected))
    try:
        harness.wait_for(shows_expected, timeout, "the status bar's colour", interval=0.3)
    except TimeoutError:
        raise AssertionError(f"status bar {actual}, expected {expected}") from None


class EndToEnd:
    def __init__(self, args):
        self.args = args
        self.tools = Path(args.tools_dir)
        self.launcher = Path(args.launcher)
        # The installed launcher keeps its file name (qel-launcher.exe on Windows).
        self.launcher_name = self.launcher.name
        self.runner = [str(Path(args.wine).resolve())] if args.wine else None
        self.shots = Path(args.screenshots)
        self.work = Path(tempfile.mkdtemp(prefix="qel-e2e-"))
        self.work.chmod(0o755)
        self.cleanups = []
        stand_in = Path(args.game_stand_in) if args.game_stand_in else None
        base, game = make_sample_game(self.work / "sample", self.tools / "qel-archive", stand_in)
        self.base, self.game = base, game
        self.www = self.work / "www"
        cert, key = harness.issue_server_certificate(Path(args.ca_dir), self.work / "tls")
        self.publish()
        self.server = harness.PatchServer(self.www, args.port, cert, key, self.work / "nginx")
        self.cleanups.append(self.server.stop)
        self.screen = harness.VirtualDisplay()
        self.cleanups.append(self.screen.stop)

    def close(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:  # noqa: BLE001 - cleaning up must go on
                traceback.print_exc()
        shutil.rmtree(self.work, ignore_errors=True)

    def publish(self, game=None, maintenance=False, release=None):
        """Publishes the game; signed with the test release key as `release` when given."""
        sign_key = Path(self.args.release_key) if release is not None else None
        harness.publish(self.tools, game or self.game, self.base, self.www, maintenance,
                        sign_key, release)

    def fresh_installation(self, launcher: Path | None = None) -> Path:
        """A directory holding only `launcher` (by default the one without a release key), under
        the launcher's usual name."""
        return harness.fresh_installation(self.work, launcher or self.launcher, self.launcher_name)

    def installation_contents(self, install: Path) -> dict:
        return {str(p.relative_to(install)): p.read_bytes() if p.is_file() else None
                for p in sorted(install.rglob("*"))}

    def start(self, install: Path, name: str) -> harness.LauncherRun:
        run = harness.LauncherRun(install / self.launcher_name, self.screen.display,
                                  self.work / "logs" / name, self.runner)
        self.cleanups.append(run.stop)
        return run

    def expected_working_directory(self, install: Path) -> str:
        # Wine shows the Linux file system to Windows programs as drive Z:.
        return "Z:" + str(install).replace("/", "\\") if self.runner else str(install)

    def window_of(self, run) -> str:
        """The launcher's window; a launcher that shows none is reported with its diagnostics."""
        try:
            return harness.find_window(self.screen.display, timeout=60)
        except TimeoutError as error:
            raise AssertionError(f"{error}; launcher running: {run.process.poll() is None}; "
                                 f"its diagnostics:\n{run.diagnostics()}") from error

    def wait_ready(self, run, install: Path, timeout=120):
        """Waits until the launcher offers PLAY; one that ends first is an error."""
        def ready_or_ended():
            return harness.offers_play(install) or run.process.poll() is not None
        try:
            harness.wait_for(ready_or_ended, timeout, "the launcher to be ready")
        except TimeoutError as error:
            # What the window showed then is the best clue: keep it beside the others.
            harness.screenshot(self.screen.display, self.shots / "not-ready.png")
            raise AssertionError(f"{error} (screen in not-ready.png); the launcher's "
                                 f"diagnostics:\n{run.diagnostics()}") from error
        if run.process.poll() is not None:
            raise AssertionError("the launcher ended early:\n" + run.diagnostics())

    # --- scenarios ----------------------------------------------------------------------------

    def fresh_installation_to_started_game(self) -> Path:
        install = self.fresh_installation()
        run = self.start(install, "fresh")
        window = self.window_of(run)
        harness.screenshot(self.screen.display, self.shots / "fresh-1-starting.png", window)
        self.wait_ready(run, install)
        wait_status_colour(self.screen.display, window, GREEN, self.shots / "fresh-2-ready.png")
        harness.click(self.screen.display, window, *harness.PLAY_BUTTON)
        started = install / "started-with.txt"
        harness.wait_for(started.exists, 20, "the game to start")
        assert started.read_text().split() == [layout.game_launch_argument], started.read_text()
        working_directory = (install / "started-in.txt").read_text().strip()
        assert working_directory.lower() == self.expected_working_directory(install).lower(), \
            working_directory
        harness.screenshot(self.screen.display, self.shots / "fresh-3-game-started.png", window)
        assert run.wait(20) == 0
        differences = harness.compare_installation(self.game, install, self.tools)
        assert not differences, f"installation differs: {differences}"
        return install

    def second_run_downloads_nothing(self, install: Path):
        (install / layout.game_ini).write_text(INI, newline="")
        before = len(self.server.requests())
        run = self.start(install, "second")
        self.wait_ready(run, install)
        requests = self.server.requests()[before:]
        assert requests == [STATUS_REQUEST, PATCH_LIST_REQUEST], requests
        run.stop()

    def maintenance_writes_nothing(self):
        self.publish(maintenance=True)
        try:
            install = self.fresh_installation()
            before = len(self.server.requests())
            run = self.start(install, "maintenance")
            window = self.window_of(run)
            harness.wait_for(lambda: len(self.server.requests()) > before, 30, "the status request")
            time.sleep(1.0)
            wait_status_colour(self.screen.display, window, AMBER, self.shots / "maintenance.png")
            assert self.server.requests()[before:] == [STATUS_REQUEST]
            assert sorted(p.name for p in install.iterdir()) == [self.launcher_name]
            assert run.process.poll() is None, "the launcher waits for RETRY"
            run.stop()
        finally:
            self.publish()

    def launcher_updates_itself(self, install: Path):
        # A new launcher: the same program with bytes appended, so its digest differs.
        new_launcher = self.launcher.read_bytes() + b"\0new launcher version\0"
        game = self.work / "game-with-launcher"
        shutil.copytree(self.game, game)
        (game / self.launcher_name).write_bytes(new_launcher)
        (game / self.launcher_name).chmod(0o755)
        self.publish(game)
        try:
            (install / layout.game_ini).write_text(INI, newline="")
            run = self.start(install, "update")
            # The old launcher stores the new one beside itself under the update extension,
            # starts it and closes; the update launcher copies itself over the old file (on
            # Windows only once the old process has let go of it) and starts it; that one removes
            # the temporary copy and comes up ready.
            assert run.wait(120) == 0, run.diagnostics()
            launcher = install / self.launcher_name
            try:
                harness.wait_for(lambda: launcher.read_bytes() == new_launcher, 60,
                                 "the launcher file to be replaced")
            except TimeoutError as error:
                raise AssertionError(f"{error}; installation holds "
                                     f"{sorted(p.name for p in install.iterdir())}; the old "
                                     f"launcher's diagnostics:\n{run.diagnostics()}") from error
            try:
                harness.wait_for(lambda: harness.offers_play(install), 120,
                                 "the updated launcher to be ready")
            except TimeoutError as error:
                # The update launcher and the restarted one write to the old one's streams.
                raise AssertionError(f"{error}; diagnostics of the launchers:\n"
                                     f"{run.diagnostics()}") from error
            leftovers = [p.name for p in install.iterdir()
                         if p.name.endswith("." + layout.update_extension)]
            # On Windows the restarted launcher may find the update launcher still ending and
            # its file locked; it then keeps the file and says so.
            assert not leftovers or "Left the temporary launcher" in run.diagnostics(), \
                f"temporary launcher left behind: {leftovers}"
            # The update launcher, which shares the old one's streams, ends without a word: its
            # worker goes before the window's end of the channel would.
            assert "Could not send message from PatchWorker to GUI" not in run.diagnostics(), \
                run.diagnostics()
            # The update launcher shows no window: the one window left is the restarted launcher.
            harness.wait_for(lambda: len(harness.launcher_windows(self.screen.display)) == 1, 60,
                             "one launcher window")
            restarted = harness.launcher_windows(self.screen.display)[0]
            self.cleanups.append(lambda: kill_window_owner(self.screen.display, restarted))
            wait_status_colour(self.screen.display, restarted, GREEN,
                               self.shots / "updated-ready.png")
            kill_window_owner(self.screen.display, restarted)
        finally:
            self.publish()

    def signed_release_checks_the_server(self, install: Path | None):
        self.publish(release=SIGNED_RELEASE)
        try:
            if install:
                # The launcher without a key never asks for the signature files.
                (install / layout.game_ini).write_text(INI, newline="")
                before = len(self.server.requests())
                run = self.start(install, "signed-tree-without-key")
                self.wait_ready(run, install)
                requests = self.server.requests()[before:]
                assert requests == [STATUS_REQUEST, PATCH_LIST_REQUEST], requests
                assert not (install / RELEASE_RECORD).exists()
                run.stop()

            # The launcher with the key installs the signed release and remembers it.
            signed = self.fresh_installation(Path(self.args.signed_launcher))
            before = len(self.server.requests())
            run = self.start(signed, "signed")
            window = self.window_of(run)
            self.wait_ready(run, signed)
            wait_status_colour(self.screen.display, window, GREEN, self.shots / "signed-ready.png")
            harness.click(self.screen.display, window, *harness.PLAY_BUTTON)
            started = signed / "started-with.txt"
            harness.wait_for(started.exists, 20, "the game to start")
            assert started.read_text().split() == [layout.game_launch_argument], started.read_text()
            assert run.wait(20) == 0
            requests = self.server.requests()[before:]
            assert requests[:5] == [STATUS_REQUEST, STATEMENT_REQUEST, SIGNATURE_REQUEST,
                                    BASE_GAME_REQUEST, PATCH_LIST_REQUEST], requests
            assert f"Verified release {SIGNED_RELEASE} (key 1 of 1)" in run.diagnostics(), \
                run.diagnostics()
            record = (signed / RELEASE_RECORD).read_text()
            assert f"release {SIGNED_RELEASE}\n" in record, record
            differences = harness.compare_installation(self.game, signed, self.tools)
            assert not differences, f"installation differs: {differences}"

            # One byte of the live patch list changes: refused before it is read, nothing written.
            patch_list = self.www / layout.server_root / layout.meta_dir / layout.patch_list_file
            text = patch_list.read_bytes()
            at = text.index(b"readme.txt")
            patch_list.write_bytes(text[:at] + b"R" + text[at + 1:])
            contents = self.installation_contents(signed)
            before = len(self.server.requests())
            run = self.start(signed, "signed-list-changed")
            window = self.window_of(run)
            harness.wait_for(lambda: len(self.server.requests()) >= before + 4, 30,
                             "the patch list request")
            wait_status_colour(self.screen.display, window, RED,
                               self.shots / "signed-list-refused.png")
            requests = self.server.requests()[before:]
            assert requests == [STATUS_REQUEST, STATEMENT_REQUEST, SIGNATURE_REQUEST,
                                PATCH_LIST_REQUEST], requests
            assert self.installation_contents(signed) == contents, "the installation changed"
            assert run.process.poll() is None, "the launcher waits for RETRY"
            assert "meta/patchlist.json does not match the signed release: different SHA-256" \
                in run.diagnostics(), run.diagnostics()
            run.stop()
        finally:
            self.publish()


def kill_window_owner(display: str, window: str):
    pid = harness.window_pid(display, window)
    if pid:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    harness.add_run_arguments(parser)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--wine", help="runs the (Windows) launcher under Wine with this command")
    parser.add_argument("--game-stand-in", help="a program to ship as the sample game's qel.exe")
    parser.add_argument("--signed-launcher",
                        help="the launcher built to trust the public key of --release-key")
    parser.add_argument("--release-key", help="the private key to sign a release with")
    args = parser.parse_args()
    if bool(args.signed_launcher) != bool(args.release_key):
        parser.error("--signed-launcher and --release-key go together")
    e2e = EndToEnd(args)
    failures = 0
    scenarios = ["fresh_installation_to_started_game", "second_run_downloads_nothing",
                 "maintenance_writes_nothing", "launcher_updates_itself"]
    if args.signed_launcher:
        scenarios.append("signed_release_checks_the_server")
    try:
        install = None
        for name in scenarios:
            if name in ("second_run_downloads_nothing", "launcher_updates_itself") and not install:
                print(f"SKIPPED {name}: needs the fresh installation")
                continue
            try:
                result = getattr(e2e, name)(*([install] if name in (
                    "second_run_downloads_nothing", "launcher_updates_itself",
                    "signed_release_checks_the_server") else []))
                if name == "fresh_installation_to_started_game":
                    install = result
                print(f"PASSED {name}", flush=True)
            except Exception:  # noqa: BLE001 - report every scenario
                failures += 1
                print(f"FAILED {name}", flush=True)
                traceback.print_exc()
    finally:
        e2e.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
