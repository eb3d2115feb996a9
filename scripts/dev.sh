#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a fresh Debian 12 machine for Sonarell, builds it and runs it.
#   bash scripts/dev.sh run    install what is missing, build the two programs,
#                              start the window (it needs a desktop session)
#   bash scripts/dev.sh test   install what is missing, build, run every test,
#                              build the Debian package and check it
#   bash scripts/dev.sh windows  install the MinGW-w64 cross compilers and
#                              Wine, build the Qt for Windows once (cached),
#                              cross-build sonarell.exe and sonarell-cli.exe,
#                              pack them into build-windows/sonarell-VERSION-
#                              windows-x86_64.zip and check that zip under
#                              Wine against the Linux build
# "test" ends with the unit tests cross-built for Windows and run under Wine,
# and with the zip that "windows" makes, checked the same way.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# help2man makes sonarell-cli's manual page from its --help during the build.
packages=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev libxxhash-dev help2man)
# Only the tests need these: ffmpeg is the independent reader that checks
# repaired recordings; the rest build the Debian package (dpkg-shlibdeps is in
# dpkg-dev) and read what it holds as a user's system would, lintian as
# Debian would and hardening-check (in devscripts) for the hardening flags.
# The removable-drive tests format FAT and exFAT images (dosfstools,
# exfatprogs) and mount them through FUSE (fusefat, exfat-fuse, fuse3); the
# save's tests make system calls fail on purpose through strace.
test_packages=(clang-format ffmpeg dpkg-dev file binutils desktop-file-utils appstream man-db lintian devscripts
    dosfstools exfatprogs fusefat exfat-fuse fuse3 strace)

# The Windows cross build: the compilers with POSIX threads (std::thread),
# the MinGW zlib, Wine to run what was built, the build machine's Qt for
# moc, rcc and uic, and xz to unpack Qt's source; zip packs the programs for
# users, and the check of that zip unpacks it, shows the window on a virtual
# display (Xvfb), finds it (xwininfo, in x11-utils) and takes its picture
# (ImageMagick's import). The window's tests lay out text in DejaVu Sans:
# Qt's offscreen platform on Windows has no fonts of its own.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 qt6-base-dev qt6-base-dev-tools libxxhash-dev xz-utils zip unzip xvfb x11-utils imagemagick
    fonts-dejavu-core)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    local dir="$1"; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# Without a display Qt aborts the window with advice to reinstall, which
# misleads; say what is missing before anything is installed or built. A
# platform chosen by hand (QT_QPA_PLATFORM=offscreen, vnc...) needs none.
has_display() {
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]
}

