#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the code is laid out as .clang-format says, and that every
# source file names its licence, without changing a file. The layout covers
# the libraries, both front ends, the benchmarks, the fuzzer and the shared
# test support. The test programs themselves are left to their
# authors: their tables of cases are laid out by hand, row by row, which
# clang-format 14 would break apart (it always breaks between two string
# literals in a << chain).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files 'swfparse/*.cpp' 'swfparse/*.h' 'repair/*.cpp' 'repair/*.h' \
    'filesafety/*.cpp' 'filesafety/*.h' 'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' \
    'tests/support/*.cpp' 'tests/support/*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "layout: ${#files[@]} files as .clang-format says"

# Every file of the project's own making names its licence in its first
# lines (after a #! line or an XML declaration), so that a file copied out
# of the project keeps its terms. Left out are files that cannot hold a
# comment or are not written by hand: the recordings, seeds and images, the
# SVG that make-icons.sh draws, the README, the licence itself, the package
# description CPack reads whole, and the Debian changelog and copyright
# files, whose formats have no comments.
mapfile -t sources < <(git ls-files -- ':(exclude)tests/data/*' ':(exclude)fuzz/corpus/*' \
    ':(exclude)*.png' ':(exclude)*.ico' ':(exclude)*.svg' ':(exclude)*.md' ':(exclude)LICENSE' \
    ':(exclude)packaging/description.txt' ':(exclude)packaging/changelog' ':(exclude)packaging/copyright')
unlicensed=()
for file in "${sources[@]}"; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: ' || unlicensed+=("$file")
done
if [ ${#unlicensed[@]} -ne 0 ]; then
    echo "no SPDX-License-Identifier line at the top of:" >&2
    printf '    %s\n' "${unlicensed[@]}" >&2
    exit 1
fi
echo "licence: ${#sources[@]} files name theirs"
