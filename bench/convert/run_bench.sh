#!/usr/bin/env bash
# Times mailvert-cli convert (PST, EML, MSG) on a large generated mailbox beside readpst -e,
# readpst -m and a bare libpff scan (the floor), and prints seconds, CPU seconds, the ratio to the
# floor and the peak memory of each.
#
#   bench/convert/run_bench.sh [BUILD_DIR] [MESSAGES]      (defaults: build, 20000)
#
# Needs the targets mailvert-cli, bench_convert_generate and bench_libpff_scan built in BUILD_DIR.
# Work files go to a new directory under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
messages=${2:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/convert/bench_convert_generate" "$work/big.pst" --messages "$messages" >/dev/null
size_mb=$(( $(stat -c %s "$work/big.pst") / 1048576 ))
echo "mailbox: $messages messages, $size_mb MB"

declare -a names wall cpu rss
run() {  # name command...
  local name=$1; shift
  rm -rf "$work/out"; mkdir -p "$work/out"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    echo "$name failed:"; tail -5 "$work/err"; }
  read -r e u s m < <(tail -1 "$work/time")
  names+=("$name"); wall+=("$e"); cpu+=("$(echo "$u + $s" | bc)"); rss+=("$((m / 1024))")
}

run "libpff scan (floor)" "$build/bench/convert/bench_libpff_scan" "$work/big.pst"
run "mailvert-cli --to pst" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to pst --out "$work/out"
run "mailvert-cli --to eml" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to eml --out "$work/out"
run "mailvert-cli --to msg" "$build/src/cli/mailvert-cli" convert "$work/big.pst" --to msg --out "$work/out"
run "readpst -e" readpst -q -e -o "$work/out" "$work/big.pst"
run "readpst -m" readpst -q -m -o "$work/out" "$work/big.pst"

printf "%-24s %9s %9s %8s %9s %9s\n" "" "wall s" "cpu s" "x floor" "cpu x fl" "peak MB"
for i in "${!names[@]}"; do
  printf "%-24s %9.1f %9.1f %8.1f %9.1f %9d\n" "${names[$i]}" "${wall[$i]}" "${cpu[$i]}" \
    "$(echo "${wall[$i]} / ${wall[0]}" | bc -l)" "$(echo "${cpu[$i]} / ${cpu[0]}" | bc -l)" "${rss[$i]}"
done
