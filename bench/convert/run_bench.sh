#!/usr/bin/env bash
# Times mailvert-cli convert (PST, EML, MSG) on a large generated mailbox beside the peers, in one
# run: readpst -e and readpst -m (whole conversions), a bare libpff scan, our engine's full scan
# (every property and attachment byte: the reading floor) and cp of the same bytes. Prints wall
# seconds, CPU seconds and peak memory of each, then each goal as a ratio, and the load before and
# after (a figure taken on a busy machine is no result). readpst runs as one process (-j 0): its
# parallel jobs cost it several times the time on this machine's two cores, and now and then lose a
# file.
#
#   bench/convert/run_bench.sh [BUILD_DIR] [MESSAGES] [--size GB]   (defaults: build, 20000)
#
# --size makes a mailbox of about GB gigabytes instead (the scale runs; the peers then take long).
# Needs mailvert-cli, bench_convert_generate, bench_libpff_scan and bench_engine_scan built in
# BUILD_DIR. Work files go to a new directory under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
messages=${2:-20000}
size_args=()
if [ "${3:-}" = "--size" ]; then size_args=(--size "$4"); fi
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/convert/bench_convert_generate" "$work/big.pst" --messages "$messages" "${size_args[@]}" >/dev/null
size_mb=$(( $(stat -c %s "$work/big.pst") / 1048576 ))
echo "mailbox: $size_mb MB; load before: $(uptime)"

declare -A wall cpu rss
order=()
run() {  # name command...
  local name=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "$name failed:"; tail -5 "$work/err"; }
  read -r e u s m < <(tail -1 "$work/time")
  order+=("$name"); wall[$name]=$e; cpu[$name]=$(echo "$u + $s" | bc); rss[$name]=$((m / 1024))
}

run "engine scan" "$build/bench/engine/bench_engine_scan" "$work/big.pst"
run "libpff scan" "$build/bench/convert/bench_libpff_scan" "$work/big.pst"
run "cp" sh -c 'cp "$1" "$2" && sync' cp "$work/big.pst" "$work/out/copy.pst"
run "mailvert --to pst" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to pst --out "$work/out"
run "mailvert --to eml" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to eml --out "$work/out"
run "mailvert --to msg" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to msg --out "$work/out"
run "readpst -e" readpst -q -j 0 -e -o "$work/out" "$work/big.pst"
run "readpst -m" readpst -q -j 0 -m -o "$work/out" "$work/big.pst"

printf "%-20s %9s %9s %9s\n" "" "wall s" "cpu s" "peak MB"
for name in "${order[@]}"; do
  printf "%-20s %9.2f %9.2f %9d\n" "$name" "${wall[$name]}" "${cpu[$name]}" "${rss[$name]}"
done
ratio() { echo "$1 / $2" | bc -l; }
printf "goal EML <= 0.5 x readpst -e wall:           %.2f\n" "$(ratio "${wall[mailvert --to eml]}" "${wall[readpst -e]}")"
printf "goal MSG <= 0.5 x readpst -m wall:           %.2f\n" "$(ratio "${wall[mailvert --to msg]}" "${wall[readpst -m]}")"
printf "goal PST <= 1.5 x (cp + engine scan) wall:   %.2f\n" \
  "$(ratio "${wall[mailvert --to pst]}" "$(echo "${wall[cp]} + ${wall[engine scan]}" | bc)")"
for f in pst eml msg; do
  printf "goal CPU %s <= 1.5 x engine scan CPU:        %.2f\n" "$f" \
    "$(ratio "${cpu[mailvert --to $f]}" "${cpu[engine scan]}")"
done
echo "load after: $(uptime)"
