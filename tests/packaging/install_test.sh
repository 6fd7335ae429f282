#!/bin/sh
# Installs the build into a temporary prefix and uses it as a person would: the programs
# from there with a fresh home, the desktop entry, the manual page, and the Debian package's
# contents. Arguments: build directory, source directory.
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in lib/reelkeep/Reelkeep2005 lib/reelkeep/reelkeep lib/reelkeep/ReelkeepService2005 \
         lib/reelkeep/RK-readme.txt lib/reelkeep/reelkeep-installed-tree \
         share/applications/reelkeep.desktop share/man/man1/reelkeep.1.gz \
         share/icons/hicolor/48x48/apps/reelkeep.png share/icons/hicolor/256x256/apps/reelkeep.png \
         share/icons/hicolor/scalable/apps/reelkeep.svg lib/systemd/user/reelkeepservice.service; do
    [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -L "$prefix/bin/reelkeep" ] || fail "bin/reelkeep is not a link"
grep -qx "Exec=$prefix/lib/reelkeep/Reelkeep2005" "$prefix/share/applications/reelkeep.desktop" \
    || fail "desktop entry does not start the installed window"
grep -qx "ExecStart=$prefix/lib/reelkeep/ReelkeepService2005" \
    "$prefix/lib/systemd/user/reelkeepservice.service" || fail "unit does not name the service"

# The installed programs with a fresh home: data under XDG, nothing beside the executables.
home=$work/home
mkdir -p "$home"
before=$(ls -A "$prefix/lib/reelkeep" | sort)
run() { env -u REELKEEP_HOME -u REELKEEP_TAPE -u XDG_DATA_HOME HOME="$home" "$prefix/bin/reelkeep" "$@"; }
version=$(run --version) || fail "reelkeep --version exited non-zero"
case $version in *1.7*) ;; *) fail "version says: $version" ;; esac
run vtape list >"$work/vtape.txt" || fail "vtape list exited non-zero"
grep -q tape1 "$work/vtape.txt" || fail "vtape list shows no cartridge: $(cat "$work/vtape.txt")"
[ -d "$home/.local/share/reelkeep/vtape" ] || fail "no virtual drive under ~/.local/share/reelkeep"
after=$(ls -A "$prefix/lib/reelkeep" | sort)
[ "$before" = "$after" ] || fail "the program wrote beside its executables"

desktop-file-validate "$prefix/share/applications/reelkeep.desktop" || fail "desktop entry invalid"
man -l "$prefix/share/man/man1/reelkeep.1.gz" 2>"$work/man.err" | grep -q "EXIT STATUS" \
    || fail "manual page does not render"
[ ! -s "$work/man.err" ] || fail "manual page warnings: $(cat "$work/man.err")"

# The Debian package: built from the same tree, listing checked.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null) \
    || fail "cpack -G DEB failed"
deb=$(ls "$work"/deb/reelkeep_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets || fail "dependencies not computed"
# Libraries loaded only when first needed are named by hand.
for lib in libcurl4 libzip4; do
    dpkg-deb -f "$deb" Depends | grep -q "$lib" || fail "package does not depend on $lib"
done
dpkg -c "$deb" >"$work/list.txt"
for f in ./usr/lib/reelkeep/Reelkeep2005 ./usr/lib/reelkeep/reelkeep ./usr/lib/reelkeep/ReelkeepService2005 \
         ./usr/lib/reelkeep/RK-readme.txt ./usr/bin/reelkeep ./usr/share/applications/reelkeep.desktop \
         ./usr/share/man/man1/reelkeep.1.gz ./usr/share/icons/hicolor/48x48/apps/reelkeep.png \
         ./usr/lib/systemd/user/reelkeepservice.service ./usr/share/doc/reelkeep/copyright; do
    grep -q " $f" "$work/list.txt" || fail "package lacks $f"
done
echo "install test passed"
