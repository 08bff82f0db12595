#!/usr/bin/env bash
# What building (`build`) or building and testing (`test`) needs beyond a shell and make: the
# compiler, CMake, GoogleTest, the SQLite library; for the tests also the sqlite3 program and
# pandas for a python3 on PATH (the tests read the CSV and database outputs back with them).
# Run as root on Debian it installs what is missing with apt-get; otherwise it says in one line
# what to install and goes on (a test whose reader is missing skips and says so).
set -u
want="${1:-test}"
missing=()
have_package() { command -v dpkg >/dev/null 2>&1 && dpkg -s "$1" >/dev/null 2>&1; }
# True when some python3 on PATH imports `$1`: the tests take the first that does.
python_has() {
  local dir
  local IFS=:
  for dir in $PATH; do
    [ -x "${dir:-.}/python3" ] && "${dir:-.}/python3" -c "import $1" >/dev/null 2>&1 && return 0
  done
  return 1
}
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
if command -v dpkg >/dev/null 2>&1; then
  have_package libgtest-dev || missing+=(libgtest-dev)
  have_package libsqlite3-dev || missing+=(libsqlite3-dev)
fi
if [ "$want" = test ]; then
  command -v sqlite3 >/dev/null 2>&1 || missing+=(sqlite3)
  command -v python3 >/dev/null 2>&1 || missing+=(python3)
  python_has pandas || missing+=(python3-pandas)
fi
[ "${#missing[@]}" -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "kalderix: installing ${missing[*]}"
  if apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null; then
    exit 0
  fi
  echo "kalderix: apt-get could not install ${missing[*]}; going on without"
  exit 0
fi
echo "kalderix: missing for '$want': ${missing[*]} (on Debian: sudo apt-get install ${missing[*]}); going on without"
exit 0
