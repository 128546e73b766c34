#!/usr/bin/env bash
# The manual pages render without a groff warning and name every option the programs take.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with status $?" >&2' ERR
cli=$1 source=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for page in "$source"/docs/man/*.1; do
  warnings=$(groff -man -Tutf8 -ww -rLL=78n "$page" 2>&1 >/dev/null || true)
  [[ -z $warnings ]] || fail "$(basename "$page") renders with warnings: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "$(basename "$page") has no $section section"
  done
done

# What the man page shows, as plain text, with roff's escaped hyphens read as hyphens.
rendered() { groff -man -Tutf8 -rLL=200n "$1" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g; s/‐/-/g'; }

# mailvert-cli: every option of its usage texts.
cli_page=$(rendered "$source/docs/man/mailvert-cli.1")
usage=$("$cli" --help 2>&1; "$cli" convert --help 2>&1)
options=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
[[ -n $options ]] || fail "mailvert-cli --help names no option"
for option in $options; do
  grep -q -- "$option" <<<"$cli_page" || fail "mailvert-cli(1) does not describe $option"
done
for status in 0 1 2; do
  grep -q "Exit status:.*$status" <<<"$usage" || continue
  grep -A40 '^EXIT STATUS' <<<"$cli_page" | grep -q "^ *$status " || fail "mailvert-cli(1) does not explain exit status $status"
done

# mailvert: every option its main() compares an argument with.
app_page=$(rendered "$source/docs/man/mailvert.1")
app_options=$(grep -o '"--[a-z][a-z-]*"' "$source/src/app/main.cpp" | tr -d '"' | sort -u)
[[ -n $app_options ]] || fail "no options found in src/app/main.cpp"
for option in $app_options; do
  grep -q -- "$option" <<<"$app_page" || fail "mailvert(1) does not describe $option"
done

# The version the pages name is the program's.
version=$("$cli" --version)
for page in "$source"/docs/man/*.1; do
  grep -q "^\.TH .*\"Mailvert $version\"" "$page" || fail "$(basename "$page") does not name version $version"
done

((failures == 0)) || exit 1
echo "man pages: rendered cleanly, options covered: $(echo $options $app_options)"
