#!/bin/sh
# Builds the mailbox and runs the whole test suite.
#   scripts/test.sh              release build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/,
#                                without the tests labelled slow
set -eu
cd "$(dirname "$0")/.."
dir=build; flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo"; skip=""
if [ "${1:-}" = "--sanitize" ]; then
  # The tests labelled slow (minutes of real air time or of a peer's pace)
  # run in the plain build only.
  dir=build-asan; flags="-DCMAKE_BUILD_TYPE=Debug -DTARNMAIL_SANITIZE=ON -DTARNMAIL_BENCH=OFF"; skip="-LE slow"
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" $flags >/dev/null
cmake --build "$dir" -j "$jobs"
cd "$dir" && ctest --output-on-failure -j "$jobs" $skip
