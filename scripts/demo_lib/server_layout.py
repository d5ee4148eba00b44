"""The patch server's paths and the game's file names, read from src/server_layout.hpp, the one
place that spells them, so that the scripts name what the launcher and qel-publish name."""

import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "src" / "server_layout.hpp"

_NAME = re.compile(r'^inline constexpr std::string_view (\w+) = "([^"\\]*)";', re.MULTILINE)
_PLATFORMS = re.compile(
    r'^inline constexpr std::array<std::string_view, (\d+)> platforms\{([\w,\s]*)\};', re.MULTILINE)


def read_layout(header: Path = HEADER) -> dict:
    """Every `inline constexpr std::string_view NAME = "...";` of the header by NAME, and
    "platforms", the platform array's names in its order."""
    text = header.read_text()
    names = dict(_NAME.findall(text))
    match = _PLATFORMS.search(text)
    if not names or not match:
        raise RuntimeError(f"{header} does not have the expected form")
    count, members = match.groups()
    platforms = tuple(names[member.strip()] for member in members.split(",") if member.strip())
    if len(platforms) != int(count):
        raise RuntimeError(f"{header}: the platform array holds {count} names, read {platforms}")
    names["platforms"] = platforms
    return names


_layout = read_layout()

server_root = _layout["server_root"]          # "qelpatch/vasta10/"
base_dir = _layout["base_dir"]
base_game_zip = _layout["base_game_zip"]
meta_dir = _layout["meta_dir"]
patch_list_file = _layout["patch_list_file"]
status_file = _layout["status_file"]
patch_dir = _layout["patch_dir"]
release_statement_file = _layout["release_statement_file"]
release_signature_file = _layout["release_signature_file"]
platform_all = _layout["platform_all"]
platform_windows = _layout["platform_windows"]
platforms = _layout["platforms"]
archive_dir_suffix = _layout["archive_dir_suffix"]
game_executable = _layout["game_executable"]
game_launch_argument = _layout["game_launch_argument"]
game_ini = _layout["game_ini"]
update_extension = _layout["update_extension"]


def url_path(*parts: str) -> str:
    """The absolute URL path of something below the server root, e.g.
    url_path(meta_dir, status_file) == "/qelpatch/vasta10/meta/status.json"."""
    return "/" + server_root + "".join(parts)
