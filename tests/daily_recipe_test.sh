#!/usr/bin/env bash
# The README's once-a-day recipe ("Every day"), taken from the README itself
# and run as the start-up file of interactive shells on a pseudo-terminal:
# the first shell of a day shows the next entry, a second one that day shows
# nothing, the next day shows the entry after it; a shell that is not
# interactive, or whose output is not a terminal, shows none; and the shell
# stays in its own directory. The copy in journal's manual page must be the
# same recipe.
#
#   tests/daily_recipe_test.sh JOURNAL SOURCE_DIR
#
# JOURNAL is the built program, SOURCE_DIR the tree holding README.md and
# doc/journal.1.
# Exits 0 when every check holds, 1 when one fails, 77 (skipped) when script
# (util-linux) or dash is missing.
set -euo pipefail

journal=$(realpath "$1")
readme=$2/README.md
manual=$2/doc/journal.1

for tool in script dash; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The first fenced sh block after the heading "### Every day".
awk '/^### Every day/ { section = 1; next }
     section && /^```sh/ { block = 1; next }
     block && /^```/ { exit }
     block { print }' "$readme" > "$home/.bashrc"
if ! grep -q journal "$home/.bashrc"; then
  echo "FAIL: no recipe under \"### Every day\" in $readme"
  exit 1
fi

# The manual page's copy, from its first line to "esac", its escapes undone.
awk '/^# Today\\\(aqs journal entry/ { block = 1 }
     block { print }
     block && /^esac/ { exit }' "$manual" |
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" > "$home/manual-recipe"
if ! cmp -s "$home/.bashrc" "$home/manual-recipe"; then
  echo "FAIL: the recipe in $manual differs from the README's:"
  diff "$home/.bashrc" "$home/manual-recipe" || true
  exit 1
fi

# A journal begun as the README says, installed into ~/.local; PATH lacks
# ~/.local/bin, as in a login shell whose ~/.profile has not added it yet.
mkdir -p "$home/journal" "$home/.local/bin" "$home/fake"
ln -s "$journal" "$home/.local/bin/journal"
printf '1\r\n' > "$home/journal/VORNEK.DAT"
printf '14\r\n' > "$home/journal/VORNEK2.DAT"

# The calendar day comes from FAKE_DAY: `date +%F` prints it.
cat > "$home/fake/date" << 'EOF'
#!/bin/sh
if [ "$1" = +%F ] && [ -n "${FAKE_DAY:-}" ]; then
  echo "$FAKE_DAY"
  exit 0
fi
exec /bin/date "$@"
EOF
chmod +x "$home/fake/date"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run_shell DAY COMMAND: COMMAND (a shell's command line) on a pseudo-terminal
# in $home, with a clean environment; its output goes to $home/out.
run_shell() {
  local day=$1 command=$2
  (cd "$home" && env -i HOME="$home" PATH="$home/fake:/usr/bin:/bin" TERM=xterm-256color \
     FAKE_DAY="$day" ENV="$home/.bashrc" \
     timeout 20 script -qec "$command" /dev/null < /dev/null > "$home/out" 2>&1) || true
}

# The directory the shell reports after its start-up file ran.
readonly report_dir='printf "dir=%s\n" "$PWD"'

# check NAME SHOWN COUNTER: the last run showed an entry (yes/no), left the
# counter file holding COUNTER and its shell in $home.
check() {
  local name=$1 shown=$2 counter=$3
  if grep -aq 'PERSONAL JOURNAL OF' "$home/out"; then
    [ "$shown" = yes ] || fail "$name: an entry was shown"
  else
    [ "$shown" = no ] || fail "$name: no entry was shown"
  fi
  local stored
  stored=$(od -An -c "$home/journal/VORNEK.DAT" | tr -s ' ')
  local want
  want=$(printf '%s\r\n' "$counter" | od -An -c | tr -s ' ')
  [ "$stored" = "$want" ] || fail "$name: counter file holds '$stored', not '$want'"
  local dir
  dir=$(grep -ao 'dir=[^[:cntrl:]]*' "$home/out" || true)
  [ "$dir" = "dir=$home" ] || fail "$name: the shell reported '$dir', not its own directory $home"
}

run_shell 2026-12-22 "bash -i -c '$report_dir'"
check "first bash of the day shows entry 1" yes 2

run_shell 2026-12-22 "bash -i -c '$report_dir'"
check "second bash the same day shows nothing" no 2

run_shell 2026-12-23 "bash -i -c '$report_dir'"
check "first bash of the next day shows entry 2" yes 3

run_shell 2026-12-24 "BASH_ENV=\$ENV bash -c '$report_dir'"
check "a bash that is not interactive shows nothing" no 3

(cd "$home" && env -i HOME="$home" PATH="$home/fake:/usr/bin:/bin" FAKE_DAY=2026-12-24 \
   bash -i -c "$report_dir" < /dev/null > "$home/out" 2> /dev/null) || true
check "an interactive bash whose output is a file shows nothing" no 3

run_shell 2026-12-24 "dash -i -c '$report_dir'"
check "an interactive dash reading the recipe through ENV shows entry 3" yes 4

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the recipe:"
  cat "$home/.bashrc"
  exit 1
fi
echo "the once-a-day recipe holds in every run"
