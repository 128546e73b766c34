#!/usr/bin/env bash
# Hostile sizes: one mail with 20,000 recipients, an attachment and a folder whose names are
# 1,048,576 characters long. Times mailvert-cli convert to PST, EML and MSG on each (the goal: under
# 1 s each) beside readpst -e on the same file, and prints the load of the machine.
#
# Then the cost of flushing every output to the disk (fsync before the rename, and of the directory
# after): the 20,000-mail mailbox of bench/convert converted as it is and with fsync, fdatasync
# and syncfs made no-ops (a preloaded stub, built here with cc).
#
#   bench/robust/run_bench.sh [BUILD_DIR] [MESSAGES]     (defaults: build, 20000)
#
# Needs the targets mailvert-cli, mailvert-fixture and bench_convert_generate built in BUILD_DIR.
# Work files go to a new directory under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
messages=${2:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-robust.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def save(name, folder, message):
    with open(f"{work}/{name}.json", "w") as f:
        json.dump({"store": {"name": name}, "folders": [dict(folder, messages=[message])]}, f)
save("recipients", {"name": "Inbox"}, {"subject": "20,000 recipients", "body": "b", "recipients": [
    {"type": "to", "name": f"Person {i}", "address": f"p{i}@example.com"} for i in range(20000)]})
save("attachment-name", {"name": "Inbox"}, {"subject": "long attachment name", "body": "b",
    "attachments": [{"name": "a" * 1048576 + ".txt", "text": "x"}]})
save("folder-name", {"name": "F" * 1048576}, {"subject": "in a long folder", "body": "b"})
PY

echo "load: $(uptime)"
printf "%-18s %-14s %8s %9s\n" "mailbox" "converter" "wall s" "peak MB"
for name in recipients attachment-name folder-name; do
  "$build/tools/mailvert-fixture" "$work/$name.json" "$work/$name.pst" >/dev/null
  for how in pst eml msg readpst; do
    rm -rf "$work/out"; mkdir -p "$work/out"
    if [[ $how == readpst ]]; then
      cmd=(readpst -q -e -o "$work/out" "$work/$name.pst")
    else
      cmd=("$build/src/cli/mailvert-cli" convert "$work/$name.pst" --to "$how" --out "$work/out")
    fi
    /usr/bin/time -f "%e %M" -o "$work/time" "${cmd[@]}" >/dev/null 2>"$work/err" || {
      echo "$name $how failed:"; tail -3 "$work/err"; }
    read -r wall peak < <(tail -1 "$work/time")
    printf "%-18s %-14s %8s %9s\n" "$name" "$([[ $how == readpst ]] && echo "readpst -e" || echo "mailvert $how")" \
      "$wall" "$((peak / 1024))"
  done
done
echo "load: $(uptime)"

# The flush cost.
printf 'int fsync(int fd) { (void)fd; return 0; }\nint fdatasync(int fd) { (void)fd; return 0; }\nint syncfs(int fd) { (void)fd; return 0; }\n' >"$work/nofsync.c"
cc -shared -fPIC -O2 -o "$work/nofsync.so" "$work/nofsync.c"
"$build/bench/convert/bench_convert_generate" "$work/big.pst" --messages "$messages" >/dev/null
echo
echo "flush cost, $messages mails; load: $(uptime)"
printf "%-6s %14s %14s %8s\n" "format" "flushed s" "not flushed s" "cost"
for how in pst eml msg; do
  declare -A took=()
  for mode in flushed plain; do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    preload=()
    [[ $mode == plain ]] && preload=(env LD_PRELOAD="$work/nofsync.so")
    /usr/bin/time -f "%e" -o "$work/time" "${preload[@]}" "$build/src/cli/mailvert-cli" convert "$work/big.pst" \
      --to "$how" --out "$work/out" >/dev/null 2>"$work/err" || { echo "$how $mode failed:"; tail -3 "$work/err"; }
    took[$mode]=$(tail -1 "$work/time")
  done
  printf "%-6s %14s %14s %7s%%\n" "$how" "${took[flushed]}" "${took[plain]}" \
    "$(echo "scale=1; (${took[flushed]} - ${took[plain]}) * 100 / ${took[plain]}" | bc)"
done
echo "load: $(uptime)"
