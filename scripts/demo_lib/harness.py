"""Running the whole launcher on one machine: a certificate authority, publishing, an nginx
patch server, an X server, the launcher itself, screenshots and clicks, and the check of what it
installed. Shared by the demo and the end-to-end test."""

import base64
import filecmp
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import server_layout as layout

WINDOW_TITLE = "Vondrel QEL Launcher"
# Where the action button sits in the 1000 x 600 window.
PLAY_BUTTON = (895, 540)


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")


def add_run_arguments(parser):
    """What both the demo and the end-to-end test are given: the built programs, the
    certificate authority the launcher trusts, and the port it was built for."""
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--tools-dir", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--port", type=int, required=True)


def run_quiet(args, **kwargs):
    return subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, **kwargs)


# --- certificates -----------------------------------------------------------------------------

def ensure_ca(directory: Path) -> Path:
    """A certificate authority kept across runs, so the launcher built to trust it stays valid."""
    directory.mkdir(parents=True, exist_ok=True)
    ca_key, ca_pem = directory / "ca.key", directory / "ca.pem"
    if not ca_pem.exists():
        run_quiet(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                   "-subj", "/CN=QEL demo certificate authority", "-keyout", ca_key,
                   "-out", ca_pem, "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    return ca_pem


def ensure_release_key(directory: Path) -> Path:
    """A release signing key kept across runs (release.pem), and its public key as the
    launcher's QEL_RELEASE_PUBLIC_KEY setting spells it (release.pub: the base64 text of its 32
    raw bytes), so a launcher built to trust it stays valid. Made with openssl, as the key must
    exist before anything is built."""
    directory.mkdir(parents=True, exist_ok=True)
    private, public = directory / "release.pem", directory / "release.pub"
    if not private.exists() or not public.exists():
        run_quiet(["openssl", "genpkey", "-algorithm", "ed25519", "-out", private])
        # The DER form of an Ed25519 public key ends with its 32 raw bytes.
        der = subprocess.run(["openssl", "pkey", "-in", str(private), "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        public.write_text(base64.b64encode(der[-32:]).decode() + "\n")
    return private


def issue_server_certificate(ca_dir: Path, out: Path) -> tuple[Path, Path]:
    out.mkdir(parents=True, exist_ok=True)
    key, csr, pem, ext = out / "server.key", out / "server.csr", out / "server.pem", out / "ext.cnf"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                   "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    run_quiet(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
               "-keyout", key, "-out", csr])
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca_dir / "ca.pem",
               "-CAkey", ca_dir / "ca.key", "-CAcreateserial", "-days", "30",
               "-extfile", ext, "-out", pem])
    return pem, key


# --- the patch server -------------------------------------------------------------------------

def publish(tools: Path, game: Path, base: Path, out: Path, maintenance: bool = False,
            sign_key: Path | None = None, release: int | None = None):
    """Publishes the game with qel-publish as an operator would; signed with `sign_key` when
    given (as release `release`, by default the publish time)."""
    args = [tools / "qel-publish", "build", "--game", game, "--base", base, "--out", out]
    if maintenance:
        args.append("--maintenance")
    if sign_key:
        args += ["--sign", sign_key]
        if release is not None:
            args += ["--release", str(release)]
    run_quiet(args)


NGINX_CONF = """worker_processes 1;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
{user}
events {{ worker_connections 64; }}
http {{
    access_log {tmp}/access.log;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    types {{ application/json json; application/zip zip; }}
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {root};
        location / {{ try_files $uri =404; }}
        {base_location}
    }}
}}
"""


