# Sourced by the scripts that build the C++ core without the Python suite (the oldest
# compilers, the aarch64 cross builds): what they need installed, as tests/run.sh does it.

# need_packages CHECK:PACKAGE ...: the Debian package where CHECK, a command or a folder (a
# path from /), is missing.
need_packages() {
  local missing=() item check
  for item in "$@"; do
    check=${item%%:*}
    if [ "${check:0:1}" = / ]; then
      [ -d "$check" ] || missing+=("${item#*:}")
    else
      command -v "$check" >/dev/null || missing+=("${item#*:}")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# The project needs CMake 3.26 (Debian 12 has 3.25): from PyPI when the one on PATH is older.
need_cmake() {
  PATH="$(python3 -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
  local version
  version=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p' || true)
  if [ -z "$version" ] || [ "$(printf '%s\n' 3.26 "$version" | sort -V | head -n1)" != 3.26 ]; then
    python3 -m pip install -q "cmake>=3.26"
    hash -r
  fi
}
