#!/usr/bin/env bash
# The memory curve of mailvert-cli convert: peak memory and time of each format on generated
# mailboxes of several sizes (by hand, not in CI: the 10 GB run takes about 10 minutes per format
# and needs about 25 GB of free disk beside the work directory).
#
#   bench/convert/run_scale.sh [BUILD_DIR] [SIZES] [FORMATS]     (defaults: build, "1 5 10", "pst eml msg")
#
# SIZES are gigabytes for bench_convert_generate --size. A mailbox of a size that was made before
# is taken again from ${MAILVERT_SCALE_DIR:-${TMPDIR:-/tmp}/mailvert-scale}/big<SIZE>g.pst (so the
# curve can be rerun); outputs go to a new directory under ${TMPDIR:-/tmp}, emptied after each run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
sizes=${2:-"1 5 10"}
formats=${3:-"pst eml msg"}
dir=${MAILVERT_SCALE_DIR:-${TMPDIR:-/tmp}/mailvert-scale}
mkdir -p "$dir"
out=$(mktemp -d "${TMPDIR:-/tmp}/mailvert-scale-out.XXXXXX")
trap 'rm -rf "$out"' EXIT

echo "load before: $(uptime)"
printf "%-6s %-4s %9s %9s %9s %9s\n" "size" "to" "mails" "wall s" "cpu s" "peak MB"
for size in $sizes; do
  box="$dir/big${size}g.pst"
  [ -f "$box" ] || "$build/bench/convert/bench_convert_generate" "$box" --size "$size" >/dev/null
  for f in $formats; do
    rm -rf "$out"/*
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$out/.time" \
      "$build/src/cli/mailvert-cli" convert "$box" --to "$f" --out "$out/files" >"$out/.log" 2>&1 || {
      echo "$size GB to $f failed:"; tail -5 "$out/.log"; continue; }
    read -r e u s m < <(tail -1 "$out/.time")
    mails=$(grep -oE '^[0-9]+ ' "$out/.log" | tail -1)
    printf "%-6s %-4s %9s %9.1f %9.1f %9d\n" "${size}GB" "$f" "${mails:-?}" "$e" "$(echo "$u + $s" | bc)" $((m / 1024))
  done
done
echo "load after: $(uptime)"
