#!/usr/bin/env bash
# Our engine's full scan of a generated mailbox (every property, body, recipient and attachment
# byte) timed beside the same scan through libpff and beside readpst -e's whole conversion, in one
# run; then the engine's scan of a mailbox ten times smaller and, with --tenfold, of one ten times
# larger, to show that memory does not grow with the file. Prints wall seconds, CPU seconds and
# peak memory, and the load (uptime).
#
#   bench/engine/run_bench.sh [--tenfold] [BUILD_DIR] [MESSAGES]      (defaults: build, 20000)
#
# --tenfold writes a mailbox of 10 x MESSAGES e-mails (about 3.5 GB for 200,000) in the work folder
# (TMPDIR, else /tmp): it needs that much free space and some minutes.
# Needs bench_engine_scan, bench_libpff_scan and bench_convert_generate built in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
tenfold=0
args=()
for a in "$@"; do
  if [ "$a" = "--tenfold" ]; then tenfold=1; else args+=("$a"); fi
done
build=$(realpath "${args[0]:-build}")
messages=${args[1]:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-engine.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/convert/bench_convert_generate" "$work/big.pst" --messages "$messages" >/dev/null
"$build/bench/convert/bench_convert_generate" "$work/small.pst" --messages $((messages / 10)) >/dev/null
echo "mailbox: $messages messages, $(( $(stat -c %s "$work/big.pst") / 1048576 )) MB; load: $(uptime)"

declare -a names wall cpu rss
run() {  # name command...
  local name=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/err" || {
    echo "$name failed:"; tail -5 "$work/err"; }
  read -r e u s m < <(tail -1 "$work/time")
  names+=("$name"); wall+=("$e"); cpu+=("$(echo "$u + $s" | bc)"); rss+=("$((m / 1024))")
  if [ -s "$work/stdout" ]; then echo "  $name: $(head -1 "$work/stdout")"; fi
}

run "engine scan" "$build/bench/engine/bench_engine_scan" "$work/big.pst"
run "libpff scan" "$build/bench/convert/bench_libpff_scan" "$work/big.pst"
run "readpst -e" readpst -q -e -o "$work/out" "$work/big.pst"
run "engine scan, 1/10 size" "$build/bench/engine/bench_engine_scan" "$work/small.pst"
if [ "$tenfold" = 1 ]; then
  rm -f "$work/small.pst"
  "$build/bench/convert/bench_convert_generate" "$work/huge.pst" --messages $((messages * 10)) >/dev/null
  echo "tenfold mailbox: $((messages * 10)) messages, $(( $(stat -c %s "$work/huge.pst") / 1048576 )) MB; load: $(uptime)"
  run "engine scan, 10x size" "$build/bench/engine/bench_engine_scan" "$work/huge.pst"
fi

printf "%-24s %9s %9s %9s\n" "" "wall s" "cpu s" "peak MB"
for i in "${!names[@]}"; do
  printf "%-24s %9.2f %9.2f %9d\n" "${names[$i]}" "${wall[$i]}" "${cpu[$i]}" "${rss[$i]}"
done
printf "engine / libpff scan: wall %.2f, cpu %.2f; engine / readpst -e: wall %.2f, cpu %.2f\n" \
  "$(echo "${wall[0]} / ${wall[1]}" | bc -l)" "$(echo "${cpu[0]} / ${cpu[1]}" | bc -l)" \
  "$(echo "${wall[0]} / ${wall[2]}" | bc -l)" "$(echo "${cpu[0]} / ${cpu[2]}" | bc -l)"
echo "load after: $(uptime)"
