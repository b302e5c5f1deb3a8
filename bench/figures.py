"""The figures of one bench/run.sh run: what the timed groups, the counts and
the captures in the scratch directory come to, the PASS/FAIL lines of the
targets, and a summary for the README's Performance paragraph.

bench/run.sh runs it with everything in the environment (WORK, the scratch
directory, GROUPS_LIST and GROUP_ROUNDS, the groups timed and their rounds,
and the counts the script took); it prints only for the groups that were
timed, so `--only` leaves out what was not asked for. Exit status 1 when a
target failed and CHECK is 1.

A ratio is taken within a round, from the two commands' medians in it, and
shown as the median of the rounds' ratios with their min and max. Where a
runner logged a program's own time (pty_run, pipe_run: exec to end), the
ratio is of those times; otherwise of hyperfine's wall times.
"""

import json
import os
import re
import sys
import textwrap
import time

env = os.environ
work = env["WORK"]
groups = env["GROUPS_LIST"].split()
group_rounds = {g: int(r) for g, r in (x.split("=") for x in env["GROUP_ROUNDS"].split())}
group_runs = {g: int(r) for g, r in (x.split("=") for x in env["GROUP_RUNS"].split())}
logged = set(env["LOGGED_GROUPS"].split())
P = lambda name: os.path.join(work, name)


