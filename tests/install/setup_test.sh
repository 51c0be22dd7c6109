#!/usr/bin/env bash
# scripts/setup on a copy of the source tree: the two README commands share one
# configured build (scripts/run-tests sets KAVENDO_WERROR=ON, scripts/run-upload
# sets nothing, and the second must compile nothing).
# cmake configures for real; its build step is left out, since what would
# recompile is decided at the configure: a changed flags.make.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

tree=$work/tree
mkdir "$tree" "$work/bin"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./compile_commands.json -cf - . |
  tar -C "$tree" -xf -
real_cmake=$(command -v cmake)
cat >"$work/bin/cmake" <<WRAPPER
#!/bin/sh
[ "\$1" = --build ] && exit 0
exec "$real_cmake" "\$@"
WRAPPER
chmod +x "$work/bin/cmake"

setup() {
  env "$@" PATH="$work/bin:$PATH" "$tree/scripts/setup" >"$work/setup.out" 2>&1 ||
    fail "scripts/setup: $(cat "$work/setup.out")"
}
werror() { sed -n 's/^KAVENDO_WERROR:BOOL=//p' "$tree/build/CMakeCache.txt"; }
# The files whose change makes every object of a target compile again.
changed_since() { find "$tree/build" -name flags.make -newer "$1" | sed "s|^$tree/build/||"; }

setup KAVENDO_WERROR=ON # as scripts/run-tests runs it
[ "$(werror)" = ON ] || fail "KAVENDO_WERROR=ON configured $(werror)"
sleep 1.1 # past the file system's time stamps' grain
touch "$work/stamp"
setup -u KAVENDO_WERROR # as scripts/run-upload runs it
[ "$(werror)" = ON ] || fail "run without KAVENDO_WERROR, the build went from ON to $(werror)"
changed=$(changed_since "$work/stamp")
[ -z "$changed" ] || fail "run without KAVENDO_WERROR, these would compile again: $changed"
# Set, it still decides.
setup KAVENDO_WERROR=OFF
[ "$(werror)" = OFF ] || fail "KAVENDO_WERROR=OFF left $(werror)"
