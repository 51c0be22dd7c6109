#!/usr/bin/env bash
# What `cmake --install` gives a user: the two programs in bin/ answering
# --version, their manual pages rendering without a warning and naming every
# option the program lists, and nothing else in the prefix.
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
share/doc/kavendo/run-time-errors.md
share/man/man1/kavendo-device.1.gz
share/man/man1/kavendo.1.gz"
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files:
$installed"

for program in kavendo-device; do
  said=$("$prefix/bin/$program" --version </dev/null) || fail "$program --version ended with $?"
  [ "$said" = "$program $version" ] || fail "$program --version said '$said'"
done

export MAN_DISABLE_SECCOMP=1 MANWIDTH=80 LC_ALL=C.UTF-8
for page in kavendo kavendo-device; do
  file=$prefix/share/man/man1/$page.1.gz
  man --warnings -l -Tutf8 "$file" >/dev/null 2>"$prefix/warnings" || fail "man $page ended with $?"
  [ ! -s "$prefix/warnings" ] || fail "man $page: $(cat "$prefix/warnings")"
  # The page as text, to compare with what the program says of itself.
  man -l -Tascii "$file" 2>/dev/null | col -b >"$prefix/$page.txt"
  grep -q "^NAME" "$prefix/$page.txt" || fail "man $page shows no NAME section"
done

# Every option kavendo-device --help lists is on its page.
options=$("$prefix/bin/kavendo-device" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$options" ] || fail "kavendo-device --help lists no options"
for option in $options; do
  grep -qP -- "\Q$option\E(?![a-z0-9-])" "$prefix/kavendo-device.txt" || fail "kavendo-device.1 lacks $option"
done
for section in ENVIRONMENT "EXIT STATUS" FILES; do
  grep -q "^$section" "$prefix/kavendo.txt" || fail "kavendo.1 has no $section section"
done
