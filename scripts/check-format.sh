#!/usr/bin/env bash
# Checks that the code is laid out as .clang-format says, without changing a
# file: the libraries, both front ends, the benchmarks, the fuzzer and the
# shared test support. The test programs themselves are left to their
# authors: their tables of cases are laid out by hand, row by row, which
# clang-format 14 would break apart (it always breaks between two string
# literals in a << chain).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files 'swfparse/*.cpp' 'swfparse/*.h' 'repair/*.cpp' 'repair/*.h' \
    'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' \
    'tests/support/*.cpp' 'tests/support/*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "layout: ${#files[@]} files as .clang-format says"
