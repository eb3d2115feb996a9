#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a finished build and checks it as a user's
# system would see it, without installing anything: the exact file list,
# stripped and hardened binaries, dependencies found by dpkg-shlibdeps (and
# no package at all without it), the licence and changelog, lintian's
# verdict, icons of the sizes their folders claim, and the unpacked programs,
# desktop entry, metainfo and manual pages each run through the tool that
# reads them.
#   bash scripts/check-package.sh [BUILD_DIR]     (default: build)
# Needs dpkg-dev, desktop-file-utils, appstream, man-db, file, binutils,
# lintian and devscripts (hardening-check).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
app_id=io.github.sonarell.Sonarell

failures=0
fail() {
    echo "check-package: $*" >&2
    failures=$((failures + 1))
}

rm -f "$build"/sonarell_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/sonarell_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-package: cpack made no single sonarell_*.deb" >&2; exit 1; }
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
# The program's own version, without the package's revision (1.0.0-1).
program_version="${version%-*}"
arch="$(dpkg-deb -f "$deb" Architecture)"
echo "Package: $deb"
[ "$(basename "$deb")" = "sonarell_${version}_${arch}.deb" ] || fail "file name $(basename "$deb") is not sonarell_${version}_${arch}.deb"

dpkg-deb -c "$deb"

# Exactly these files, so a forgotten install rule or a stray one shows.
expected=(
    usr/bin/sonarell
    usr/bin/sonarell-cli
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    usr/share/man/man1/sonarell.1.gz
    usr/share/man/man1/sonarell-cli.1.gz
    usr/share/doc/sonarell/copyright
    usr/share/doc/sonarell/changelog.Debian.gz
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
actual="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)"
wanted="$(printf '%s\n' "${expected[@]}" | sort)"
if [ "$actual" != "$wanted" ]; then
    fail "the package's files differ from the expected list (< expected, > packaged):"
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# Without dpkg-shlibdeps CPack writes no Depends, and the package would
# install on a system without Qt.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for library in libqt6widgets6 libqt6core6 zlib1g; do
    [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library"
done

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# Errors are what Debian would reject the package for; warnings are shown
# for a person to judge. Its informational tags are left out.
lintian_output="$(lintian --fail-on none "$deb" 2>&1)"
if [ -n "$lintian_output" ]; then
    echo "lintian:"
    echo "$lintian_output"
fi
grep -q '^E: ' <<<"$lintian_output" && fail "lintian reports errors"

doc="$root/usr/share/doc/sonarell"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" \
    || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-3.0-or-later' "$doc/copyright" || fail "the copyright file does not name GPL-3.0-or-later"
gzip -dc "$doc/changelog.Debian.gz" >"$root/changelog"
changelog_version="$(dpkg-parsechangelog -l "$root/changelog" -S Version)"
[ "$changelog_version" = "$version" ] \
    || fail "the changelog's latest entry is $changelog_version, the package is $version"

# The flags dpkg-buildflags gives: PIE, stack protector, read-only
# relocations and immediate binding. Fortification is set too, but shows
# only where a call's buffer size is known when compiling, and the programs'
# copies have sizes known only at run time, so hardening-check cannot see it.
for program in sonarell sonarell-cli; do
    hardening-check --nofortify --nocfprotection "$root/usr/bin/$program" >"$root/hardening" \
        || { fail "$program is not hardened:"; cat "$root/hardening" >&2; }
done

for program in sonarell sonarell-cli; do
    description="$(file -b "$root/usr/bin/$program")"
    [[ "$description" == *", stripped"* ]] || fail "$program is not stripped: $description"
done

for size in "${icon_sizes[@]}"; do
    description="$(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")"
    [[ "$description" == "PNG image data, $size x $size,"* ]] || fail "the ${size}px icon is $description"
done

cli="$root/usr/bin/sonarell-cli"
if ! output="$("$cli" --version)"; then
    fail "sonarell-cli --version failed"
elif [ "$output" != "sonarell-cli $program_version" ]; then
    fail "sonarell-cli --version says '$output', the package is $version"
fi
if ! output="$("$cli" --help)"; then
    fail "sonarell-cli --help failed"
elif [[ "$output" != Usage:* ]]; then
    fail "sonarell-cli --help does not start with Usage:"
fi

desktop="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
# "Open With Sonarell" in a file manager hands over the chosen files and
# folders, and offers Sonarell for Flash files at all.
grep -qx 'Exec=sonarell %F' "$desktop" || fail "the desktop entry's Exec does not take files (%F)"
for type in application/x-shockwave-flash application/vnd.adobe.flash.movie; do
    grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not declare $type"
done
# Wayland compositors find the window's icon through the desktop file name the
# window gives Qt, so it must be the name the package installs. Qt keeps the
# literal as UTF-16, which strings -el reads. grep reads to the end (no -q):
# stopping at the first match would leave strings to die of SIGPIPE, which
# pipefail takes for a failure whenever the name comes early in the binary.
strings -el "$root/usr/bin/sonarell" | grep -x "$app_id" >/dev/null \
    || fail "sonarell does not give Qt $app_id as its desktop file name"

metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"
grep -q "<release version=\"$program_version\"" "$metainfo" || fail "the metainfo has no release $program_version"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" \
    || fail "the metainfo does not name GPL-3.0-or-later as the project licence"

# groff's warnings (a bad macro, a line it cannot fit) go to standard error.
# Its terminal output is bold by overstriking, which the sed takes out.
for page in sonarell sonarell-cli; do
    file="$root/usr/share/man/man1/$page.1.gz"
    if ! text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$file" 2>"$root/warnings")"; then
        fail "man cannot format $page(1)"
    elif [ -s "$root/warnings" ]; then
        fail "man warns about $page(1):"
        cat "$root/warnings" >&2
    elif text="$(sed 's/.\x08//g' <<<"$text")"; [[ "$text" != *NAME* || "$text" != *"$page"* ]]; then
        fail "$page(1) has no NAME section naming $page"
    fi
done
# Made from --help, so every option the program knows is on its page.
cli_page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l -Tutf8 "$root/usr/share/man/man1/sonarell-cli.1.gz" 2>/dev/null \
    | sed 's/.\x08//g')"
for option in $("$cli" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    [[ "$cli_page" == *"$option"* ]] || fail "sonarell-cli(1) does not mention $option"
done

# Without dpkg-shlibdeps cpack must refuse, not make a package without
# dependencies: run it again with a PATH that holds every program but that.
hidden="$root/no-shlibdeps"
mkdir -p "$hidden/bin"
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
    [ -d "$dir" ] || continue
    for program in "$dir"/*; do
        name="${program##*/}"
        [ "$name" = dpkg-shlibdeps ] || [ -L "$hidden/bin/$name" ] || ln -s "$program" "$hidden/bin/$name"
    done
done
if (cd "$build" && PATH="$hidden/bin" cpack -G DEB -B "$hidden/out") >"$hidden/log" 2>&1; then
    fail "without dpkg-shlibdeps cpack still made a package"
elif ! grep -q "dpkg-shlibdeps was not found" "$hidden/log"; then
    fail "without dpkg-shlibdeps cpack failed without saying why:"
    cat "$hidden/log" >&2
elif compgen -G "$hidden/out/*.deb" >/dev/null; then
    fail "without dpkg-shlibdeps cpack failed but left a package"
fi

if [ "$failures" -ne 0 ]; then
    echo "check-package: $failures check(s) failed" >&2
    exit 1
fi
echo "check-package: $(basename "$deb") passed every check"
