#!/usr/bin/env bash
# Measures what one run of journal and colorset costs next to the least
# programs that do the same job (bench/journal_limit.c, bench/colorset_limit.c),
# next to cat, true and fortune, and what they send to a terminal; and what
# the library costs programs of someone else's in its large cases (bench/bulk/):
# a hundred thousand lines against cat of the same bytes, a pasted answer
# against one-byte reads, leading blanks in a settings file.
#
#   bench/run.sh [--check] [--only SETS] [--runs N] [--rounds R] [--cpu N]
#                [--build DIR] [--disk DIR] [--lines N] [--paste-mib N]
#
#   --check       exit 1 when a target fails (otherwise the figures are only shown)
#   --only SETS   the sets of groups to time, comma-separated, of: journal (on a
#                 pipe, pinned and not), terminal (journal and colorset on a
#                 pty), blanks, bulk, paste; all of them by default
#   --runs N      timed runs per fast command over all rounds (600 by default); the
#                 terminal 20 ms away and the reading test get a third, journal and
#                 its limit on the silent terminal a thirtieth (one a round at least)
#   --rounds R    interleaved rounds (20 by default): every round times every
#                 command, the order reversed in every other round; the long
#                 groups take part in the first few only (bulk 6, paste 3)
#   --cpu N       the CPU of the pinned groups (the last one allowed by default)
#   --build DIR   the build of the programs to measure (build-bench in the
#                 repository by default, brought up to date with the Makefile's
#                 build type); the large cases always use a Release build of
#                 the library in build-bench/bench/library
#   --disk DIR    where the scratch directory on a real disk goes (/var/tmp by
#                 default; a tmpfs is refused, fsync costs nothing there)
#   --lines N     the lines of the bulk output (100000 by default)
#   --paste-mib N the size of the pasted answer (10 MiB by default)
#
# A ratio is taken round by round (the medians of the round's runs) and shown
# as the median of the rounds' ratios with their min and max. Terminal runs go
# through bench/pty_run, which plays the terminal and clocks the program from
# its exec to its end (colorset: to its finished first screen); those times
# leave out the pty's set-up, which would otherwise be most of a run. Runs on
# a pipe of the bulk output go through bench/pipe_run, which clocks the
# program the same way. bench/figures.py prints the figures, the targets and
# a summary ready for the README's Performance paragraph.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
runs=600
rounds=20
build=$top/build-bench
own_build=1
disk_base=/var/tmp
only=journal,terminal,blanks,bulk,paste
cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
bulk_lines=100000
paste_mib=10
usage="usage: bench/run.sh [--check] [--only SETS] [--runs N] [--rounds R] [--cpu N] [--build DIR] [--disk DIR] [--lines N] [--paste-mib N]"
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --only) only=$2; shift ;;
    --runs) runs=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --build) build=$(cd "$2" && pwd); own_build=0; shift ;;
    --disk) disk_base=$2; shift ;;
    --lines) bulk_lines=$2; shift ;;
    --paste-mib) paste_mib=$2; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
declare -A want
for set in ${only//,/ }; do
  case $set in
    journal|terminal|blanks|bulk|paste) want[$set]=1 ;;
    *) echo "bench/run.sh: no set $set (journal, terminal, blanks, bulk, paste)" >&2; exit 2 ;;
  esac
done
wants() { [ -n "${want[$1]:-}" ]; }
started=$(date +%s)

# ---- tools --------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v strace >/dev/null || need+=(strace)
[ -x /usr/bin/time ] || need+=(time)
[ -x /usr/games/fortune ] || command -v fortune >/dev/null || need+=(fortune-mod)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs: apt-get install -y ${need[*]}" >&2
    exit 2
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; }
fi
command -v python3 >/dev/null || { echo "bench/run.sh needs python3 for the figures" >&2; exit 2; }
fortune=$(command -v fortune || echo /usr/games/fortune)

