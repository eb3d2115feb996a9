#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the zip for Windows users from a cross build:
#   bash scripts/package-windows.sh BUILD-FOLDER QT-PREFIX
# It holds both programs, every DLL they load that is not part of Windows
# (found by reading the imports of each program and plugin, and of each DLL
# found that way, so that the list follows the build), the Qt plugins Qt
# loads at run time, a qt.conf that points Qt at the zip's own folder only,
# LICENSE and README-Windows.txt. Prints the zip's path on its last line.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
qt="$2"
objdump=x86_64-w64-mingw32-objdump

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
name="sonarell-$version-windows-x86_64"

# Where the DLLs that are not Windows' own come from: the Qt, the C++
# runtime of the posix-threads compilers, and the MinGW libraries (zlib,
# winpthreads).
gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
search=("$qt/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib)

stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/app/sonarell.exe" "$build/cli/sonarell-cli.exe" "$stage/"
# The platform plugin is what shows a window at all; the style gives the
# window the look of the Windows version it runs on instead of Qt's own.
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Looks up a DLL by name, as Windows does without regard to letter case.
find_dll() {
    local dll="$1" folder
    for folder in "${search[@]}"; do
        local found
        found="$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)"
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 1
}

# Every binary in the zip, and every DLL it imports from the search
# folders, until nothing new turns up. What none of them holds is Windows'
# own (KERNEL32, USER32, msvcrt...), and is named at the end.
declare -A copied=() system=()
pending=("$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
    binary="${pending[0]}"
    pending=("${pending[@]:1}")
    while read -r dll; do
        key="${dll,,}"
        [ -n "${copied[$key]:-}" ] || [ -n "${system[$key]:-}" ] && continue
        if source="$(find_dll "$dll")"; then
            cp "$source" "$stage/"
            copied[$key]="$source"
            pending+=("$stage/$(basename "$source")")
        else
            system[$key]=1
        fi
    done < <("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
echo "Windows' own DLLs, not shipped: ${!system[*]}" >&2
# Their symbols serve a debugger on the build machine, not a user; without
# them the zip is a third of the size.
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# Qt looks for its plugins beside the program only, never at the place the
# Qt was built (which on the build machine would hide a missing plugin).
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
# Windows line endings, for Notepad on older Windows.
sed 's/$/\r/' "$here/LICENSE" >"$stage/LICENSE"
sed -e '/SPDX-License-Identifier/d' -e "s/@VERSION@/$version/g" -e 's/$/\r/' \
    "$here/packaging/README-Windows.txt" >"$stage/README-Windows.txt"

zip="$build/$name.zip"
rm -f "$zip"
(cd "$build/package" && zip -q -r -X "$zip" "$name")
echo "$zip"
