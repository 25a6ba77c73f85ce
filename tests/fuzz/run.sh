#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and
# runs each for a bounded time, starting from its corpus in
# tests/fuzz/corpus/<target>/. Any crash, leak, hang or sanitizer report
# fails the run; the input that caused it is left in build-fuzz/artifacts/.
#   tests/fuzz/run.sh                  every target, FUZZ_SECONDS (12) each
#   tests/fuzz/run.sh fuzz_lzhuf ...   only these targets
# FUZZ_JOBS targets run at a time (default: the number of processors).
# Without clang or its libFuzzer runtime the step is skipped.
set -eu
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-12}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
dir="$PWD/build-fuzz"
seeds="$PWD/tests/fuzz/corpus"

# One target: its scratch corpus first (new inputs go there), the seeds second.
if [ "${1:-}" = "--one" ]; then
  t=$2
  mkdir -p "$dir/corpus/$t"
  if "$dir/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "$seeds/$t" \
       >"$dir/logs/$t.log" 2>&1; then
    echo "fuzz: $t ok, $(grep -o 'Done [0-9]* runs' "$dir/logs/$t.log" | tail -n 1 | cut -d' ' -f2) runs"
    exit 0
  fi
  echo "fuzz: $t FAILED"
  tail -n 60 "$dir/logs/$t.log"
  exit 1
fi

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null 2>&1 ||
   ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "fuzz: clang++ with libFuzzer not found, fuzz targets skipped"
  exit 0
fi

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DTARNMAIL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs"

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi
mkdir -p "$dir/artifacts" "$dir/logs"
for t in $targets; do echo "$t"; done | xargs -P "$jobs" -n 1 "$0" --one
