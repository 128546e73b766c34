#!/usr/bin/env bash
# Builds the engine's libFuzzer target with clang (address and undefined-behaviour sanitizers) and
# runs it, seeded with the fixture mailboxes and the damaged files the tests keep.
#
#   bench/fuzz/run_fuzz.sh [SECONDS] [JOBS]        (defaults: 600, 1)
#
# Work files go to ${FUZZ_DIR:-/tmp/mailvert-fuzz}; crashers land there as crash-*. Reduce one
# with `engine_fuzz -minimize_crash=1 -runs=10000 crash-...` and keep it in
# tests/engine/data/crashers/, which the tests read.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
jobs=${2:-1}
work=${FUZZ_DIR:-/tmp/mailvert-fuzz}
mkdir -p "$work/corpus" "$work/seeds"

sources=(bench/fuzz/engine_fuzz.cpp src/engine/engine.cpp src/engine/text.cpp src/mapistore/pst/permute.cpp src/mapistore/pst/crc.cpp
         src/mapistore/pst/read/*/*.cpp)
if [ ! -x "$work/engine_fuzz" ] || [ -n "$(find "${sources[@]}" -newer "$work/engine_fuzz" | head -1)" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${sources[@]}" -lz -o "$work/engine_fuzz"
fi

# Seeds: small fixture mailboxes (the fuzzer keeps inputs up to -max_len bytes) and the crashers.
for f in ../shared/fixtures/pst/*.pst samples/*.ost tests/engine/data/crashers/*; do
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 300000 ] && cp -f "$f" "$work/seeds/"
done
cd "$work"
./engine_fuzz -max_len=300000 -rss_limit_mb=2048 -timeout=120 -max_total_time="$seconds" \
  -jobs="$jobs" -workers="$jobs" corpus seeds