class PatchServer:
    """nginx serving a published tree over HTTPS, as an operator would deploy it."""

    def __init__(self, root: Path, port: int, cert: Path, key: Path, work: Path,
                 slow_base_game: bool = False):
        self.root, self.port, self.work = root, port, work
        work.mkdir(parents=True, exist_ok=True)
        user = "user root;" if os.geteuid() == 0 else ""
        conf = work / "nginx.conf"
        # Throttling the base game lets a viewer see the download stage of the window.
        base_location = (f"location {layout.url_path(layout.base_dir)} {{ limit_rate 400k; }}"
                         if slow_base_game else "")
        conf.write_text(NGINX_CONF.format(tmp=work, user=user, port=port, cert=cert, key=key,
                                          root=root, base_location=base_location))
        if port_in_use(port):
            raise RuntimeError(f"port {port} is already in use")
        self.process = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: port_in_use(port) or self.process.poll() is not None, 10,
                 "nginx to listen")
        if self.process.poll() is not None:
            raise RuntimeError("nginx did not start: " + self.process.stderr.read().decode())

    def requests(self) -> list[str]:
        """Request lines served so far, e.g. 'GET /qelpatch/vasta10/meta/status.json 200'."""
        log = self.work / "access.log"
        lines = []
        for line in log.read_text().splitlines() if log.exists() else []:
            parts = line.split('"')
            if len(parts) > 2:
                request = parts[1].rsplit(" ", 1)[0]
                status = parts[2].split()[0]
                lines.append(f"{request} {status}")
        return lines

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def port_in_use(port: int) -> bool:
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


# --- the X server -----------------------------------------------------------------------------

class VirtualDisplay:
    def __init__(self):
        # Xvfb picks a free display itself and writes its number once it serves clients: two
        # runs on one machine that looked for a free number at once would share one server.
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                             "1280x800x24", "-nolisten", "tcp"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            number = b""
            with os.fdopen(read_end, "rb") as announced:
                read_end = -1
                ready = select.select([announced], [], [], 30)[0]
                if ready:
                    number = announced.readline().strip()
            if not number.isdigit():
                self.process.kill()
                raise RuntimeError("Xvfb did not start")
            self.display = f":{number.decode()}"
        finally:
            for fd in (read_end, write_end):
                if fd >= 0:
                    os.close(fd)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def launcher_windows(display: str) -> list[str]:
    """Every window on the display with the launcher's title."""
    result = subprocess.run(["xdotool", "search", "--name", WINDOW_TITLE],
                            env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return result.stdout.split()


def find_window(display: str, timeout: float = 20) -> str:
    def search():
        ids = launcher_windows(display)
        return ids[0] if ids else None
    return wait_for(search, timeout, "the launcher window")


def window_pid(display: str, window: str) -> int | None:
    """The process that owns a window, as the window says (Wine says so too)."""
    result = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True,
                            env=dict(os.environ, DISPLAY=display))
    text = result.stdout.strip()
    return int(text) if result.returncode == 0 and text.isdigit() else None


