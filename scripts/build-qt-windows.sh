#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Qt that the Windows programs link against, from Debian's own
# source of the Qt this machine already has (so its moc, rcc and uic serve the
# cross build), with Debian's MinGW-w64 compilers. Only what Sonarell needs:
# Core, Gui, Widgets, Test and the windows and offscreen platforms.
#
# The result goes to a cache outside the checkout, named after the version,
# and is reused when present: the build takes over half an hour on 2 cores.
# Prints the install folder on its last line.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${SONARELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonarell}"

host_qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
upstream="${host_qt_version%%-*}"      # 6.4.2+dfsg
version="${upstream%%+*}"              # 6.4.2
prefix="$cache/qt-$version-mingw64"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# Debian publishes its sources only once a deb-src entry names the archive.
if ! apt-get source --print-uris -qq qt6-base >/dev/null 2>&1; then
    sources=/etc/apt/sources.list.d/sonarell-deb-src.sources
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" tee "$sources" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    "${sudo[@]}" apt-get update -qq
fi

work="$cache/qt-$version-work"
mkdir -p "$work"
cd "$work"
if [ ! -d "qtbase-everywhere-src-$version" ]; then
    apt-get source -qq --download-only "qt6-base=$host_qt_version"
    # The upstream tarball alone: Debian's patches are for its Linux build.
    tar xf "qt6-base_$upstream.orig.tar.xz"
fi

# Debian's source leaves out the tablet library (src/3rdparty/wintab), which
# the windows platform needs only for tablet events; Sonarell takes none.
cmake -G Ninja -S "qtbase-everywhere-src-$version" -B build \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_tabletevent=OFF -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    >&2
cmake --build build --parallel "$(nproc)" >&2
cmake --install build >&2
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
