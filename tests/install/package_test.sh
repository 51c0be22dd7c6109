#!/usr/bin/env bash
# The .deb that cpack makes: its control fields, its files, the commented
# /etc/kavendo.conf as a conffile that the program reads, a Depends line that
# names the package of every shared library the programs link, and lintian
# without errors where lintian is installed.
#   package_test.sh BUILD_DIR VERSION        (status 77: no dpkg tools here)
set -euo pipefail
build=$1
version=$2
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped" >&2; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$work/kavendo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kavendo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" == *@* ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Description)" == *"serial line"* ]] || fail "Description: $(field Description)"
# kavendo-fleet runs its jobs on tmux; kavendo itself does not need it.
[ "$(field Recommends)" = tmux ] || fail "Recommends: $(field Recommends)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
expected="./etc/kavendo.conf
./usr/bin/kavendo
./usr/bin/kavendo-device
./usr/bin/kavendo-fleet
./usr/share/doc/kavendo/changelog.gz
./usr/share/doc/kavendo/copyright
./usr/share/doc/kavendo/examples/kavendo-centre.conf
./usr/share/doc/kavendo/examples/kavendo-station.conf
./usr/share/doc/kavendo/run-time-errors.md
./usr/share/man/man1/kavendo-device.1.gz
./usr/share/man/man1/kavendo-fleet.1.gz
./usr/share/man/man1/kavendo.1.gz"
[ "$files" = "$expected" ] || fail "files in the package:
$files"

# The package of a library file, whichever side of the /usr merge dpkg knows it by.
owner() {
  local path
  for path in "$1" "$(realpath "$1")" "/usr$1" "${1#/usr}"; do
    dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  return 1
}
depends=", $(field Depends),"
for program in kavendo kavendo-device kavendo-fleet; do
  # Only what the program itself names; its libraries' own needs are theirs.
  for soname in $(readelf -d "$build/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    library=$(ldd "$build/$program" | awk -v name="$soname" '$1 == name && $2 == "=>" {print $3}')
    [ -n "$library" ] || fail "$program needs $soname, which ldd does not find"
    package=$(owner "$library") || fail "no package owns $library"
    [[ "$depends" == *", $package "* || "$depends" == *", $package,"* ]] ||
      fail "Depends ($(field Depends)) lacks $package, which has $library that $program links"
  done
done

# The digest is nettle's where nettle is installed: OpenSSL's libcrypto, which
# nearly doubles the program's memory for one SHA-256, is only the fallback.
if pkg-config --exists nettle && ! grep -q '^KAVENDO_WITH_SHA256:BOOL=OFF' "$build/CMakeCache.txt"; then
  readelf -d "$build/kavendo" | grep -q 'NEEDED.*\[libnettle' || fail "kavendo does not link nettle"
  ! readelf -d "$build/kavendo" | grep -q 'NEEDED.*\[libcrypto' || fail "kavendo links libcrypto"
  [[ "$depends" == *", libnettle"* ]] || fail "Depends ($(field Depends)) lacks nettle"
  [[ "$depends" != *", libssl"* ]] || fail "Depends ($(field Depends)) names OpenSSL"
fi

# dpkg keeps an operator's edits of the settings file only if it is a conffile.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
[ "$conffiles" = /etc/kavendo.conf ] || fail "conffiles: $conffiles"
# The file as shipped, and with every example in it taken up, is understood.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/kavendo.conf >"$work/kavendo.conf"
sed 's/^#\(KAVENDO_[A-Z0-9_]*=\)/\1/' "$work/kavendo.conf" >"$work/examples.conf"
grep -q '^KAVENDO_COM2_NAME=' "$work/examples.conf" || fail "no examples taken up in the settings file"
for conf in kavendo.conf examples.conf; do
  KAVENDO_SYSTEM_CONF=$work/$conf XDG_CONFIG_HOME=$work/none "$build/kavendo" --ports \
    </dev/null >/dev/null 2>"$work/err" || fail "$conf: kavendo --ports: $(cat "$work/err")"
done
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kavendo/changelog.gz | zcat | head -n 1)
[[ "$changelog" == "kavendo ($version) "* ]] || fail "the changelog's last entry is not $version: $changelog"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
else
  echo "no lintian: the package's lint skipped" >&2
fi