if [ "$own_build" = 1 ]; then
  # The Makefile's build type: Release (-O3) trips GCC 12's -Wrestrict on
  # numtext.cpp, and warnings are errors. An up-to-date build costs a second.
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 --target journal colorset >/dev/null
fi
# What is measured is what is shipped: the programs as `cmake --install
# --strip` puts them down (the Debian package strips them too).
installed=$build/bench-install
rm -rf "$installed"
cmake --install "$build" --prefix "$installed" --strip >/dev/null
journal=$installed/bin/journal
colorset=$installed/bin/colorset
[ -x "$journal" ] && [ -x "$colorset" ] || { echo "bench/run.sh: cmake --install put no programs into $installed" >&2; exit 2; }

# The helpers are linked statically so that their own start-up stays small.
tools=$top/build-bench/bench
pty_run=$tools/pty_run
pipe_run=$tools/pipe_run
mkdir -p "$tools"
for helper in pty_run pipe_run; do
  if [ ! -x "$tools/$helper" ] || [ "$top/bench/$helper.cpp" -nt "$tools/$helper" ] ||
     [ "$top/bench/exec_clock.hpp" -nt "$tools/$helper" ]; then
    c++ -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$tools/$helper" "$top/bench/$helper.cpp"
  fi
done

# The large cases are about the library as others get it: a Release build,
# installed into a prefix, and programs built against that prefix alone with
# find_package(termio), as bench/bulk/CMakeLists.txt does.
lines= answer= field= paste_limit= library=
if wants bulk || wants paste || wants blanks; then
  library=$tools/library
  [ -f "$library/CMakeCache.txt" ] ||
    cmake -S "$top" -B "$library" -DCMAKE_BUILD_TYPE=Release -DTERMIO_TESTS=OFF >/dev/null
  cmake --build "$library" -j 4 >/dev/null
  rm -rf "$tools/library-install"
  cmake --install "$library" --prefix "$tools/library-install" >/dev/null
  [ -f "$tools/bulk/CMakeCache.txt" ] ||
    cmake -S "$top/bench/bulk" -B "$tools/bulk" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_PREFIX_PATH="$tools/library-install" >/dev/null
  # The library's archive is newer after every install: the programs relink.
  cmake --build "$tools/bulk" -j 2 >/dev/null
  lines=$tools/bulk/lines
  answer=$tools/bulk/answer
  field=$tools/bulk/field
  paste_limit=$tools/paste_limit
  cc -O2 -Wall -Wextra -Werror -static -o "$paste_limit" "$top/bench/paste_limit.c"
fi

# ---- scratch directories ------------------------------------------------
# The targets hold with the counter on a real disk, where replacing it costs
# two fsyncs; the tmpfs directory shows the process's own cost without them
# and holds the reading test, which is about the reads, not the disk.
disk=$(mktemp -d "$disk_base/bench.XXXXXX")
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/bench.XXXXXX)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work" "$disk"' EXIT
disk_fs=$( (findmnt -n -o FSTYPE -T "$disk" 2>/dev/null || stat -f -c %T "$disk") | tail -n 1)
case $disk_fs in
  tmpfs|ramfs) echo "bench/run.sh: $disk is on $disk_fs; give --disk a directory on a real disk" >&2; exit 2 ;;
