#!/usr/bin/env bash
# The bash completion of mailvert-cli: each case is the words typed so far (the last one being
# completed, split at ':' the way bash splits them) and the completions expected, in order.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with status $?" >&2' ERR
cli=$1 source=$2
script=$source/packaging/mailvert-cli.bash-completion
work=$(mktemp -d /tmp/mailvert-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/box/Sub dir" "$work/box/old.ost.d"
touch "$work/box/a.ost" "$work/box/B.PST" "$work/box/notes.txt" "$work/box/my box.pst" "$work/box/ost" \
      "$work/box/Sub dir/c.pst"
cd "$work/box"

# shellcheck source=/dev/null
source "$script"
complete -p mailvert-cli >/dev/null || fail "the script does not register a completion for mailvert-cli"

complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _mailvert_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|'
}

check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@")
  [[ $got == "$expected" ]] || fail "mailvert-cli ${*:2}<TAB>: expected '$expected', got '$got'"
}

check "--help|--version|convert|info"                    mailvert-cli ""
check "convert"                                           mailvert-cli co
check "--json"                                            mailvert-cli info --
check "B.PST|Sub dir|a.ost|my box.pst|old.ost.d"          mailvert-cli info ""
check "Sub dir/c.pst"                                     mailvert-cli info "Sub dir/"
check "B.PST|Sub dir|a.ost|my box.pst|old.ost.d"          mailvert-cli convert ""
check "--date-from|--date-to"                             mailvert-cli convert a.ost --da
check "eml|msg|pst"                                       mailvert-cli convert a.ost --to ""
check "msg"                                               mailvert-cli convert a.ost --to m
check "Sub dir|old.ost.d"                                 mailvert-cli convert a.ost --out ""
check ""                                                  mailvert-cli convert a.ost --folder ""
check ""                                                  mailvert-cli convert a.ost --date-from ""
check "From:Exclude:|From:Include:|Subject:Exclude:|Subject:Include:|To:Exclude:|To:Include:" \
                                                          mailvert-cli convert a.ost --rule ""
check "Subject:Exclude:|Subject:Include:"                 mailvert-cli convert a.ost --rule S
# After "From:" bash replaces only what follows the last ':'.
check "Exclude:|Include:"                                 mailvert-cli convert a.ost --rule From :
check "Include:"                                          mailvert-cli convert a.ost --rule From : In
check ""                                                  mailvert-cli convert a.ost --rule From : Include : x
check "B.PST|Sub dir|a.ost|my box.pst|old.ost.d"          mailvert-cli convert --to pst --rule To : Include : y ""

# Every option the program's usage names is offered.
top=$(complete_words mailvert-cli -)
info=$(complete_words mailvert-cli info -)
convert=$(complete_words mailvert-cli convert x -)
for option in $({ "$cli" --help; "$cli" convert --help; } 2>&1 | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  [[ "|$top|$info|$convert|" == *"|$option|"* ]] || fail "no completion offers $option"
done

((failures == 0)) || exit 1
echo "bash completion: every case as expected"
