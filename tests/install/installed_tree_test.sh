#!/usr/bin/env bash
# What `cmake --install` gives a user: the three programs in bin/ answering
# --version, their manual pages rendering without a warning and naming every
# option and setting the program's --help lists, and nothing else in the prefix.
#   installed_tree_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/kavendo
bin/kavendo-device
bin/kavendo-fleet
share/doc/kavendo/changelog.gz
share/doc/kavendo/copyright
share/doc/kavendo/examples/kavendo-centre.conf
share/doc/kavendo/examples/kavendo-station.conf
share/doc/kavendo/run-time-errors.md
share/man/man1/kavendo-device.1.gz
share/man/man1/kavendo-fleet.1.gz
share/man/man1/kavendo.1.gz"
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files:
$installed"

for program in kavendo kavendo-device kavendo-fleet; do
  said=$("$prefix/bin/$program" --version </dev/null) || fail "$program --version ended with $?"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said'"
done

export MAN_DISABLE_SECCOMP=1 MANWIDTH=80 LC_ALL=C.UTF-8
for page in kavendo kavendo-device kavendo-fleet; do
  file=$prefix/share/man/man1/$page.1.gz
  man --warnings -l -Tutf8 "$file" >/dev/null 2>"$prefix/warnings" || fail "man $page ended with $?"
  [ ! -s "$prefix/warnings" ] || fail "man $page: $(cat "$prefix/warnings")"
  # The page as text, to compare with what the program says of itself.
  man -l -Tascii "$file" 2>/dev/null | col -b >"$prefix/$page.txt"
  grep -q "^NAME" "$prefix/$page.txt" || fail "man $page shows no NAME section"
done

# Every option and setting a program's --help lists is on its page.
named_in_help() {
  "$prefix/bin/$1" --help </dev/null | grep -oE -- "$2" | sort -u
}
for check in "kavendo-device --[a-z][a-z0-9-]*" "kavendo-fleet --[a-z][a-z0-9-]*" \
  "kavendo KAVENDO_[A-Z0-9_]+|ESCDELAY"; do
  program=${check%% *}
  names=$(named_in_help "$program" "${check#* }")
  [ -n "$names" ] || fail "$program --help names nothing like ${check#* }"
  for name in $names; do
    grep -qP -- "\Q$name\E(?![A-Za-z0-9_-])" "$prefix/$program.txt" || fail "$program.1 lacks $name"
  done
done
for section in ENVIRONMENT "EXIT STATUS" FILES; do
  grep -q "^$section" "$prefix/kavendo.txt" || fail "kavendo.1 has no $section section"
done