def mid(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2


def spread(values):
    return mid(values), min(values), max(values)


def num(x, digits=2):
    return f"{x:.0f}" if abs(x) >= 100 else f"{x:.{digits}f}"


def fmt(s, digits=2):
    return f"{num(s[0], digits)} ({num(s[1], digits)} to {num(s[2], digits)})"


def r2(s):
    return f"{num(s[0])} ({num(s[1])}-{num(s[2])})"


# ---- the timed groups
# wall[g][round][name]: that round's median wall time in ms (hyperfine);
# own[g][round][name]: the median of the program's own times the runner logged.
wall, own, wall_pooled, own_pooled = {}, {}, {}, {}
for g in groups:
    wall[g], own[g] = [], []
    collected_wall, collected_own = {}, {}
    for r in range(group_rounds[g]):
        results = json.load(open(P(f"t_{g}_{r}.json")))["results"]
        wall[g].append({x["command"]: x["median"] * 1000 for x in results})
        for x in results:
            collected_wall.setdefault(x["command"], []).extend(t * 1000 for t in x["times"])
        if g not in logged:
            continue
        # The last lines of each log are the timed runs; the warm-up runs come first.
        m = {}
        for name in wall[g][r]:
            values = [int(v) / 1000 for v in open(P(f"l_{g}_{r}_{name}.log")).read().split()]
            values = values[len(values) - group_runs[g]:]
            m[name] = mid(values)
            collected_own.setdefault(name, []).extend(values)
        own[g].append(m)
    wall_pooled[g] = {n: mid(v) for n, v in collected_wall.items()}
    own_pooled[g] = {n: mid(v) for n, v in collected_own.items()}


def has(*names):
    return all(g in groups for g in names)


def times(g):
    """The rounds' times of a group: the programs' own where they were logged."""
    return own[g] if g in logged else wall[g]


def ratio(g, a, b):
    return spread([m[a] / m[b] for m in times(g)])


def diff(g, a, b):
    return spread([m[a] - m[b] for m in times(g)])


def pooled(g):
    return own_pooled[g] if g in logged else wall_pooled[g]


rows, targets, summary = [], [], []


def target(label, ok):
    targets.append((label, ok))


def at_most(label, s, bound, note=""):
    """A target on a ratio: the median of the rounds' ratios at most `bound`."""
    target(f"{label} {s[0]:.2f} <= {bound}{note}", s[0] <= bound)


print(f"build: {env['BUILD']} (journal {env['LINKAGE']}, --gc-sections {env['GC']}, installed stripped {env['STRIPPED']});"
      f" library for the large cases: {env['LIBRARY_BUILD']} (Release)")
print(f"machine: {env['CORES']} cores, pinned groups on CPU {env['CPU']}; counter on {env['DISK_FS']} ({env['DISK_DEV']});"
      " rounds: " + ", ".join(f"{g} {group_rounds[g]}" for g in groups))
print()

# ---- journal on a pipe, and colorset and journal on a terminal
if has("pipe_disk", "pipe_tmpfs", "pipe_disk_pinned", "pipe_tmpfs_pinned"):
    print("median wall time, ms (pooled over all rounds' runs)")
    for g, label in (("pipe_disk", "to a pipe, counter on disk"), ("pipe_tmpfs", "to a pipe, counter on tmpfs"),
                     ("pipe_disk_pinned", "the same, pinned, disk"), ("pipe_tmpfs_pinned", "the same, pinned, tmpfs")):
        print(f"  {label + ':':29s} " + "  ".join(f"{n} {v:.3f}" for n, v in wall_pooled[g].items()))
    j = {}
    for pin in ("", "_pinned"):
        for where in ("disk", "tmpfs"):
            g = f"pipe_{where}{pin}"
            j[f"bare_{where}{pin}"] = ratio(g, "journal", "journal_limit")
            j[f"kept_{where}{pin}"] = ratio(g, "journal", "journal_limit_kept")
            j[f"keeping_{where}{pin}"] = ratio(g, "journal_limit_kept", "journal_limit")
    r_cat = ratio("pipe_tmpfs", "journal", "cat")
    r_true = ratio("pipe_tmpfs", "journal", "true")
    r_fortune = ratio("pipe_tmpfs", "journal", "fortune")
    for pin, label in (("_pinned", "pinned"), ("", "unpinned")):
        for where in ("disk", "tmpfs"):
            rows.append((f"journal / limit that keeps, pipe, {where}, {label}", j[f"kept_{where}{pin}"]))
            rows.append((f"journal / limit, pipe, {where}, {label}", j[f"bare_{where}{pin}"]))
            rows.append((f"limit that keeps / limit, pipe, {where}, {label}", j[f"keeping_{where}{pin}"]))
    rows += [("journal / cat (pipe, tmpfs)", r_cat), ("journal / true", r_true), ("journal / fortune", r_fortune)]
    for where in ("disk", "tmpfs"):
        k, b = j[f"kept_{where}_pinned"], j[f"bare_{where}_pinned"]
        at_most(f"journal / limit that keeps, pipe, counter on {where}, pinned", k, 1.05)
        at_most(f"journal / limit, pipe, counter on {where}, pinned", b, 1.10)
    at_most("journal / cat", r_cat, 1.0)
    summary.append(
        f"Pinned to one CPU, `journal` takes {r2(j['kept_disk_pinned'])} x the time of the limit that keeps what it "
        f"keeps (the counter file's owner, mode and attributes, no temporary file left by a kill, the terminal given "
        f"back at every ending signal) with the counter on {env['DISK_FS']} and {r2(j['kept_tmpfs_pinned'])} x on "
        f"tmpfs, and {r2(j['bare_disk_pinned'])} x and {r2(j['bare_tmpfs_pinned'])} x the bare limit's; unpinned "
        f"{r2(j['kept_disk'])} x and {r2(j['kept_tmpfs'])} x, {r2(j['bare_disk'])} x and {r2(j['bare_tmpfs'])} x. "
        f"With the counter on tmpfs it is {r2(r_cat)} x `cat` of the same text, {r2(r_true)} x `true` and "
        f"{r2(r_fortune)} x `fortune`.")

if has("tty", "tty20", "tty_silent", "tty_silent_screen", "tty_pinned"):
    print("  on a terminal, the program's own time (exec to end; colorset to its finished screen),"
          " and in brackets hyperfine's wall time of the whole pty_run")
    for g, label in (("tty", "answering at once"), ("tty_pinned", "the same, pinned"),
                     ("tty20", "answering after 20 ms"), ("tty_silent", "never answering")):
        d, w = own_pooled[g], wall_pooled[g]
        if g == "tty_silent":
            d, w = {**d, **own_pooled["tty_silent_screen"]}, {**w, **wall_pooled["tty_silent_screen"]}
        print(f"    {label:22s}" + "  ".join(f"{n} {d[n]:.3f} ({w[n]:.3f})"
                                             for n in ("helper", "journal", "journal_limit", "journal_limit_kept",
                                                       "colorset", "colorset_limit") if n in d))
    r_tty = ratio("tty", "journal", "journal_limit")
    r_tty_kept = ratio("tty", "journal", "journal_limit_kept")
    r_tty_pinned = ratio("tty_pinned", "journal", "journal_limit")
    r_tty_kept_pinned = ratio("tty_pinned", "journal", "journal_limit_kept")
    r_tty20 = ratio("tty20", "journal", "journal_limit")
    r_silent = ratio("tty_silent", "journal", "journal_limit")
    r_col = ratio("tty", "colorset", "colorset_limit")
    r_col_pinned = ratio("tty_pinned", "colorset", "colorset_limit")
    r_col20 = ratio("tty20", "colorset", "colorset_limit")
    r_col_silent = ratio("tty_silent_screen", "colorset", "colorset_limit")
    rows += [
        ("journal / limit, terminal", r_tty),
        ("journal / limit that keeps, terminal", r_tty_kept),
        ("journal / limit, terminal, pinned", r_tty_pinned),
        ("journal / limit that keeps, terminal, pinned", r_tty_kept_pinned),
        ("journal / limit, terminal, with pty_run's cost", spread([m["journal"] / m["journal_limit"] for m in wall["tty"]])),
        ("journal / limit, terminal 20 ms away", r_tty20),
        ("journal / limit, silent terminal", r_silent),
        ("colorset / limit, first screen", r_col),
        ("colorset / limit, first screen, pinned", r_col_pinned),
        ("colorset / limit, first screen, 20 ms away", r_col20),
        ("colorset / limit, first screen, silent terminal", r_col_silent),
    ]
    wait_j = own_pooled["tty20"]["journal"] - own_pooled["tty"]["journal"]
    wait_l = own_pooled["tty20"]["journal_limit"] - own_pooled["tty"]["journal_limit"]
    at_most("journal / limit on a terminal 20 ms away", r_tty20, 1.05, " (one round trip)")
    at_most("colorset / limit, first screen, pinned", r_col_pinned, 1.2)
    at_most("colorset / limit, first screen", r_col, 1.2)
    at_most("colorset / limit, first screen 20 ms away", r_col20, 1.2)
    at_most("colorset / limit, first screen, silent terminal", r_col_silent, 1.2)
    summary.append(
        f"On a terminal that answers the cursor query at once `journal` takes {r2(r_tty)} x the bare limit's time "
        f"({r2(r_tty_pinned)} x pinned) and {r2(r_tty_kept)} x the limit that keeps; on a terminal 20 ms away "
        f"{r2(r_tty20)} x (+{wait_j:.1f} ms, the limit +{wait_l:.1f} ms: one round trip). `colorset`'s first screen "
        f"takes {r2(r_col_pinned)} x the time of the limit's one write pinned, {r2(r_col)} x unpinned, "
        f"{r2(r_col20)} x on a terminal 20 ms away and {r2(r_col_silent)} x on one that never answers.")

if rows:
    print()
    print("ratios: median of the rounds' ratios (min to max)")
    for label, s in rows:
        print(f"  {label:50s} {fmt(s)}")
    if has("tty", "tty20"):
        wait_c = own_pooled["tty20"]["colorset"] - own_pooled["tty"]["colorset"]
        print(f"  20 ms terminal over the instant one: journal +{wait_j:.1f} ms, its limit +{wait_l:.1f} ms,"
              f" colorset +{wait_c:.1f} ms (its limit asks nothing)")
    if has("pipe_disk", "pipe_tmpfs"):
        pd, pt = wall_pooled["pipe_disk"], wall_pooled["pipe_tmpfs"]
        print(f"  replacing the counter on disk instead of tmpfs: journal +{pd['journal'] - pt['journal']:.3f} ms,"
              f" limit +{pd['journal_limit'] - pt['journal_limit']:.3f} ms")
    print()

# ---- counts: writes, system calls, bytes, memory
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


def count(path, key):
    for line in open(path):
        k, v = line.split()
        if k == key:
            return int(v)
    raise SystemExit(f"{path}: no {key}")


if env.get("COUNTS") == "1":
    w_journal = writes(P("w_journal.tr"))
    w_limit = writes(P("w_limit.tr"))
    w_pipe = writes(P("w_journal_pipe.tr"))
    screen24 = count(P("colorset24.txt"), "through_prompt")
    screen16 = count(P("colorset16.txt"), "through_prompt")
    # colorset's writes up to its key wait: those before the read of the typed
    # keys, the first read from the terminal once the screen is through its question.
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

    # The least bytes of journal's entry: the query, the cursor hidden while the
    # program runs and shown at its end (the screen's design hides it from the
    # start), the colour SGR journal sends before the text, the text, CR LF after
    # a line with text, LF alone after an empty one (the cursor is already in
    # column 1 there), and ESC [ m to give the terminal its attributes back.
    query = b"\x1b[6n"
    cursor = b"\x1b[?25l\x1b[?25h"
    lines = open(P("text.txt"), "rb").read().split(b"\n")[:-1]
    text_bytes = sum(len(l) for l in lines)

    def least(capture):
        sgrs = re.findall(rb"\x1b\[[0-9;:]*m", capture)
        colour = next((s for s in sgrs if s not in (b"\x1b[m", b"\x1b[0m")), b"")
        moves = sum(2 if l else 1 for l in lines)
        return len(query) + len(cursor) + len(colour) + text_bytes + moves + len(b"\x1b[m"), len(colour), moves

    j24 = open(P("journal24.bin"), "rb").read()
    j16 = open(P("journal16.bin"), "rb").read()
    least24, sgr24, moves = least(j24)
    least16, sgr16, _ = least(j16)
    print("counts")
    print(f"  terminal writes: journal {len(w_journal)} (limit {len(w_limit)}), colorset up to its key wait {w_col};"
          f" journal to a pipe {len(w_pipe)}")
    print(f"  system calls (strace -c): journal {calls_journal_pipe} to a pipe, {calls_journal_tty} on a terminal;"
          f" limit {calls_limit_pipe} and {calls_limit_tty}")
    print(f"  journal entry, 24-bit colour: {len(j24)} bytes, least {least24}"
          f" ({len(j24) / least24 - 1:+.1%}); 16 colours: {len(j16)}, least {least16} ({len(j16) / least16 - 1:+.1%})")
    print(f"    least = query {len(query)} + colour SGR {sgr24} (16 colours: {sgr16}) + text {text_bytes}"
          f" + cursor hidden and shown {len(cursor)} + line moves {moves} ({sum(1 for l in lines if l)} CR LF,"
          f" {sum(1 for l in lines if not l)} LF) + ESC[m 3")
    print(f"  colorset screen through its question: 24-bit {screen24} bytes, 16 colours {screen16}")
    target(f"journal terminal writes {len(w_journal)} <= 3", len(w_journal) <= 3)
    target(f"colorset writes up to its key wait {w_col} <= 4", w_col <= 4)
    target(f"journal entry {len(j24)} bytes within 5% of the least {least24}", len(j24) <= least24 * 1.05)
    target(f"colorset 24-bit screen {screen24} <= 1946 bytes (as before)", screen24 <= 1946)
    summary.append(
        f"Per run: {len(w_journal)} terminal writes ({w_col} for `colorset` up to its key wait), "
        f"{calls_journal_pipe} system calls on a pipe (the limit {calls_limit_pipe}); "
        f"{len(j24)} bytes for an entry that {least24} draw ({len(j24) / least24 - 1:+.0%}); "
        f"a 24-bit `colorset` screen {screen24:,} bytes.")

if env.get("RSS_JOURNAL"):
    rss = {k: int(env["RSS_" + k.upper()]) for k in ("journal", "limit", "cat", "true", "fortune")}
    print(f"  peak RSS KiB (median of 11): journal {rss['journal']}, limit {rss['limit']}, cat {rss['cat']},"
          f" true {rss['true']}, fortune {rss['fortune']}")
    target(f"journal peak RSS {rss['journal']} KiB <= 1.2 x limit {rss['limit']} KiB", rss["journal"] <= 1.2 * rss["limit"])
    summary.append(f"Peak memory {rss['journal']} KiB (the limit {rss['limit']}, `cat` {rss['cat']}).")
if env.get("COUNTS") == "1" or env.get("RSS_JOURNAL"):
    print()

# ---- leading blanks before the counter
blank_sizes = [int(m) for m in env.get("BLANK_MIB", "").split()]
if has("blanks", "blanks_large"):
    print("leading blanks before the counter (tmpfs): time over the plain counter in the same round,"
          " median of the rounds (min to max)")
    per_mib = {}
    for mib in blank_sizes:
        g = "blanks" if mib < 100 else "blanks_large"
        j_extra = diff(g, f"journal_{mib}", "journal")
        l_extra = diff(g, f"journal_limit_{mib}", "journal_limit")
        per_mib[mib] = (j_extra[0] / mib, l_extra[0] / mib)
        print(f"  {mib:3d} MiB: journal +{fmt(j_extra)} ms, {j_extra[0] / mib:.3f} ms per MiB;"
              f" limit +{fmt(l_extra)} ms, {l_extra[0] / mib:.3f} ms per MiB")
    reads_blanks = sum(1 for line in open(P("r_journal_blanks.tr")) if re.match(r"^(?:\d+ +)?read\(", line))
    print(f"  reads of journal with 1 MiB of blanks: {reads_blanks}")
    # The read alone, in the process (bench/bulk/field.cpp): what the blanks
    # cost the library, apart from the rest of a run.
    def field_us(mib):
        return float(open(P(f"field_{mib}.txt")).read().split()[1])
    read_per_mib = {mib: (field_us(mib) - field_us(0)) / 1000 / mib for mib in blank_sizes}
    print("  the read alone, open_for_input and read_number_field: " +
          ", ".join(f"{read_per_mib[m]:.3f} ms per MiB at {m} MiB" for m in blank_sizes))
    for mib in blank_sizes:
        target(f"{mib} MiB of blanks cost the read {read_per_mib[mib]:.3f} ms per MiB <= 0.15",
               read_per_mib[mib] <= 0.15)
    summary.append(
        "Blanks before the counter cost the library's read " +
        ", ".join(f"{read_per_mib[m]:.2f} ms per MiB at {m} MiB" for m in blank_sizes) +
        "; a whole `journal` run " + ", ".join(f"{per_mib[m][0]:.2f}" for m in blank_sizes) +
        " (the limit " + ", ".join(f"{per_mib[m][1]:.2f}" for m in blank_sizes) +
        "), most of that the replaced file's pages freed.")
    print()

# ---- bulk output: a hundred thousand lines against cat of the same bytes
sizes = env.get("BULK_SIZES", "").split()
if has("bulk", "bulk_pinned"):
    n = int(env["BULK_LINES"])
    print(f"bulk output: {n:,} lines of 55 characters through print_text and print_line_end, against cat of the"
          " same bytes; the program's own time, exec to end, ms (pooled), and the rounds' ratios")
    bulk = {}
    for where in sizes + ["pipe"]:
        for pin, g in (("", "bulk"), ("_pinned", "bulk_pinned")):
            bulk[where + pin] = ratio(g, f"lines_{where}", f"cat_{where}")
        label = f"pty {where}" if where != "pipe" else "pipe, read by cat > /dev/null"
        print(f"  {label:30s} unpinned {own_pooled['bulk'][f'lines_{where}']:7.1f} / {own_pooled['bulk'][f'cat_{where}']:6.1f}"
              f" = {fmt(bulk[where])}   pinned {own_pooled['bulk_pinned'][f'lines_{where}']:7.1f} /"
              f" {own_pooled['bulk_pinned'][f'cat_{where}']:6.1f} = {fmt(bulk[where + '_pinned'])}")
    growth = {w: spread([m[f"lines_{w}"] / m[f"lines_{sizes[0]}"] for m in own["bulk"]]) for w in sizes[1:]}
    print("  the program's time on the taller terminals over its time on " + sizes[0] + ": " +
          ", ".join(f"{w} {fmt(growth[w])}" for w in sizes[1:]) + " (unpinned; the model holds at most 200 lines)")
    extra = {}
    for where in sizes:
        per_line = {}
        for who in ("lines", "cat"):
            full = count(P(f"bytes_{who}_{where}_full.txt"), "bytes")
            half = count(P(f"bytes_{who}_{where}_half.txt"), "bytes")
            per_line[who] = (full - half) / (n - n // 2)
        extra[where] = per_line["lines"] - per_line["cat"]
        print(f"  bytes per scrolled line, {where}: lines {per_line['lines']:.2f}, cat {per_line['cat']:.2f}"
              f" ({extra[where]:+.2f})")
    for where in sizes:
        for pin, label in (("_pinned", "pinned"), ("", "unpinned")):
            s = bulk[where + pin]
            at_most(f"bulk output / cat on a {where} pty, {label}", s, 1.2)
    for pin, label in (("_pinned", "pinned"), ("", "unpinned")):
        s = bulk["pipe" + pin]
        at_most(f"bulk output / cat on a pipe, {label}", s, 3)
    for where in sizes:
        target(f"bytes per scrolled line on {where}: {extra[where]:+.2f} over cat, <= +4", extra[where] <= 4)
    summary.append(
        f"A program that prints {n:,} lines of 55 characters through `print_text` and `print_line_end` "
        "(`bench/bulk/lines.cpp`, built against the installed library) takes " +
        ", ".join(f"{r2(bulk[w + '_pinned'])} x" for w in sizes) +
        f" the time of `cat` of the same bytes on a pty of " + ", ".join(sizes) +
        " pinned (" + ", ".join(f"{r2(bulk[w])} x" for w in sizes) + " unpinned), and "
        f"{r2(bulk['pipe_pinned'])} x pinned, {r2(bulk['pipe'])} x unpinned on a pipe read by `cat > /dev/null`; "
        f"each scrolled line sends {extra[sizes[0]]:+.1f} bytes over `cat`'s.")
    print()

# ---- a pasted answer against one-byte reads
if has("paste"):
    mib = int(env["PASTE_MIB"])
    r_paste = ratio("paste", "answer", "paste_limit")
    a, l = own_pooled["paste"]["answer"], own_pooled["paste"]["paste_limit"]
    size = mib * 1048576
    print(f"paste: a {mib} MiB answer, then Enter and three more keys; the program's own time, exec to end")
    print(f"  answer {a / 1000:.2f} s ({a * 1000 / size:.2f} us a byte), one-byte reads {l / 1000:.2f} s"
          f" ({l * 1000 / size:.2f} us a byte): {fmt(r_paste)}")
    left = [open(P(f"u_paste_{r}_answer.bin"), "rb").read() for r in range(group_rounds["paste"])]
    kept = all(x == b"XYZ" for x in left)
    print(f"  keys after the Enter left for the shell: {', '.join(repr(x.decode('latin-1')) for x in left)}"
          f" in the {len(left)} runs of answer (the limit: XYZ in each)")
    at_most("pasted answer / one-byte reads", r_paste, 1.1)
    target("the keys after the pasted answer's Enter stay unread (XYZ in every run)", kept)
    summary.append(
        f"A {mib} MiB answer pasted into `input_number`'s question takes {r2(r_paste)} x the time of a loop of "
        f"one-byte reads on the same pty ({a * 1000 / size:.2f} us a byte against {l * 1000 / size:.2f}); the keys "
        f"after its Enter {'stay unread' if kept else 'do not all stay unread'}.")
    print()

form = (env["LINKAGE"], env["GC"], env["STRIPPED"])
target(f"linked {form[0]}, --gc-sections {form[1]}, installed stripped {form[2]}", form == ("static", "yes", "yes"))

failed = False
for label, ok in targets:
    print(f"{'PASS' if ok else 'FAIL'}  {label}")
    failed |= not ok

head = (
    "`bench/run.sh` (hyperfine, strace, `taskset` and `/usr/bin/time`, installed when missing) times `journal` "
    "and `colorset` against the least programs that do the same job, `bench/journal_limit.c` and "
    "`bench/colorset_limit.c` (static C that sends the same bytes in one write and stores the same way), and "
    "programs of someone else's built against the installed library against `cat` and against one-byte reads; "
    "`bench/README.md` has the details. "
    f"Figures of {time.strftime('%Y-%m-%d', time.gmtime())} on this {env['CORES']}-core machine, medians of "
    "interleaved rounds (min-max). ")
print()
print("---- summary for README.md, Performance ----")
print(textwrap.fill(head + " ".join(summary) + " The programs are static, linked with `--gc-sections` and installed "
                    "stripped.", 105, break_on_hyphens=False))
print("----")
print(f"(bench/run.sh took {time.time() - float(env['STARTED']):.0f} s)")
sys.exit(1 if failed and env["CHECK"] == "1" else 0)
