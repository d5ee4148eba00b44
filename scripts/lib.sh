# Shell pieces the setup, build and test scripts share; sourced, not run.

# install_packages WHO [--foreign-arch ARCH] PACKAGE...: installs those of the Debian packages
# that are not installed yet, enabling the foreign architecture ARCH first when given. Quiet;
# when apt fails, its output and "WHO: installing ... failed" go to standard error and the
# function fails. Waits for an apt run by someone else rather than failing on its lock.
install_packages() {
  local who=$1 foreign="" p
  shift
  if [ "${1:-}" = "--foreign-arch" ]; then
    foreign=$2
    shift 2
  fi
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo="" log status=0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # env, not an exported variable: sudo would drop it.
  local apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -q)
  log=$(mktemp)
  {
    if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
      $sudo dpkg --add-architecture "$foreign"
    fi &&
      "${apt[@]}" update &&
      "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
  } >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "$who: installing ${missing[*]} failed" >&2
  fi
  rm -f "$log"
  [ "$status" -eq 0 ]
}

# wine_runs_32bit: whether Wine runs 32-bit programs here. Kernels without 32-bit user mode
# (some virtual machines) run only 64-bit Wine.
wine_runs_32bit() { /usr/lib/wine/wine --version >/dev/null 2>&1; }

# use_compiler_cache: build directories configured from here on compile through ccache (when it
# is installed), keyed by paths relative to the checkout, so a second checkout or a fresh clone
# on the same machine reuses what an earlier build compiled. Exported: scripts started from here
# inherit it. CMake reads the launcher variables when it first configures a build directory.
use_compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
}

# ensure_test_ca DIR: a local certificate authority in DIR (made once, then kept).
ensure_test_ca() {
  python3 "$root/scripts/demo_lib/test_keys.py" ca "$1"
}

# ensure_test_release_key DIR: a release signing key for the signed end-to-end scenario in DIR
# (release.pem, and release.pub: its public key as the launcher's setting spells it).
ensure_test_release_key() {
  python3 "$root/scripts/demo_lib/test_keys.py" release-key "$1"
}

# forget_other_windows_deps BUILD PREFIX: a new dependency prefix invalidates every library
# path CMake has cached in BUILD; remember_windows_deps records the prefix after configuring.
forget_other_windows_deps() {
  if [ -f "$1/CMakeCache.txt" ] && [ "$(cat "$1/.qel-windows-deps" 2>/dev/null)" != "$2" ]; then
    rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
  fi
}
remember_windows_deps() { echo "$2" >"$1/.qel-windows-deps"; }

# start_xvfb: unless a display is given, starts Xvfb on a free display, exports DISPLAY and
# sets xvfb_pid (the caller stops it).
start_xvfb() {
  [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null || return 0
  # Xvfb picks a free display itself and writes its number once it serves clients: two runs
  # that looked for a free number at once would share one server. -noreset: the tests open and
  # close many connections, and a server reset after the last one refuses the next.
  local announced number=""
  announced=$(mktemp -u)
  mkfifo "$announced"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$announced" &
  xvfb_pid=$!
  read -r -t 30 number <"$announced" || true
  rm -f "$announced"
  [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$number"
}
