"""A small sample game for the local demo and the end-to-end test.

Two versions of the same game are made: the base version, which the operator ships as the base
game ZIP, and the current version, which the patch list describes. A run of the launcher against
them therefore both installs and patches.
"""

import os
import random
import subprocess
from pathlib import Path

import server_layout as layout

# Stands in for the game: records the directory it was started in and its arguments, next to
# itself (for Windows, tests/helpers/game_stand_in.cpp does the same as a real program).
GAME_STAND_IN = """#!/bin/sh
pwd > "$(dirname "$0")/started-in.txt"
printf '%s\\n' "$@" > "$(dirname "$0")/started-with.txt"
"""

INI = "[Game]\r\nLanguage=en\r\nWindowed=1\r\n"


def _write(path: Path, data) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    path.write_bytes(data)


def _pseudo_random_bytes(seed: int, size: int) -> bytes:
    return random.Random(seed).randbytes(size)


def _table(seed: int, rows: int) -> bytes:
    """Game-like binary table: repetitive records, so members pack well."""
    rng = random.Random(seed)
    out = bytearray()
    for i in range(rows):
        out += i.to_bytes(4, "little") + rng.choice([b"orc\0", b"elf\0", b"imp\0"]) + bytes(8)
    return bytes(out)


def _make_pair(qel_archive: Path, pair: Path, members: dict, scratch: Path) -> None:
    scratch.mkdir(parents=True, exist_ok=True)
    for name, content in members.items():
        source = scratch / name.replace("/", "_")
        source.write_bytes(content)
        subprocess.run([str(qel_archive), "add", str(pair), name, str(source)], check=True,
                       stdout=subprocess.DEVNULL)
        source.unlink()


def make_sample_game(root: Path, qel_archive: Path,
                     game_stand_in: Path | None = None) -> tuple[Path, Path]:
    """Writes root/base (the base game) and root/game (the current game); returns both.
    `game_stand_in` replaces the script standing in for qel.exe with a program of its own."""
    base, game = root / "base", root / "game"
    stand_in = game_stand_in.read_bytes() if game_stand_in else GAME_STAND_IN
    for version, directory in ((1, base), (2, game)):
        _write(directory / layout.game_executable, stand_in)
        os.chmod(directory / layout.game_executable, 0o755)
        _write(directory / "data" / "readme.txt",
               f"Vondrel QEL, game data version {version}.\n" * 20)
        _write(directory / "music" / "theme.ogg", _pseudo_random_bytes(7, 1024 * 1024))
        members = {
            "units.tbl": _table(version, 400),
            "intro.txt": b"Welcome to Vondrel.\n" * (10 * version),
        }
        if version == 2:
            members["maps/harbour.map"] = _table(11, 250)
            _write(directory / "data" / "patch-notes.txt", "Version 2: the harbour map.\n")
        _make_pair(qel_archive, directory / "world", members, root / "scratch")
    # The ini file belongs to the player: shipped with the base game, never patched.
    _write(base / layout.game_ini, INI)
    return base, game