configure() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# A short libFuzzer run over the reading and repair code, built with clang in
# build-fuzz. Any crash, sanitizer report or broken invariant ends it with a
# non-zero status; the input that caused it is kept in build-fuzz/findings.
fuzz_briefly() {
    install_missing clang libclang-rt-14-dev
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DSONARELL_FUZZ=ON
    cmake --build build-fuzz --target fuzz_sonarell --parallel "$(nproc)"
    # New inputs go to a scratch copy, so the checked-in seeds stay as they are.
    local corpus
    corpus="$(mktemp -d)"
    cp fuzz/corpus/* "$corpus"
    mkdir -p build-fuzz/findings
    build-fuzz/fuzz/fuzz_sonarell -max_total_time=60 -rss_limit_mb=2048 -timeout=30 -dict=fuzz/sonarell.dict \
        -artifact_prefix=build-fuzz/findings/ "$corpus"
    rm -rf "$corpus"
}

# Configures a cross build for Windows in the folder $1 against the Qt for
# Windows in $2, with the further CMake options that follow.
configure_windows() {
    local dir="$1" qt="$2"
    shift 2
    # xxhash is compiled in from its header alone; the header is copied so
    # that the build machine's include folder never enters the cross build.
    mkdir -p "$dir/deps/include"
    cp /usr/include/xxhash.h "$dir/deps/include/"
    cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSONARELL_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DCMAKE_FIND_ROOT_PATH="$qt" \
        -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DXXHASH_INCLUDE_DIR="$here/$dir/deps/include" "$@"
}

# The folder of the Wine prefixes, given the cache folder $1: the cache
# itself, unless SONARELL_WINE_PREFIXES names another, so that a second run
# beside one in progress keeps its Wine apart while it shares the Qt.
wine_prefixes() {
    echo "${SONARELL_WINE_PREFIXES:-$1}"
}

# Cross-builds the two Windows programs into build-windows, packs them with
# what they need into build-windows/sonarell-VERSION-windows-x86_64.zip and
# checks that zip under Wine against the Linux build (scripts/check-windows.sh):
# the same repaired bytes and lines, a restore that undoes them, the window.
# SONARELL_JOBS bounds the build's parallel jobs (all cores otherwise).
windows() {
    install_missing "${packages[@]}" "${windows_packages[@]}"
    local cache="${SONARELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonarell}"
    local jobs="${SONARELL_JOBS:-$(nproc)}"
    local qt
    qt="$(bash scripts/build-qt-windows.sh | tail -n 1)"
    configure_windows build-windows "$qt" -DBUILD_TESTING=OFF
    cmake --build build-windows --parallel "$jobs" --target sonarell sonarell-cli
    local zip
    zip="$(bash scripts/package-windows.sh build-windows "$qt" | tail -n 1)"
    echo "Made $zip"

    # The Linux command line the Windows one is held against.
    configure
    cmake --build build --parallel "$jobs" --target sonarell-cli
    # Wine's prefix lives in the cache, made on the first run.
    WINEPREFIX="$(wine_prefixes "$cache")/wine-prefix" bash scripts/check-windows.sh "$zip" build/cli/sonarell-cli
}

# The unit tests cross-built for Windows into build-windows-tests and run
# under Wine by ctest, which starts each test program through wine64 (the
# cross build's emulator). Wine's prefix is its own, in the cache: the
# tests make read-only, long-named and locked files there that the
# programs' prefix should not see. Prints how long the step took.
windows_tests() {
    local started=$SECONDS
    install_missing "${windows_packages[@]}"
    local cache="${SONARELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonarell}"
    local qt
    qt="$(bash scripts/build-qt-windows.sh | tail -n 1)"
    local built=$SECONDS
    configure_windows build-windows-tests "$qt" -DBUILD_TESTING=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64
    cmake --build build-windows-tests --parallel "$(nproc)"
    export WINEPREFIX="$(wine_prefixes "$cache")/wine-prefix-tests" WINEDEBUG=-all
    # The Qt, C++ runtime and zlib DLLs, found by Wine on WINEPATH. The first
    # winepath makes the prefix.
    local dlls
    dlls="$(winepath -w "$qt/bin");$(winepath -w /usr/lib/gcc/x86_64-w64-mingw32/12-posix)"
    export WINEPATH="$dlls;$(winepath -w /usr/x86_64-w64-mingw32/lib)"
    # Each program waits on its own, so they run side by side. Wine makes
    # the longest (tst_filelist, tst_truncation) take minutes; a program that
    # does not end within 15 minutes fails rather than hold up the run.
    (cd build-windows-tests && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)
    wineserver -k || true
    echo "Windows tests: $((SECONDS - started)) s in all, of which $((built - started)) s for the Qt for Windows"
}

case "${1:-}" in
run)
    if ! has_display; then
        echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the Sonarell window needs a desktop session; the command line build/cli/sonarell-cli needs none." >&2
        # Leave the command line ready to use, so the advice can be followed.
        if [ ! -x build/cli/sonarell-cli ]; then
            install_missing "${packages[@]}"
            configure
            cmake --build build --parallel "$(nproc)" --target sonarell-cli
            echo "Built build/cli/sonarell-cli; try build/cli/sonarell-cli --help." >&2
        fi
        exit 1
    fi
    install_missing "${packages[@]}"
    # Only what runs: the tests and benchmarks take many minutes more.
    configure
    cmake --build build --parallel "$(nproc)" --target sonarell sonarell-cli
    exec ./build/app/sonarell
    ;;
test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    export QT_QPA_PLATFORM=offscreen
    bash scripts/check-format.sh
    # Warnings fail the test builds: a warning is a bug report nobody reads.
    build build -DSONARELL_WERROR=ON
    (cd build && ctest --output-on-failure)
    bash scripts/check-package.sh build
    fuzz_briefly
    # The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer:
    # the repair works on files from outside, so undefined behaviour on odd
    # input is a bug even when the plain build happens to pass.
    build build-sanitize -DSONARELL_SANITIZE=ON -DSONARELL_WERROR=ON
    (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure)
    # The batch and its group syncs under ThreadSanitizer: the workers, the
    # committer and the thread that reports share the run's state.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONARELL_THREAD_SANITIZE=ON -DSONARELL_WERROR=ON
    cmake --build build-tsan --parallel "$(nproc)" --target tst_batch tst_syncgroup
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp" \
        ctest --output-on-failure -R '^tst_(batch|syncgroup)$')
    windows_tests
    # The zip a Windows user gets, held against the Linux build under Wine.
    windows
    ;;
windows)
    windows
    ;;
*)
    echo "usage: bash scripts/dev.sh run|test|windows" >&2
    exit 2
    ;;
esac
