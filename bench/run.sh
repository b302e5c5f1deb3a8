#!/usr/bin/env bash
# Measures what one run of journal and colorset costs next to the least
# programs that do the same job (bench/journal_limit.c, bench/colorset_limit.c),
# next to cat, true and fortune, and what they send to a terminal.
#
#   bench/run.sh [--check] [--runs N] [--rounds R] [--build DIR] [--disk DIR]
#
#   --check     exit 1 when a target fails (otherwise the figures are only shown)
#   --runs N    timed runs per fast command over all rounds (600 by default); the
#               terminal 20 ms away and the reading test get a third, journal and
#               its limit on the silent terminal a thirtieth (one a round at least)
#   --rounds R  interleaved rounds (20 by default): every round times every
#               command, the order reversed in every other round
#   --build DIR the build to measure (build-bench in the repository by default,
#               brought up to date with the Makefile's build type)
#   --disk DIR  where the scratch directory on a real disk goes (/var/tmp by
#               default; a tmpfs is refused, fsync costs nothing there)
#
# A ratio is taken round by round (the medians of the round's runs) and shown
# as the median of the rounds' ratios with their min and max. Terminal runs go
# through bench/pty_run, which plays the terminal and clocks the program from
# its exec to its end (colorset: to its finished first screen); those times
# leave out the pty's set-up, which would otherwise be most of a run. The last
# block is a summary ready for the README's Performance paragraph.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
runs=600
rounds=20
build=$top/build-bench
own_build=1
disk_base=/var/tmp
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --runs) runs=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --build) build=$(cd "$2" && pwd); own_build=0; shift ;;
    --disk) disk_base=$2; shift ;;
    *) echo "usage: bench/run.sh [--check] [--runs N] [--rounds R] [--build DIR] [--disk DIR]" >&2; exit 2 ;;
  esac
  shift
done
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
mkdir -p "$tools"
if [ ! -x "$pty_run" ] || [ "$top/bench/pty_run.cpp" -nt "$pty_run" ]; then
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$pty_run" "$top/bench/pty_run.cpp"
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
# A megabyte (MiB) of blanks before the number.
python3 -c 'import sys; sys.stdout.write(" " * 1048576 + "1\r\n")' > "$work/counter.blank"
printf 'cp %s/counter.start %s/VORNEK.DAT\n' "$disk" "$disk" > "$work/reset_disk.sh"
printf 'cp %s/counter.start %s/VORNEK.DAT\n' "$work" "$work" > "$work/reset_work.sh"
printf 'cp %s/counter.blank %s/VORNEK.DAT\n' "$work" "$work" > "$work/reset_blank.sh"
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
reset; "$journal_kept" < /dev/null | cmp -s - "$work/text.txt" || { echo "FAIL: journal_limit_kept's text differs" >&2; exit 1; }
cmp -s "$disk/VORNEK.DAT" <(printf '2\r\n') || { echo "FAIL: journal_limit_kept did not store counter 2" >&2; exit 1; }
[ "$(ls -A "$disk" | sort | tr '\n' ' ')" = "VORNEK.DAT VORNEK2.DAT counter.start " ] ||
  { echo "FAIL: journal_limit_kept left a file behind" >&2; exit 1; }
reset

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
per_round=$(( (runs + rounds - 1) / rounds ))
slow_round=$(( per_round / 3 > 2 ? per_round / 3 : 2 ))  # 20 ms terminal
silent_round=$(( per_round / 30 > 1 ? per_round / 30 : 1 ))  # 500 ms each
T=$'\t'
tty24="$pty_run -e COLORTERM=truecolor"
screen="-p '? ' -x"
# Each group: a name, its directory, hyperfine's output, runs and warm-up per
# round, then "name TAB prepare TAB command" for each command.
declare -A group_dir group_out group_runs group_warm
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
group_entries_blanks=(
  "journal${T}sh $work/reset_work.sh${T}$journal"
  "journal_blanks${T}sh $work/reset_blank.sh${T}$journal"
  "journal_limit${T}sh $work/reset_work.sh${T}$journal_limit"
  "journal_limit_blanks${T}sh $work/reset_blank.sh${T}$journal_limit")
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
mapfile -t group_entries_tty20 < <(tty_group "-d 20")
# On the silent terminal journal and its limit wait a second a run; the
# screens, which wait for nothing, are a group of their own with as many runs
# as on the other terminals.
mapfile -t silent < <(tty_group "-a ''")
group_entries_tty_silent=("${silent[@]:0:3}")
group_entries_tty_silent_screen=("${silent[@]:4:2}")
groups=(pipe_disk pipe_tmpfs tty tty20 tty_silent tty_silent_screen blanks)
group_dir=([pipe_disk]=$disk [pipe_tmpfs]=$work [tty]=$disk [tty20]=$disk [tty_silent]=$disk
           [tty_silent_screen]=$disk [blanks]=$work)
