#!/usr/bin/env bash
# Measures what one run of journal and colorset costs next to the cheapest
# programs that do the same visible work, and what they send to a terminal.
#
#   bench/run.sh [--check] [--runs N] [--build DIR] [--disk DIR]
#
#   --check     exit 1 when a target fails (otherwise the figures are only shown)
#   --runs N    timed runs per command (300 by default), in 5 rounds of 20 warm-up
#               runs and N/5 timed runs
#   --build DIR the build to measure (build-bench in the repository by default;
#               built with the Makefile's build type when its programs are missing)
#   --disk DIR  where the on-disk scratch directory goes (/var/tmp by default)
#
# Each of five hyperfine rounds times every command side by side, each with
# the same preparation (the counter file reset to 1, so every journal run
# shows the same entry); the medians are taken over all rounds' runs:
#   journal > file, cat of a file holding the same text > file, true;
#   the pty helper with true (its own cost), with journal (cursor query
#   answered at once) and with colorset (query answered, "14" typed after "? ");
#   journal run in a scratch directory on tmpfs and on disk through env -C,
#   whose difference is what replacing the counter file costs on a real disk.
# Then bytes sent to the pty and peak resident memory (/usr/bin/time).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
runs=300
build=$top/build-bench
disk_base=/var/tmp
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    --disk) disk_base=$2; shift ;;
    *) echo "usage: bench/run.sh [--check] [--runs N] [--build DIR] [--disk DIR]" >&2; exit 2 ;;
  esac
  shift
done

# ---- tools --------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs: apt-get install -y ${need[*]}" >&2
    exit 2
  fi
  apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null; }
fi
command -v python3 >/dev/null || { echo "bench/run.sh needs python3 for the figures" >&2; exit 2; }

if [ ! -x "$build/journal" ] || [ ! -x "$build/colorset" ]; then
  # The Makefile's build type: Release (-O3) trips GCC 12's -Wrestrict on
  # numtext.cpp, and warnings are errors.
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target journal colorset >/dev/null
fi
journal=$build/journal
colorset=$build/colorset

# The helper is linked statically so that its own start-up stays small.
tools=$top/build-bench/bench
pty_run=$tools/pty_run
mkdir -p "$tools"
if [ ! -x "$pty_run" ] || [ "$top/bench/pty_run.cpp" -nt "$pty_run" ]; then
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$pty_run" "$top/bench/pty_run.cpp"
fi

# ---- scratch directories ------------------------------------------------
# The main figures come from a tmpfs directory: there fsync is free and the
# time is the process's own. The disk directory shows the price of durability.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/bench.XXXXXX)
else
  work=$(mktemp -d)
fi
disk=$(mktemp -d "$disk_base/bench.XXXXXX")
trap 'rm -rf "$work" "$disk"' EXIT
for dir in "$work" "$disk"; do
  printf '1\r\n' > "$dir/counter.start"
  printf '1\r\n' > "$dir/VORNEK.DAT"
  printf '14\r\n' > "$dir/VORNEK2.DAT"
done
cd "$work"
unset COLORTERM
"$journal" > text.txt < /dev/null
cp counter.start VORNEK.DAT
printf 'cp %s/counter.start %s/VORNEK.DAT\ncp %s/counter.start %s/VORNEK.DAT\n' \
  "$work" "$work" "$disk" "$disk" > reset.sh
if grep -q $'\x1b' text.txt; then
  echo "FAIL: journal sent an escape byte to a file" >&2
  exit 1
fi

# ---- timing -------------------------------------------------------------
names=("journal > file" "cat > file" "true"
       "pty_run true" "pty_run journal" "pty_run colorset"
       "env -C tmpfs journal" "env -C disk journal")
commands=("$journal" "cat text.txt" "true"
          "$pty_run -- true"
          "$pty_run -e COLORTERM=truecolor -- $journal"
          "$pty_run -e COLORTERM=truecolor -p '? ' -k '14\\r' -- $colorset"
          "env -C $work $journal" "env -C $disk $journal")
# Several rounds, each timing every command once in turn, so that a change in
# the machine's load during the benchmark falls on all commands alike.
rounds=5
per_round=$(( (runs + rounds - 1) / rounds ))
echo "== timing: $rounds rounds of $per_round runs per command; scratch $(stat -f -c %T "$work") $work, disk $(stat -f -c %T "$disk") $disk"
for round in $(seq 1 $rounds); do
  hyperfine -N --style basic --warmup 20 --runs "$per_round" --prepare "sh $work/reset.sh" \
    --output "$work/out.txt" --export-json "$work/times$round.json" "${commands[@]}" > "$work/hyperfine.txt" 2>&1 ||
    { cat "$work/hyperfine.txt" >&2; exit 1; }
done