def window_geometry(display: str, window: str) -> tuple[int, int, int, int]:
    """(x, y, width, height) of a window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                         text=True, env=dict(os.environ, DISPLAY=display), check=True).stdout
    x = y = 0
    width, height = 1000, 600
    for line in out.splitlines():
        if "Position:" in line:
            x, y = (int(v) for v in line.split("Position:")[1].split()[0].split(","))
        if "Geometry:" in line:
            width, height = (int(v) for v in line.split("Geometry:")[1].split()[0].split("x"))
    return x, y, width, height


def click(display: str, window: str, x: int, y: int):
    ox, oy, _, _ = window_geometry(display, window)
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", str(ox + x), str(oy + y)], env=env, check=True)
    time.sleep(0.2)
    subprocess.run(["xdotool", "mousedown", "1"], env=env, check=True)
    time.sleep(0.1)
    subprocess.run(["xdotool", "mouseup", "1"], env=env, check=True)


def screenshot(display: str, path: Path, window: str | None = None):
    """Saves the screen, or the part of it a window covers, as PNG; returns the RGB rows."""
    width, height, rows = capture(display, window)
    _write_png(path, width, height, rows)
    return rows


def capture(display: str, window: str | None = None):
    """xwd's dump of the root window (a window with an alpha visual cannot be dumped on its
    own), cropped to the window, as (width, height, RGB rows), without extra packages."""
    dump = subprocess.run(["xwd", "-silent", "-root"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, check=True).stdout
    width, height, rows = _read_xwd(dump)
    if window:
        x, y, w, h = window_geometry(display, window)
        w, h = min(w, width - x), min(h, height - y)
        rows = [row[x * 3:(x + w) * 3] for row in rows[y:y + h]]
        width, height = w, h
    return width, height, rows


def _read_xwd(dump: bytes):
    header = struct.unpack(">25I", dump[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    byte_order = header[7]
    if bits_per_pixel not in (24, 32):
        raise RuntimeError(f"unsupported screen dump format {header}")
    # Once a GL client runs, the root dump may come packed as three bytes per pixel.
    step = bits_per_pixel // 8
    data = dump[header_size + ncolors * 12:]
    rows = []
    for y in range(height):
        row = data[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray(width * 3)
        # LSB-first pixels are B, G, R(, X) in memory.
        if byte_order == 0:
            out[0::3], out[1::3], out[2::3] = row[2::step], row[1::step], row[0::step]
        else:
            out[0::3], out[1::3], out[2::3] = row[step - 3::step], row[step - 2::step], row[step - 1::step]
        rows.append(bytes(out))
    return width, height, rows


def _write_png(path: Path, width: int, height: int, rows):
    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(png)


def pixel(png_rows, x, y):
    row = png_rows[y]
    return tuple(row[x * 3:x * 3 + 3])


# --- the launcher -----------------------------------------------------------------------------

class LauncherRun:
    """One launcher process in an installation directory, its streams captured to files.
    `runner` is the command that runs it, e.g. Wine for a Windows launcher."""

    def __init__(self, launcher: Path, display: str | None, logs: Path,
                 runner: list[str] | None = None):
        logs.mkdir(parents=True, exist_ok=True)
        self.stdout_path, self.stderr_path = logs / "stdout.log", logs / "stderr.log"
        env = dict(os.environ)
        if display:
            env["DISPLAY"] = display
        # The launcher trusts only its built-in authorities and must not go through a proxy.
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env.pop(name, None)
        # Its cache (the memo of archive member digests) stays beside the logs, not the user's.
        env["XDG_CACHE_HOME"] = str(logs / "cache")
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.process = subprocess.Popen([*(runner or []), str(launcher)], cwd="/", env=env,
                                            stdout=out, stderr=err, start_new_session=True)

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def diagnostics(self) -> str:
        """Both streams: the launcher's console lines reach standard output under Wine."""
        return "".join(f"{name}:\n{text}" for name, text in
                       (("standard output", self.stdout()), ("standard error", self.stderr()))
                       if text)

    def wait(self, timeout: float) -> int:
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def offers_play(install: Path) -> bool:
    """The launcher checks the ini file right after "Ready!", so a marked ini file means PLAY is
    offered."""
    ini = install / layout.game_ini
    return ini.exists() and "[CheckQEL]" in ini.read_text(errors="replace")


def fresh_installation(parent: Path, launcher: Path, name: str = "qel-launcher") -> Path:
    """A directory holding nothing but a copy of the launcher, as a player would start."""
    install = Path(tempfile.mkdtemp(prefix="install-", dir=parent))
    shutil.copy2(launcher, install / name)
    return install


# --- checking an installation ---------------------------------------------------------------

def compare_installation(game: Path, install: Path, tools: Path) -> list[str]:
    """Names of published files or members that the installation does not hold exactly."""
    differences = []
    qel_archive = tools / "qel-archive"
    for path in sorted(game.rglob("*")):
        if not path.is_file():
            continue
        relative = path.relative_to(game)
        if path.suffix == ".dat":
            continue
        if path.suffix == ".hed":
            pair = relative.with_suffix("")
            with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
                run_quiet([qel_archive, "extract-all", game / pair, a])
                run_quiet([qel_archive, "extract-all", install / pair, b])
                comparison = filecmp.dircmp(a, b)
                if comparison.left_only or comparison.diff_files or not _same_tree(a, b):
                    differences.append(str(pair))
            continue
        target = install / relative
        if not target.exists() or not filecmp.cmp(path, target, shallow=False):
            differences.append(str(relative))
    return differences


def _same_tree(a, b) -> bool:
    for path in Path(a).rglob("*"):
        if path.is_file():
            other = Path(b) / path.relative_to(a)
            if not other.exists() or not filecmp.cmp(path, other, shallow=False):
                return False
    return True