group_out=([pipe_disk]=pipe [pipe_tmpfs]=pipe [tty]=null [tty20]=null [tty_silent]=null [tty_silent_screen]=null
           [blanks]=pipe)
group_runs=([pipe_disk]=$per_round [pipe_tmpfs]=$per_round [tty]=$per_round [tty20]=$slow_round
            [tty_silent]=$silent_round [tty_silent_screen]=$per_round [blanks]=$slow_round)
group_warm=([pipe_disk]=5 [pipe_tmpfs]=5 [tty]=5 [tty20]=1 [tty_silent]=0 [tty_silent_screen]=5 [blanks]=2)

time_group() {  # time_group GROUP ROUND: one hyperfine call, reversed in odd rounds
  local group=$1 round=$2 entry name prepare command
  local -n entries="group_entries_$group"
  local order=("${entries[@]}") args=()
  if (( round % 2 == 1 )); then
    order=()
    for (( i=${#entries[@]}-1; i>=0; i-- )); do order+=("${entries[i]}"); done
  fi
  for entry in "${order[@]}"; do
    IFS=$T read -r name prepare command <<< "$entry"
    command=${command//@LOG@/$work/l_${group}_${round}_$name.log}
    args+=(--prepare "$prepare" --command-name "$name" "$command")
  done
  (cd "${group_dir[$group]}" &&
   hyperfine -N --style none --warmup "${group_warm[$group]}" --runs "${group_runs[$group]}" \
     --output "${group_out[$group]}" --export-json "$work/t_${group}_$round.json" "${args[@]}" \
     > "$work/hyperfine.txt" 2>&1) || { cat "$work/hyperfine.txt" >&2; exit 1; }
}
echo "== timing: $rounds interleaved rounds, $per_round runs per command per round" \
     "($slow_round on the 20 ms terminal, $silent_round on the silent one)"
echo "   disk $disk ($disk_fs on $disk_dev), tmpfs $work ($work_fs)"
for round in $(seq 0 $((rounds - 1))); do
  for group in "${groups[@]}"; do time_group "$group" "$round"; done
done
reset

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
trace_tty "$work/w_journal.tr" -y -e trace=write -s 0 -- -- "$journal"
trace_tty "$work/w_limit.tr" -y -e trace=write -s 0 -- -- "$journal_limit"
trace_tty "$work/w_colorset.tr" -y -e trace=write,read -s 0 -- -p '? ' -k '14\r' -- "$colorset"
trace_tty "$work/c_journal_tty.tr" -c -- -- "$journal"
trace_tty "$work/c_limit_tty.tr" -c -- -- "$journal_limit"
reset; strace -f -o "$work/w_journal_pipe.tr" -e trace=write -s 0 "$journal" < /dev/null | cat > /dev/null
reset; strace -f -o "$work/c_journal_pipe.tr" -c "$journal" < /dev/null | cat > /dev/null
reset; strace -f -o "$work/c_limit_pipe.tr" -c "$journal_limit" < /dev/null | cat > /dev/null
cp "$work/counter.blank" VORNEK.DAT
strace -f -o "$work/r_journal_blanks.tr" -e trace=read -s 0 "$journal" < /dev/null > /dev/null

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
uncache "$journal" "$journal_limit"
rss_journal=$(rss "$journal")
rss_limit=$(rss "$journal_limit")
rss_cat=$(rss cat "$work/text.txt")
rss_true=$(rss true)
rss_fortune=$(rss "$fortune")
reset

# ---- the programs' form: static, section GC, stripped when installed ------
linkage=$(if ldd "$journal" >/dev/null 2>&1; then echo dynamic; else echo static; fi)
gc=no
grep -qs -- '--gc-sections' "$build/CMakeFiles/journal.dir/link.txt" && gc=yes
stripped=yes
for program in "$journal" "$colorset"; do
  if readelf -S "$program" | grep -q '\.symtab'; then stripped=no; fi
done

# ---- figures ------------------------------------------------------------
WORK=$work ROUNDS=$rounds GROUPS_LIST="${groups[*]}" CHECK=$check BUILD=$build \
DISK_FS=$disk_fs DISK_DEV=$disk_dev CORES=$(nproc) LINKAGE=$linkage GC=$gc STRIPPED=$stripped \
RSS_JOURNAL=$rss_journal RSS_LIMIT=$rss_limit RSS_CAT=$rss_cat RSS_TRUE=$rss_true RSS_FORTUNE=$rss_fortune \
RUNS_TTY=${group_runs[tty]} RUNS_TTY20=${group_runs[tty20]} RUNS_TTY_SILENT=${group_runs[tty_silent]} \
RUNS_TTY_SILENT_SCREEN=${group_runs[tty_silent_screen]} \
STARTED=$started python3 - <<'EOF'
import json, os, re, sys, time

env = os.environ
work = env["WORK"]
rounds = int(env["ROUNDS"])
groups = env["GROUPS_LIST"].split()
P = lambda name: os.path.join(work, name)

def mid(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2

# per[group][round][name] = that round's median in ms; pooled medians over all runs.
per = {g: [] for g in groups}
pooled = {g: {} for g in groups}
for g in groups:
    for r in range(rounds):
        results = json.load(open(P(f"t_{g}_{r}.json")))["results"]
        per[g].append({x["command"]: x["median"] * 1000 for x in results})
        for x in results:
            pooled[g].setdefault(x["command"], []).extend(t * 1000 for t in x["times"])
pooled = {g: {n: mid(v) for n, v in d.items()} for g, d in pooled.items()}

# On the terminals, the programs' own times as pty_run logged them (the last
# lines of each log are the timed runs; the warm-up runs come first).
own = {}
own_pooled = {}
for g in ("tty", "tty20", "tty_silent", "tty_silent_screen"):
    own[g] = []
    collected = {}
    for r in range(rounds):
        m = {}
        for name in per[g][r]:
            values = [int(v) / 1000 for v in open(P(f"l_{g}_{r}_{name}.log")).read().split()]
            values = values[len(values) - int(env[f"RUNS_{g.upper()}"]):]
            m[name] = mid(values)
            collected.setdefault(name, []).extend(values)
        own[g].append(m)
    own_pooled[g] = {n: mid(v) for n, v in collected.items()}

def spread(values):
    return mid(values), min(values), max(values)

def ratio(g, a, b, source=None):
    """Median, min and max over the rounds of a/b, from hyperfine's wall times
    or from `source` (the programs' own times on a terminal)."""
    return spread([m[a] / m[b] for m in (source or per)[g]])

def diff(g, a, b):
    return spread([m[a] - m[b] for m in per[g]])

def num(x, digits=2):
    return f"{x:.0f}" if abs(x) >= 100 else f"{x:.{digits}f}"

def fmt(s, digits=2):
    return f"{num(s[0], digits)} ({num(s[1], digits)} to {num(s[2], digits)})"

# ---- counts
CALL = re.compile(r"^(?:\d+ +)?(write|read)\((\d+)(?:<([^>]*)>)?, .*\) += (\d+)")

def on_terminal(m):
    """A call on the terminal: a descriptor strace -y names as a tty, or, where
    it names none, one of 0-2."""
    path = m.group(3)
    return path.startswith(("/dev/pts/", "/dev/tty")) if path is not None else int(m.group(2)) <= 2

def writes(path):
    """The size of each write to the terminal (or to fds 0-2), in order."""
    out = []
    for line in open(path):
        m = CALL.match(line)
        if m and m.group(1) == "write" and on_terminal(m):
            out.append(int(m.group(4)))
    return out

def calls(path):
    for line in open(path):
        f = line.split()
        if f and f[-1] == "total":
            return int(f[3])
    raise SystemExit(f"{path}: no total")

def reads(path, fd_hint=None):
    return sum(1 for line in open(path) if re.match(r"^(?:\d+ +)?read\(", line))

def count(path, key):
    for line in open(path):
        k, v = line.split()
        if k == key:
            return int(v)
    raise SystemExit(f"{path}: no {key}")

w_journal = writes(P("w_journal.tr"))
w_limit = writes(P("w_limit.tr"))
w_pipe = writes(P("w_journal_pipe.tr"))
screen24 = count(P("colorset24.txt"), "through_prompt")
screen16 = count(P("colorset16.txt"), "through_prompt")
# colorset's writes up to its key wait: those before the read of the typed keys,
# the first read from the terminal once the screen is through its question.
w_col, done = 0, 0
for line in open(P("w_colorset.tr")):
    m = CALL.match(line)
    if not m or not on_terminal(m):
        continue
    if m.group(1) == "read":
        if done >= screen24:
            break
        continue
    w_col += 1
    done += int(m.group(4))
calls_journal_pipe, calls_limit_pipe = calls(P("c_journal_pipe.tr")), calls(P("c_limit_pipe.tr"))
calls_journal_tty, calls_limit_tty = calls(P("c_journal_tty.tr")), calls(P("c_limit_tty.tr"))
reads_blanks = reads(P("r_journal_blanks.tr"))

# ---- bytes: journal's entry against the least that draws it
query = b"\x1b[6n"
cursor = b"\x1b[?25l\x1b[?25h"
text = open(P("text.txt"), "rb").read()
lines = text.split(b"\n")[:-1]
text_bytes = sum(len(l) for l in lines)

def least(capture):
    """The query, the cursor hidden while the program runs and shown at its end
    (the screen's design hides it from the start), the colour SGR journal sends
    before the text, the text, CR LF after a line with text, LF alone after an
    empty one (the cursor is already in column 1 there), and ESC [ m to give the
    terminal its attributes back."""
    sgrs = re.findall(rb"\x1b\[[0-9;:]*m", capture)
    colour = next((s for s in sgrs if s not in (b"\x1b[m", b"\x1b[0m")), b"")
    moves = sum(2 if l else 1 for l in lines)
    return len(query) + len(cursor) + len(colour) + text_bytes + moves + len(b"\x1b[m"), len(colour), moves

j24 = open(P("journal24.bin"), "rb").read()
j16 = open(P("journal16.bin"), "rb").read()
least24, sgr24, moves = least(j24)
least16, sgr16, _ = least(j16)

rss = {k: int(env["RSS_" + k.upper()]) for k in ("journal", "limit", "cat", "true", "fortune")}
blank_j = diff("blanks", "journal_blanks", "journal")
blank_l = diff("blanks", "journal_limit_blanks", "journal_limit")

# ---- report
pd, pt = pooled["pipe_disk"], pooled["pipe_tmpfs"]
print(f"build: {env['BUILD']} (journal {env['LINKAGE']}, --gc-sections {env['GC']}, installed stripped {env['STRIPPED']})")
print(f"machine: {env['CORES']} cores; counter on {env['DISK_FS']} ({env['DISK_DEV']}); {rounds} rounds")
print()
print("median wall time, ms (pooled over all rounds' runs)")
print("  to a pipe, counter on disk:  " + "  ".join(f"{n} {v:.3f}" for n, v in pd.items()))
print("  to a pipe, counter on tmpfs: " + "  ".join(f"{n} {v:.3f}" for n, v in pt.items()))
print("  on a terminal, the program's own time (exec to end; colorset to its finished screen),"
      " and in brackets hyperfine's wall time of the whole pty_run")
for g, label in (("tty", "answering at once"), ("tty20", "answering after 20 ms"),
                 ("tty_silent", "never answering")):
    d, w = own_pooled[g], pooled[g]
    if g == "tty_silent":
        d, w = {**d, **own_pooled["tty_silent_screen"]}, {**w, **pooled["tty_silent_screen"]}
    print(f"    {label:22s}" + "  ".join(f"{n} {d[n]:.3f} ({w[n]:.3f})"
                                         for n in ("helper", "journal", "journal_limit", "journal_limit_kept",
                                                   "colorset", "colorset_limit") if n in d))
print()
print("ratios: median of the rounds' ratios (min to max)")
r_pipe = ratio("pipe_disk", "journal", "journal_limit")
r_tmpfs = ratio("pipe_tmpfs", "journal", "journal_limit")
r_tty = ratio("tty", "journal", "journal_limit", own)
r_tty_gross = ratio("tty", "journal", "journal_limit")
r_col = ratio("tty", "colorset", "colorset_limit", own)
r_tty20 = ratio("tty20", "journal", "journal_limit", own)
r_col20 = ratio("tty20", "colorset", "colorset_limit", own)
r_silent = ratio("tty_silent", "journal", "journal_limit", own)
r_col_silent = ratio("tty_silent_screen", "colorset", "colorset_limit", own)
r_pipe_kept = ratio("pipe_disk", "journal", "journal_limit_kept")
r_tmpfs_kept = ratio("pipe_tmpfs", "journal", "journal_limit_kept")
r_tty_kept = ratio("tty", "journal", "journal_limit_kept", own)
r_keeping_pipe = ratio("pipe_disk", "journal_limit_kept", "journal_limit")
r_keeping_tty = ratio("tty", "journal_limit_kept", "journal_limit", own)
r_cat = ratio("pipe_tmpfs", "journal", "cat")
r_true = ratio("pipe_tmpfs", "journal", "true")
r_fortune = ratio("pipe_tmpfs", "journal", "fortune")
rows = [
    ("journal / limit, pipe, counter on disk", r_pipe),
    ("journal / limit, pipe, counter on tmpfs", r_tmpfs),
    ("journal / limit, terminal", r_tty),
    ("journal / limit, terminal, with pty_run's cost", r_tty_gross),
    ("journal / limit, terminal 20 ms away", r_tty20),
    ("journal / limit, silent terminal", r_silent),
    ("journal / limit that keeps, pipe, counter on disk", r_pipe_kept),
    ("journal / limit that keeps, pipe, counter on tmpfs", r_tmpfs_kept),
    ("journal / limit that keeps, terminal", r_tty_kept),
    ("limit that keeps / limit, pipe, counter on disk", r_keeping_pipe),
    ("limit that keeps / limit, terminal", r_keeping_tty),
    ("colorset / limit, first screen", r_col),
    ("colorset / limit, first screen, 20 ms away", r_col20),
    ("colorset / limit, first screen, silent terminal", r_col_silent),
    ("journal / cat (pipe, tmpfs)", r_cat),
    ("journal / true", r_true),
    ("journal / fortune", r_fortune),
]
for label, s in rows:
    print(f"  {label:48s} {fmt(s)}")
wait_j = own_pooled["tty20"]["journal"] - own_pooled["tty"]["journal"]
wait_c = own_pooled["tty20"]["colorset"] - own_pooled["tty"]["colorset"]
wait_l = own_pooled["tty20"]["journal_limit"] - own_pooled["tty"]["journal_limit"]
print(f"  20 ms terminal over the instant one: journal +{wait_j:.1f} ms, its limit +{wait_l:.1f} ms,"
      f" colorset +{wait_c:.1f} ms (its limit asks nothing)")
print(f"  replacing the counter on disk instead of tmpfs: journal +{pd['journal'] - pt['journal']:.3f} ms,"
      f" limit +{pd['journal_limit'] - pt['journal_limit']:.3f} ms")
print()
print("counts")
print(f"  terminal writes: journal {len(w_journal)} (limit {len(w_limit)}), colorset up to its key wait {w_col};"
      f" journal to a pipe {len(w_pipe)}")
print(f"  system calls (strace -c): journal {calls_journal_pipe} to a pipe, {calls_journal_tty} on a terminal;"
      f" limit {calls_limit_pipe} and {calls_limit_tty}")
print(f"  journal entry, 24-bit colour: {len(j24)} bytes, least {least24}"
      f" ({len(j24) / least24 - 1:+.1%}); 16 colours: {len(j16)}, least {least16} ({len(j16) / least16 - 1:+.1%})")
print(f"    least = query {len(query)} + colour SGR {sgr24} (16 colours: {sgr16}) + text {text_bytes}"
      f" + cursor hidden and shown {len(cursor)} + line moves {moves} ({sum(1 for l in lines if l)} CR LF, {sum(1 for l in lines if not l)} LF) + ESC[m 3")
print(f"  colorset screen through its question: 24-bit {screen24} bytes, 16 colours {screen16}")
print(f"  peak RSS KiB (median of 11): journal {rss['journal']}, limit {rss['limit']}, cat {rss['cat']},"
      f" true {rss['true']}, fortune {rss['fortune']}")
print(f"  a MiB of blanks before the number: journal +{fmt(blank_j)} ms ({reads_blanks} reads),"
      f" limit +{fmt(blank_l)} ms")
print()

targets = [
    (f"journal / limit on a pipe, counter on disk {r_pipe[0]:.2f} <= 1.05", r_pipe[0] <= 1.05),
    (f"journal / limit on an answering terminal {r_tty[0]:.2f} <= 1.05", r_tty[0] <= 1.05),
    (f"journal / limit on a terminal 20 ms away {r_tty20[0]:.2f} <= 1.05 (one round trip)", r_tty20[0] <= 1.05),
    (f"colorset / limit, first screen {r_col[0]:.2f} <= 1.2", r_col[0] <= 1.2),
    (f"colorset / limit, first screen 20 ms away {r_col20[0]:.2f} <= 1.2", r_col20[0] <= 1.2),
    (f"colorset / limit, first screen, silent terminal {r_col_silent[0]:.2f} <= 1.2", r_col_silent[0] <= 1.2),
    (f"journal terminal writes {len(w_journal)} <= 3", len(w_journal) <= 3),
    (f"colorset writes up to its key wait {w_col} <= 4", w_col <= 4),
    (f"journal entry {len(j24)} bytes within 5% of the least {least24}", len(j24) <= least24 * 1.05),
    (f"colorset 24-bit screen {screen24} <= 1946 bytes (as before)", screen24 <= 1946),
    (f"a MiB of blanks costs journal {blank_j[0]:.2f} ms <= 1 ms", blank_j[0] <= 1.0),
    (f"journal peak RSS {rss['journal']} KiB <= 1.2 x limit {rss['limit']} KiB", rss["journal"] <= 1.2 * rss["limit"]),
    (f"journal / cat {r_cat[0]:.2f} <= 1.00", r_cat[0] <= 1.0),
    (f"linked {env['LINKAGE']}, --gc-sections {env['GC']}, installed stripped {env['STRIPPED']}",
     env["LINKAGE"] == "static" and env["GC"] == "yes" and env["STRIPPED"] == "yes"),
]
failed = False
for label, ok in targets:
    print(f"{'PASS' if ok else 'FAIL'}  {label}")
    failed |= not ok

# ---- summary for the README's Performance paragraph
import textwrap
r2 = lambda s: f"{num(s[0])} ({num(s[1])}-{num(s[2])})"
fs = env["DISK_FS"]
summary = (
    "`bench/run.sh` (hyperfine, strace and `/usr/bin/time`, installed when missing) times `journal` and "
    "`colorset` against the least programs that do the same job, `bench/journal_limit.c` and "
    "`bench/colorset_limit.c` (static C that sends the same bytes in one write), and against `cat`, `true` "
    "and `fortune`; `bench/README.md` has the details. "
    f"Figures of {time.strftime('%Y-%m-%d', time.gmtime())} on this {env['CORES']}-core machine, medians of "
    f"{rounds} interleaved rounds (min-max), the counter file on {fs}: "
    f"`journal` takes {r2(r_pipe)} x the limit's time on a pipe and {r2(r_tty)} x on a terminal that "
    f"answers the cursor query at once; on a terminal 20 ms away {r2(r_tty20)} x "
    f"(+{wait_j:.1f} ms, the limit +{wait_l:.1f} ms: one round trip). "
    f"Against the limit built to keep what `journal` keeps besides (the counter file's owner, mode and "
    f"attributes, no temporary file left by a kill, the terminal given back at every ending signal), "
    f"`journal` takes {r2(r_pipe_kept)} x on a pipe and {r2(r_tty_kept)} x on a terminal; keeping all that "
    f"costs the limit itself {r2(r_keeping_pipe)} x and {r2(r_keeping_tty)} x. "
    f"`colorset`'s first screen takes {r2(r_col)} x the time of the limit's one write, {r2(r_col20)} x on a "
    f"terminal 20 ms away and {r2(r_col_silent)} x on one that never answers. "
    f"With the counter on tmpfs `journal` is {r2(r_tmpfs)} x the limit, {r2(r_cat)} x `cat` of the same text, "
    f"{r2(r_true)} x `true` and {r2(r_fortune)} x `fortune`. "
    f"Per run: {len(w_journal)} terminal writes ({w_col} for `colorset` up to its key wait), "
    f"{calls_journal_pipe} system calls on a pipe (the limit {calls_limit_pipe}); "
    f"{len(j24)} bytes for an entry that {least24} draw ({len(j24) / least24 - 1:+.0%}); "
    f"a 24-bit `colorset` screen {screen24:,} bytes; peak memory {rss['journal']} KiB "
    f"(the limit {rss['limit']}, `cat` {rss['cat']}); a megabyte of blanks before the counter "
    f"{blank_j[0]:.1f} ms (the limit {blank_l[0]:.1f}).")
print()
print("---- summary for README.md, Performance ----")
print(textwrap.fill(summary, 105, break_on_hyphens=False))
print("----")
print(f"(bench/run.sh took {time.time() - float(env['STARTED']):.0f} s)")
sys.exit(1 if failed and env["CHECK"] == "1" else 0)
EOF