# ---- bytes on the terminal ----------------------------------------------
cp counter.start VORNEK.DAT
"$pty_run" -- "$journal" > pty_journal16.txt
cp counter.start VORNEK.DAT
"$pty_run" -e COLORTERM=truecolor -- "$journal" > pty_journal24.txt
"$pty_run" -e COLORTERM=truecolor -p '? ' -k '14\r' -- "$colorset" > pty_colorset24.txt
"$pty_run" -p '? ' -k '14\r' -- "$colorset" > pty_colorset16.txt

# ---- peak resident memory -----------------------------------------------
rss() {  # median of 11 runs of /usr/bin/time -f %M, in KiB
  for _ in 1 2 3 4 5 6 7 8 9 10 11; do
    cp counter.start VORNEK.DAT
    /usr/bin/time -f %M -o rss.txt "$@" > out.txt < /dev/null
    cat rss.txt
  done | sort -n | sed -n 6p
}
rss_journal=$(rss "$journal")
rss_cat=$(rss cat text.txt)
rss_true=$(rss true)

# ---- figures ------------------------------------------------------------
linkage=$(if ldd "$journal" >/dev/null 2>&1; then echo "dynamic: $(ldd "$journal" | awk '/=>/{print $1}' | tr '\n' ' ')"; else echo static; fi)
ROUNDS=$rounds NAMES=$(printf '%s\n' "${names[@]}") CHECK=$check LINKAGE=$linkage BUILD=$build \
RSS_JOURNAL=$rss_journal RSS_CAT=$rss_cat RSS_TRUE=$rss_true python3 - <<'EOF'
import json, os, sys

names = os.environ["NAMES"].split("\n")
rounds = [json.load(open(f"times{i}.json"))["results"] for i in range(1, int(os.environ["ROUNDS"]) + 1)]

def mid(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2

# Medians over the runs of all rounds; the ratio's spread over the rounds.
median = {name: mid([t for r in rounds for t in r[i]["times"]]) * 1000 for i, name in enumerate(names)}
round_ratios = [r[0]["median"] / r[1]["median"] for r in rounds]

def count(path, key="bytes"):
    for line in open(path):
        k, v = line.split()
        if k == key:
            return int(v)
    raise SystemExit(f"{path}: no {key}")

text = open("text.txt", "rb").read()
lines = text.count(b"\n")
text_bytes = len(text) - lines
budget = text_bytes + 2 * lines + 100
journal16 = count("pty_journal16.txt")
journal24 = count("pty_journal24.txt")
screen24 = count("pty_colorset24.txt", "through_prompt")
run24 = count("pty_colorset24.txt")
screen16 = count("pty_colorset16.txt", "through_prompt")
rss_journal, rss_cat, rss_true = (int(os.environ[k]) for k in ("RSS_JOURNAL", "RSS_CAT", "RSS_TRUE"))

print(f"build: {os.environ['BUILD']} (journal linked {os.environ['LINKAGE'].strip()})")
print()
print("median wall time (ms)")
for name in names:
    print(f"  {name:22s} {median[name]:7.3f}")
ratio = median["journal > file"] / median["cat > file"]
print(f"  journal/cat             {ratio:6.2f}  (rounds {min(round_ratios):.2f} to {max(round_ratios):.2f})")
print(f"  journal - true          {median['journal > file'] - median['true']:6.3f}  (what journal adds to an exec of a dynamic program)")
pty_journal = median['pty_run journal'] - median['pty_run true']
print(f"  on the pty, net of the helper: journal {pty_journal:.3f},"
      f" colorset {median['pty_run colorset'] - median['pty_run true']:.3f}")
print(f"  counter file on disk instead of tmpfs: +{median['env -C disk journal'] - median['env -C tmpfs journal']:.3f}")
print()
print("bytes to the terminal")
print(f"  journal text {text_bytes} bytes in {lines} lines: budget {text_bytes} + 2*{lines} + 100 = {budget}")
print(f"  journal 16 colours {journal16} (+{journal16 - text_bytes} over the text), 24-bit {journal24} (+{journal24 - text_bytes})")
print(f"  colorset screen through \"? \": 24-bit {screen24}, 16 colours {screen16}; whole 24-bit run {run24}")
print()
print("peak resident memory (KiB, median of 11)")
print(f"  journal {rss_journal}   cat {rss_cat}   true {rss_true}")
print()

targets = [
    (f"journal/cat wall time {ratio:.2f} <= 1.00", ratio <= 1.0),
    (f"journal RSS {rss_journal} KiB <= cat {rss_cat} KiB", rss_journal <= rss_cat),
    (f"journal on the terminal {max(journal16, journal24)} <= {budget} bytes", max(journal16, journal24) <= budget),
    (f"colorset 24-bit screen {screen24} <= 2400 bytes", screen24 <= 2400),
    # The answer comes back at once, so a run that waits out the 500 ms shows here.
    (f"cursor answer taken at once: journal on the pty {pty_journal:.3f} ms over the helper < 50 ms", pty_journal < 50),
]
failed = False
for label, ok in targets:
    print(f"{'PASS' if ok else 'FAIL'}  {label}")
    failed |= not ok
sys.exit(1 if failed and os.environ["CHECK"] == "1" else 0)
EOF
