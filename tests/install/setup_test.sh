#!/usr/bin/env bash
# scripts/setup on a copy of the source tree: the two README commands share one
# configured build (scripts/run-tests sets KAVENDO_WERROR=ON, scripts/run-upload
# sets nothing, and the second must compile nothing); the commit hook goes in
# where the tree is a git work tree of its own and no hooks path is set.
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

# Inside a repository of its own, as a tarball unpacked in a home kept in git.
git init -q "$work/outer"
tree=$work/outer/tree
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

# git sees none of this machine's or this user's settings.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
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

# The commit hook: none for the repository around the tree; a work tree of its
# own gets it.
[ -z "$(git -C "$work/outer" config --get core.hooksPath)" ] ||
  fail "the hooks path set in an enclosing repository"
git init -q "$tree"
setup
[ "$(git -C "$tree" config --get core.hooksPath)" = scripts/hooks ] ||
  fail "hooks path: '$(git -C "$tree" config --get core.hooksPath)'; setup said: $(cat "$work/setup.out")"
commit() { git -C "$tree" -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m "$1"; }
subject72=$(printf 'é%.0s' $(seq 72))
commit "$subject72" 2>"$work/commit.err" || fail "a subject of 72 characters refused: $(cat "$work/commit.err")"
if commit "${subject72}x" 2>"$work/commit.err"; then fail "a subject of 73 characters taken"; fi
grep -q "over 72" "$work/commit.err" || fail "the refusal says: $(cat "$work/commit.err")"
commit "$(printf 'Subject\n\nBody')" 2>"$work/commit.err" || fail "a body after a blank line refused"
if commit "$(printf 'Subject\nthat runs on')" 2>"$work/commit.err"; then
  fail "a subject running on into a second line taken"
fi
grep -q "blank line" "$work/commit.err" || fail "the refusal says: $(cat "$work/commit.err")"
# A hooks path already set stays.
git -C "$tree" config core.hooksPath /srv/shop-hooks
setup
[ "$(git -C "$tree" config --get core.hooksPath)" = /srv/shop-hooks ] || fail "the shop's hooks path replaced"

# A tree another user owns: git refuses it, and setup says so in one line and goes on.
[ "$(id -u)" -eq 0 ] || { echo "not root: the tree of another owner skipped" >&2; exit 0; }
git -C "$tree" config --unset core.hooksPath
chown -R nobody "$tree"
setup
[ "$(grep -c "dubious ownership" "$work/setup.out")" = 1 ] || fail "setup said: $(cat "$work/setup.out")"