esac
disk_dev=$(df --output=source "$disk" | tail -1)
work_fs=$( (findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work") | tail -n 1)
for dir in "$work" "$disk"; do
  printf '1\r\n' > "$dir/counter.start"
  cp "$dir/counter.start" "$dir/VORNEK.DAT"
  printf '14\r\n' > "$dir/VORNEK2.DAT"
done
# Leading blanks before the number: 1, 10 and 100 MiB of them.
blank_mib="1 10 100"
printf 'cp %s/counter.start %s/VORNEK.DAT\n' "$disk" "$disk" > "$work/reset_disk.sh"
printf 'cp %s/counter.start %s/VORNEK.DAT\n' "$work" "$work" > "$work/reset_work.sh"
if wants blanks; then
  for mib in $blank_mib; do
    python3 -c 'import sys; sys.stdout.write(" " * (int(sys.argv[1]) << 20) + "1\r\n")' "$mib" > "$work/counter.blank_$mib"
    printf 'cp %s/counter.blank_%s %s/VORNEK.DAT\n' "$work" "$mib" "$work" > "$work/reset_blank_$mib.sh"
  done
fi
reset() { cp "$disk/counter.start" "$disk/VORNEK.DAT"; }
cd "$disk"
unset COLORTERM

# ---- journal's and colorset's bytes, and the limit programs --------------
reset; "$journal" < /dev/null | cat > "$work/text.txt"
if grep -q $'\x1b' "$work/text.txt"; then
  echo "FAIL: journal sent an escape byte to a pipe" >&2
  exit 1
fi
reset; "$pty_run" -e COLORTERM=truecolor -o "$work/journal24.bin" -- "$journal" > "$work/journal24.txt"
reset; "$pty_run" -o "$work/journal16.bin" -- "$journal" > "$work/journal16.txt"
reset; "$pty_run" -a '' -e COLORTERM=truecolor -o "$work/journal_silent.bin" -- "$journal" > /dev/null
"$pty_run" -e COLORTERM=truecolor -p '? ' -x -o "$work/colorset24.bin" -- "$colorset" > "$work/colorset24.txt"
"$pty_run" -p '? ' -x -o "$work/colorset16.bin" -- "$colorset" > "$work/colorset16.txt"
reset

gen=$tools/gen
mkdir -p "$gen"
WORK=$work GEN=$gen python3 - <<'EOF'
import os
work, gen = os.environ["WORK"], os.environ["GEN"]
query = b"\x1b[6n"

def literal(name, data):
    # Octal escapes are always three digits, so no following byte can extend one.
    tokens = [chr(b) if 32 <= b < 127 and chr(b) not in '"\\?' else "\\%03o" % b for b in data]
    rows, row = [], ""
    for t in tokens:
        if len(row) + len(t) > 96:
            rows.append(row)
            row = ""
        row += t
    rows.append(row)
    return f"static const char {name}[] =\n" + "\n".join(f'    "{r}"' for r in rows) + ";\n"

def read(name):
    return open(os.path.join(work, name), "rb").read()

def after_query(data):
    # What follows the cursor query: the limit asks the query itself.
    at = data.find(query)
    return data if at < 0 else data[:at] + data[at + len(query):]

def through_prompt(name):
    for line in open(os.path.join(work, name)):
        k, v = line.split()
        if k == "through_prompt":
            return int(v)
    raise SystemExit(f"{name}: the prompt never came")

head = "/* Generated by bench/run.sh from a real run; not edited by hand. */\n"
with open(os.path.join(gen, "journal_bytes.h"), "w") as f:
    f.write(head + literal("kPlainText", read("text.txt"))
            + literal("kTerminalAnswered", after_query(read("journal24.bin")))
            + literal("kTerminalUnanswered", after_query(read("journal_silent.bin"))))
screen = read("colorset24.bin")[:through_prompt("colorset24.txt")]
if screen.startswith(query):
    screen = screen[len(query):]
with open(os.path.join(gen, "colorset_bytes.h"), "w") as f:
    f.write(head + literal("kScreen", screen))
EOF
journal_limit=$tools/journal_limit
journal_kept=$tools/journal_limit_kept
colorset_limit=$tools/colorset_limit
cc -O2 -Wall -Wextra -Werror -static -I "$gen" -o "$journal_limit" "$top/bench/journal_limit.c"
cc -O2 -Wall -Wextra -Werror -static -DKEEPS_WHAT_JOURNAL_KEEPS -I "$gen" -o "$journal_kept" "$top/bench/journal_limit.c"
cc -O2 -Wall -Wextra -Werror -static -I "$gen" -o "$colorset_limit" "$top/bench/colorset_limit.c"

# The limits must send journal's bytes: otherwise the comparison is void.
reset; "$journal_limit" < /dev/null | cmp -s - "$work/text.txt" || { echo "FAIL: journal_limit's text differs" >&2; exit 1; }
reset; "$pty_run" -e COLORTERM=truecolor -o "$work/limit24.bin" -- "$journal_limit" > /dev/null
cmp -s "$work/limit24.bin" "$work/journal24.bin" || echo "note: journal_limit's terminal bytes differ from journal's (query not first?)"
cmp -s "$disk/VORNEK.DAT" <(printf '2\r\n') || { echo "FAIL: journal_limit did not store counter 2" >&2; exit 1; }
[ "$(ls -A "$disk" | sort | tr '\n' ' ')" = "VORNEK.DAT VORNEK2.DAT counter.start " ] ||
  { echo "FAIL: journal_limit left a file behind" >&2; exit 1; }
reset; "$journal_kept" < /dev/null | cmp -s - "$work/text.txt" || { echo "FAIL: journal_limit_kept's text differs" >&2; exit 1; }
cmp -s "$disk/VORNEK.DAT" <(printf '2\r\n') || { echo "FAIL: journal_limit_kept did not store counter 2" >&2; exit 1; }
[ "$(ls -A "$disk" | sort | tr '\n' ' ')" = "VORNEK.DAT VORNEK2.DAT counter.start " ] ||
  { echo "FAIL: journal_limit_kept left a file behind" >&2; exit 1; }
reset

# ---- the large cases' text -----------------------------------------------
# The bulk output's exact text, written once by the program itself to a file
# (plain text: its lines and a line feed each), is what cat sends in its
# place; half of it gives the bytes of a scrolled line by difference.
if wants bulk; then
  "$lines" "$bulk_lines" > "$work/bulk.txt"
  "$lines" $((bulk_lines / 2)) > "$work/bulk_half.txt"
  [ "$(wc -l < "$work/bulk.txt")" -eq "$bulk_lines" ] && awk 'length($0) != 55 { bad = 1 } END { exit bad }' "$work/bulk.txt" ||
    { echo "FAIL: lines did not print $bulk_lines lines of 55 characters" >&2; exit 1; }
fi
# The pasted answer: digits, no Enter until the end, then three keys that are
# the shell's, not the program's.
if wants paste; then
  python3 -c 'import sys; n = int(sys.argv[1]) << 20; sys.stdout.buffer.write((b"1234567890" * (n // 10 + 1))[:n] + b"\rXYZ")' \
    "$paste_mib" > "$work/paste.txt"
fi

# ---- timing -------------------------------------------------------------
# How a program's file came into memory changes how fast it starts: one just
# written by the linker or by strip starts up to a tenth slower than the same
# bytes copied or read back from disk (measured here, on ext4). Every timed
# program is synced and dropped from the page cache, so that all four are read
# back the same way, as an installed program is after a reboot.
uncache() {  # uncache FILE...: written out and dropped from the page cache
  for program in "$@"; do
    sync "$program"
    dd if="$program" iflag=nocache count=0 status=none
  done
}
uncache "$journal" "$colorset" "$journal_limit" "$journal_kept" "$colorset_limit"
if wants bulk || wants paste; then uncache "$lines" "$answer" "$paste_limit"; fi
per_round=$(( (runs + rounds - 1) / rounds ))
slow_round=$(( per_round / 3 > 2 ? per_round / 3 : 2 ))  # 20 ms terminal
silent_round=$(( per_round / 30 > 1 ? per_round / 30 : 1 ))  # 500 ms each
T=$'\t'
tty24="$pty_run -e COLORTERM=truecolor"
screen="-p '? ' -x"
# Each group: a name, its directory, hyperfine's output, runs and warm-up per
# round, the rounds it takes part in, whether it is pinned to one CPU, then
# "name TAB prepare TAB command" for each command.
declare -A group_dir group_out group_runs group_warm group_rounds group_pin
group_entries_pipe_disk=(
  "journal${T}sh $work/reset_disk.sh${T}$journal"
  "journal_limit${T}sh $work/reset_disk.sh${T}$journal_limit"
  "journal_limit_kept${T}sh $work/reset_disk.sh${T}$journal_kept")
# The figures against cat, true and fortune have always been taken on tmpfs.
group_entries_pipe_tmpfs=(
  "journal${T}sh $work/reset_work.sh${T}$journal"
  "journal_limit${T}sh $work/reset_work.sh${T}$journal_limit"
  "journal_limit_kept${T}sh $work/reset_work.sh${T}$journal_kept"
  "cat${T}sh $work/reset_work.sh${T}cat $work/text.txt"
  "true${T}sh $work/reset_work.sh${T}true"
  "fortune${T}sh $work/reset_work.sh${T}$fortune")
group_entries_pipe_disk_pinned=("${group_entries_pipe_disk[@]}")
group_entries_pipe_tmpfs_pinned=("${group_entries_pipe_tmpfs[@]:0:3}")
# The plain counter and each size of blanks in the same call; 100 MiB, which
# takes a few tens of milliseconds a run, with fewer runs in a group of its own.
group_entries_blanks=(
  "journal${T}sh $work/reset_work.sh${T}$journal"
  "journal_limit${T}sh $work/reset_work.sh${T}$journal_limit")
group_entries_blanks_large=("${group_entries_blanks[@]}")
for mib in $blank_mib; do
  entries=("journal_$mib${T}sh $work/reset_blank_$mib.sh${T}$journal"
           "journal_limit_$mib${T}sh $work/reset_blank_$mib.sh${T}$journal_limit")
  if [ "$mib" -lt 100 ]; then group_entries_blanks+=("${entries[@]}"); else group_entries_blanks_large+=("${entries[@]}"); fi
done
tty_group() {  # the five terminal commands for a terminal that answers as $1 says
  # pty_run logs each program's own time (exec to end, or to the finished
  # screen) into @LOG@, which time_group names for the group, round and command.
  echo "helper${T}sh $work/reset_disk.sh${T}$pty_run -l @LOG@ -n"
  echo "journal${T}sh $work/reset_disk.sh${T}$tty24 -l @LOG@ $1 -- $journal"
  echo "journal_limit${T}sh $work/reset_disk.sh${T}$tty24 -l @LOG@ $1 -- $journal_limit"
  echo "journal_limit_kept${T}sh $work/reset_disk.sh${T}$tty24 -l @LOG@ $1 -- $journal_kept"
  echo "colorset${T}sh $work/reset_disk.sh${T}$tty24 -l @LOG@ $1 $screen -- $colorset"
  echo "colorset_limit${T}sh $work/reset_disk.sh${T}$tty24 -l @LOG@ $1 $screen -- $colorset_limit"
}
mapfile -t group_entries_tty < <(tty_group "")
group_entries_tty_pinned=("${group_entries_tty[@]}")
mapfile -t group_entries_tty20 < <(tty_group "-d 20")
# On the silent terminal journal and its limit wait a second a run; the
# screens, which wait for nothing, are a group of their own with as many runs
# as on the other terminals.
mapfile -t silent < <(tty_group "-a ''")
group_entries_tty_silent=("${silent[@]:0:3}")
group_entries_tty_silent_screen=("${silent[@]:4:2}")
# The bulk output and cat of its text on three pty sizes (columns x rows) and
# on a pipe. cat asks nothing, so it is given a terminal that answers nothing:
# pty_run then looks for no query in its output.
bulk_sizes="80x25 300x100 1000x300"
group_entries_bulk=()
for size in $bulk_sizes; do
  pty="$pty_run -c ${size%x*} -r ${size#*x} -t 120000 -l @LOG@"
  group_entries_bulk+=("lines_$size${T}true${T}$pty -- $lines $bulk_lines"
                       "cat_$size${T}true${T}$pty -a '' -- cat $work/bulk.txt")
done
group_entries_bulk+=("lines_pipe${T}true${T}$pipe_run -l @LOG@ -- $lines $bulk_lines"
                     "cat_pipe${T}true${T}$pipe_run -l @LOG@ -- cat $work/bulk.txt")
group_entries_bulk_pinned=("${group_entries_bulk[@]}")
# The pasted answer, typed after the question; every run leaves in @UNREAD@
# the keys it did not read.
paste="$pty_run -p '? ' -K $work/paste.txt -t 600000 -l @LOG@ -u @UNREAD@"
group_entries_paste=(
  "answer${T}true${T}$paste -- $answer"
  "paste_limit${T}true${T}$paste -- $paste_limit")

groups=()
if wants journal; then groups+=(pipe_disk pipe_tmpfs pipe_disk_pinned pipe_tmpfs_pinned); fi
if wants terminal; then groups+=(tty tty_pinned tty20 tty_silent tty_silent_screen); fi
if wants blanks; then groups+=(blanks blanks_large); fi
if wants bulk; then groups+=(bulk bulk_pinned); fi
if wants paste; then groups+=(paste); fi
logged_groups="tty tty_pinned tty20 tty_silent tty_silent_screen bulk bulk_pinned paste"
few() { echo $(( rounds < $1 ? rounds : $1 )); }
group_dir=([pipe_disk]=$disk [pipe_tmpfs]=$work [pipe_disk_pinned]=$disk [pipe_tmpfs_pinned]=$work
           [tty]=$disk [tty_pinned]=$disk [tty20]=$disk [tty_silent]=$disk [tty_silent_screen]=$disk
           [blanks]=$work [blanks_large]=$work [bulk]=$work [bulk_pinned]=$work [paste]=$work)
group_out=([pipe_disk]=pipe [pipe_tmpfs]=pipe [pipe_disk_pinned]=pipe [pipe_tmpfs_pinned]=pipe
           [tty]=null [tty_pinned]=null [tty20]=null [tty_silent]=null [tty_silent_screen]=null
           [blanks]=pipe [blanks_large]=pipe [bulk]=null [bulk_pinned]=null [paste]=null)
group_runs=([pipe_disk]=$per_round [pipe_tmpfs]=$per_round [pipe_disk_pinned]=$per_round
            [pipe_tmpfs_pinned]=$per_round [tty]=$per_round [tty_pinned]=$per_round [tty20]=$slow_round
            [tty_silent]=$silent_round [tty_silent_screen]=$per_round [blanks]=$slow_round [blanks_large]=3
            [bulk]=2 [bulk_pinned]=2 [paste]=1)
group_warm=([pipe_disk]=5 [pipe_tmpfs]=5 [pipe_disk_pinned]=5 [pipe_tmpfs_pinned]=5 [tty]=5 [tty_pinned]=5
            [tty20]=1 [tty_silent]=0 [tty_silent_screen]=5 [blanks]=2 [blanks_large]=1
            [bulk]=1 [bulk_pinned]=1 [paste]=0)
for group in "${groups[@]}"; do group_rounds[$group]=$rounds; group_pin[$group]=0; done
for group in pipe_disk_pinned pipe_tmpfs_pinned tty_pinned bulk_pinned; do group_pin[$group]=1; done
group_rounds[blanks_large]=$(few 10)
group_rounds[bulk]=$(few 6)
group_rounds[bulk_pinned]=$(few 6)
group_rounds[paste]=$(few 3)

time_group() {  # time_group GROUP ROUND: one hyperfine call, reversed in odd rounds
  local group=$1 round=$2 entry name prepare command
  local -n entries="group_entries_$group"
  local order=("${entries[@]}") args=() pin=()
  if (( round % 2 == 1 )); then
    order=()
    for (( i=${#entries[@]}-1; i>=0; i-- )); do order+=("${entries[i]}"); done
  fi
  for entry in "${order[@]}"; do
    IFS=$T read -r name prepare command <<< "$entry"
    command=${command//@LOG@/$work/l_${group}_${round}_$name.log}
    command=${command//@UNREAD@/$work/u_${group}_${round}_$name.bin}
    args+=(--prepare "$prepare" --command-name "$name" "$command")
  done
  # Pinned: hyperfine, the runners and the programs all on one CPU.
  if [ "${group_pin[$group]}" = 1 ]; then pin=(taskset -c "$cpu"); fi
  (cd "${group_dir[$group]}" &&
   "${pin[@]}" hyperfine -N --style none --warmup "${group_warm[$group]}" --runs "${group_runs[$group]}" \
     --output "${group_out[$group]}" --export-json "$work/t_${group}_$round.json" "${args[@]}" \
     > "$work/hyperfine.txt" 2>&1) || { cat "$work/hyperfine.txt" >&2; exit 1; }
}
echo "== timing: up to $rounds interleaved rounds, $per_round runs per command per round" \
     "($slow_round on the 20 ms terminal, $silent_round on the silent one); groups: ${groups[*]}"
echo "   disk $disk ($disk_fs on $disk_dev), tmpfs $work ($work_fs), pinned groups on CPU $cpu"
for round in $(seq 0 $((rounds - 1))); do
  for group in "${groups[@]}"; do
    if (( round < group_rounds[$group] )); then time_group "$group" "$round"; fi
  done
done
reset
# The limit must leave the keys after its Enter, or the check of the program is void.
if wants paste; then
  for (( round = 0; round < group_rounds[paste]; round++ )); do
    cmp -s "$work/u_paste_${round}_paste_limit.bin" <(printf XYZ) ||
      { echo "FAIL: paste_limit did not leave the keys after its Enter unread" >&2; exit 1; }
  done
fi

# ---- counts: writes, system calls, bytes ---------------------------------
trace_tty() {  # trace_tty FILE STRACE-OPTIONS... -- PTY_RUN-OPTIONS... -- PROGRAM
  local out=$1; shift
  local sopts=() popts=()
  while [ "$1" != -- ]; do sopts+=("$1"); shift; done; shift
  while [ "$1" != -- ]; do popts+=("$1"); shift; done; shift
  reset
  "$pty_run" -e COLORTERM=truecolor "${popts[@]}" -- strace -f -o "$out" "${sopts[@]}" "$@" > "$out.pty"
}
# -y names each descriptor's file: the programs write to the terminal through
# a descriptor of their own, not only through 1 and 2.
if wants journal || wants terminal; then
  trace_tty "$work/w_journal.tr" -y -e trace=write -s 0 -- -- "$journal"
  trace_tty "$work/w_limit.tr" -y -e trace=write -s 0 -- -- "$journal_limit"
  trace_tty "$work/w_colorset.tr" -y -e trace=write,read -s 0 -- -p '? ' -k '14\r' -- "$colorset"
  trace_tty "$work/c_journal_tty.tr" -c -- -- "$journal"
  trace_tty "$work/c_limit_tty.tr" -c -- -- "$journal_limit"
  reset; strace -f -o "$work/w_journal_pipe.tr" -e trace=write -s 0 "$journal" < /dev/null | cat > /dev/null
  reset; strace -f -o "$work/c_journal_pipe.tr" -c "$journal" < /dev/null | cat > /dev/null
  reset; strace -f -o "$work/c_limit_pipe.tr" -c "$journal_limit" < /dev/null | cat > /dev/null
fi
if wants blanks; then
  cp "$work/counter.blank_1" VORNEK.DAT
  strace -f -o "$work/r_journal_blanks.tr" -e trace=read -s 0 "$journal" < /dev/null > /dev/null
  reset
  # The read alone, in the process: the blanks' own cost, without the rest
  # of a run (replacing a file of 100 MiB frees its pages, and that is most
  # of what a whole run's figure adds per MiB).
  # The library upper-cases the names it opens.
  ln -sf counter.start "$work/PLAIN.DAT"
  (cd "$work" && taskset -c "$cpu" "$field" PLAIN.DAT) > "$work/field_0.txt"
  for mib in $blank_mib; do
    ln -sf "counter.blank_$mib" "$work/BLANKS$mib.DAT"
    (cd "$work" && taskset -c "$cpu" "$field" "BLANKS$mib.DAT") > "$work/field_$mib.txt"
  done
fi
# The bytes of a scrolled line: the difference between the whole text and its
# first half, each sent on every pty size once.
if wants bulk; then
  for size in $bulk_sizes; do
    pty=("$pty_run" -c "${size%x*}" -r "${size#*x}" -t 120000)
    "${pty[@]}" -- "$lines" "$bulk_lines" > "$work/bytes_lines_${size}_full.txt"
    "${pty[@]}" -- "$lines" $((bulk_lines / 2)) > "$work/bytes_lines_${size}_half.txt"
    "${pty[@]}" -a '' -- cat "$work/bulk.txt" > "$work/bytes_cat_${size}_full.txt"
    "${pty[@]}" -a '' -- cat "$work/bulk_half.txt" > "$work/bytes_cat_${size}_half.txt"
  done
fi

# ---- peak resident memory -----------------------------------------------
# A page fault maps in the neighbouring pages of the file that are already in
# the page cache, so a program's resident size depends on how earlier runs
# brought its file in: 636 to 688 KiB for one and the same journal, measured
# here after the timing. The two programs compared are dropped from the cache
# first and read back by these runs alone.
rss() {  # median of 11 runs of /usr/bin/time -f %M, in KiB
  for _ in 1 2 3 4 5 6 7 8 9 10 11; do
    reset
    /usr/bin/time -f %M -o "$work/rss.txt" "$@" > "$work/out.txt" < /dev/null
    cat "$work/rss.txt"
  done | sort -n | sed -n 6p
}
rss_journal= rss_limit= rss_cat= rss_true= rss_fortune=
if wants journal; then
  uncache "$journal" "$journal_limit"
  rss_journal=$(rss "$journal")
  rss_limit=$(rss "$journal_limit")
  rss_cat=$(rss cat "$work/text.txt")
  rss_true=$(rss true)
  rss_fortune=$(rss "$fortune")
  reset
fi

# ---- the programs' form: static, section GC, stripped when installed ------
linkage=$(if ldd "$journal" >/dev/null 2>&1; then echo dynamic; else echo static; fi)
gc=no
grep -qs -- '--gc-sections' "$build/CMakeFiles/journal.dir/link.txt" && gc=yes
stripped=yes
for program in "$journal" "$colorset"; do
  if readelf -S "$program" | grep -q '\.symtab'; then stripped=no; fi
done

# ---- figures ------------------------------------------------------------
counts=0
if wants journal || wants terminal; then counts=1; fi
group_rounds_list= group_runs_list=
for group in "${groups[@]}"; do
  group_rounds_list+=" $group=${group_rounds[$group]}"
  group_runs_list+=" $group=${group_runs[$group]}"
done
WORK=$work GROUPS_LIST="${groups[*]}" GROUP_ROUNDS=$group_rounds_list GROUP_RUNS=$group_runs_list \
LOGGED_GROUPS=$logged_groups CHECK=$check BUILD=$build LIBRARY_BUILD=${library:-none} CPU=$cpu \
DISK_FS=$disk_fs DISK_DEV=$disk_dev CORES=$(nproc) LINKAGE=$linkage GC=$gc STRIPPED=$stripped COUNTS=$counts \
RSS_JOURNAL=$rss_journal RSS_LIMIT=$rss_limit RSS_CAT=$rss_cat RSS_TRUE=$rss_true RSS_FORTUNE=$rss_fortune \
BLANK_MIB=$blank_mib BULK_SIZES=$bulk_sizes BULK_LINES=$bulk_lines PASTE_MIB=$paste_mib \
STARTED=$started python3 "$top/bench/figures.py"
