"""The local demo: a sample game published to an nginx patch server, and the launcher taking a
fresh installation directory to a started game."""

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import server_layout as layout  # noqa: E402
from sample_game import make_sample_game  # noqa: E402

# The installation's record of the highest signed release it accepted.
RELEASE_RECORD = "qel-launcher.release"

class Demo:
    def __init__(self, args):
        self.args = args
        self.tools = Path(args.tools_dir)
        self.launcher = Path(args.launcher)
        self.work = Path(tempfile.mkdtemp(prefix="qel-demo-"))
        self.work.chmod(0o755)  # nginx's workers may run as another user
        self.shots = Path(args.screenshots)
        self.cleanups = []
        self.report = []

    def step(self, text):
        self.report.append(text)
        print(f"demo: {text}", flush=True)

    def start_server(self, www: Path) -> harness.PatchServer:
        cert, key = harness.issue_server_certificate(Path(self.args.ca_dir), self.work / "tls")
        server = harness.PatchServer(www, self.args.port, cert, key, self.work / "nginx",
                                     slow_base_game=True)
        self.cleanups.append(server.stop)
        return server

    def run(self) -> int:
        try:
            return self._run()
        finally:
            for cleanup in reversed(self.cleanups):
                cleanup()
            if not self.args.keep:
                shutil.rmtree(self.work, ignore_errors=True)

    def _run(self) -> int:
        base, game = make_sample_game(self.work / "sample", self.tools / "qel-archive")
        www = self.work / "www"
        sign_key = Path(self.args.sign_key) if self.args.sign_key else None
        harness.publish(self.tools, game, base, www, sign_key=sign_key)
        self.step(f"published the sample game to {www}" +
                  (f", signed with {sign_key}" if sign_key else ""))
        server = self.start_server(www)
        self.step(f"nginx serves it on https://localhost:{self.args.port}{layout.url_path()}")
        install = harness.fresh_installation(self.work, self.launcher)
        self.step(f"fresh installation directory {install} holds only the launcher")

        display = None if self.args.headless else self.args.display
        if display:
            self.step("starting the launcher on your display: watch it install, patch and offer PLAY")
            run = harness.LauncherRun(install / "qel-launcher", display, self.work / "logs")
            run.wait(None)
        else:
            screen = harness.VirtualDisplay()
            self.cleanups.append(screen.stop)
            run = harness.LauncherRun(install / "qel-launcher", screen.display, self.work / "logs")
            self.cleanups.append(run.stop)
            self.play_headless(run, screen.display, install)

        started = install / "started-with.txt"
        launch = layout.game_launch_argument
        if not started.exists() or started.read_text().split() != [launch]:
            self.step(f"FAILED: the game was not started with {launch}")
            print(run.stderr(), file=sys.stderr)
            return 1
        self.step(f"the game was started with the argument {launch}")
        differences = harness.compare_installation(game, install, self.tools)
        if differences:
            self.step("FAILED: the installation differs from the published game: " +
                      ", ".join(differences))
            return 1
        self.step("every published file and archive member is installed byte for byte")
        if self.args.sign_key:
            verified = [line for line in run.stdout().splitlines()
                        if line.startswith("Verified release ")]
            if not verified or not (install / RELEASE_RECORD).exists():
                self.step("FAILED: the launcher did not check the signed release")
                return 1
            self.step(f"the launcher checked the signature first: {verified[0]}; it remembers "
                      f"the release in {RELEASE_RECORD}")
        self.step(f"{len(server.requests())} requests served; screenshots in {self.shots}")
        return 0

    def play_headless(self, run, display, install: Path):
        window = harness.find_window(display)
        time.sleep(1.0)  # the first frames take a moment with software rendering
        harness.screenshot(display, self.shots / "1-starting.png", window)
        harness.wait_for(lambda: harness.offers_play(install) or run.process.poll() is not None,
                         120, "the launcher to become ready")
        if run.process.poll() is not None:
            raise RuntimeError("the launcher ended early:\n" + run.stderr())
        time.sleep(0.5)
        harness.screenshot(display, self.shots / "2-ready.png", window)
        self.step("the launcher installed and patched the game and offers PLAY")
        harness.click(display, window, *harness.PLAY_BUTTON)
        harness.wait_for(lambda: (install / "started-with.txt").exists(), 20, "the game to start")
        time.sleep(0.3)
        harness.screenshot(display, self.shots / "3-game-started.png", window)
        run.wait(20)
        self.step("PLAY started the game and the launcher closed itself")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    harness.add_run_arguments(parser)
    parser.add_argument("--headless", action="store_true")
    parser.add_argument("--display", default=None)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--sign-key", help="publish a signed release with this private key "
                        "(the launcher must trust its public key)")
    args = parser.parse_args()
    if not args.display:
        args.headless = True
    try:
        status = Demo(args).run()
    except (RuntimeError, TimeoutError, subprocess.CalledProcessError) as error:
        detail = getattr(error, "stderr", None)
        print(f"demo: FAILED: {error}" + (f"\n{detail.decode()}" if detail else ""),
              file=sys.stderr)
        status = 1
    sys.exit(status)


if __name__ == "__main__":
    main()
