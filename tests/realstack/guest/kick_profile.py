"""Where the host thread's time of Kick goes on the real stack: the
real-stack benchmark under strace (the main thread's system calls, cut
into calls by the benchmark's marker writes) and under perf (on-CPU
samples of the main thread, by library and symbol)."""

import os
import re
import statistics
import subprocess

# 1766745001.123456 sendto(5, "*\260\0\310", 4, MSG_NOSIGNAL, NULL, 0) = 4 <0.000045>
SYSCALL = re.compile(r"^(\d+\.\d+) (\w+)\((.*)\)\s+= (.*?) <(\d+\.\d+)>$")
MARKER = re.compile(r'^-1, "(.)", 1$')


def parse_strace(path):
    """Calls by kind ("K" Kick, "S" bare sends): each a (wall us, [(name, us)])."""
    calls = {"K": [], "S": []}
    current = None
    with open(path, errors="replace") as f:
        for line in f:
            m = SYSCALL.match(line.strip())
            if not m:
                continue
            stamp, name, args, _, seconds = m.groups()
            stamp, us = float(stamp), float(seconds) * 1e6
            marker = MARKER.match(args) if name == "write" else None
            if marker and marker.group(1) in calls:
                # The time stamp is the call's start; the call starts after it returned.
                current = (marker.group(1), stamp + us * 1e-6, [])
            elif marker and marker.group(1) == ">" and current is not None:
                kind, start, syscalls = current
                calls[kind].append(((stamp - start) * 1e6, syscalls))
                current = None
            elif current is not None:
                if name == "futex":  # by operation: a wake-up or a wait
                    op = re.search(r"FUTEX_(\w+?)(?:_PRIVATE)?\b", args)
                    name = "futex %s" % (op.group(1) if op else "?")
                current[2].append((name, us))
    return calls


def summarize_strace(calls, label):
    lines = []
    if not calls:
        return ["profile: strace %s: no calls" % label]
    walls = [w for w, _ in calls]
    in_kernel = [sum(us for _, us in s) for _, s in calls]
    names = {}
    for _, syscalls in calls:
        for name, us in syscalls:
            names.setdefault(name, []).append(us)
    parts = ", ".join(
        "%s x%.2f (median %.0f us)" % (n, len(v) / len(calls), statistics.median(v))
        for n, v in sorted(names.items(), key=lambda kv: -sum(kv[1])))
    lines.append("profile: strace %s: %d calls, median %.0f us under strace, of it %.0f us in "
                 "system calls; per call: %s" % (label, len(calls), statistics.median(walls),
                                                 statistics.median(in_kernel), parts or "none"))
    return lines


def run_strace(bench, library, out, rounds=60):
    trace = os.path.join(out, "bench-strace.txt")
    run = subprocess.run(["strace", "-ttt", "-T", "-o", trace, bench, library, str(rounds),
                          "--marked"], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        return ["profile: strace run failed (%d): %s" % (run.returncode, run.stderr.strip()[-200:])]
    calls = parse_strace(trace)
    return (summarize_strace(calls["K"], "Kick(200)") +
            summarize_strace(calls["S"], "two bare sends"))


# Every sample is this many nanoseconds of the thread's time on a processor.
PERF_PERIOD_NS = 100000


def perf_categories(data, pid, span):
    """Samples of the main thread by where they were taken: the system call
    they were in (from the kernel's call chain), other kernel work, or the
    user-space library and symbol of the leaf frame."""
    run = subprocess.run(["perf", "script", "-i", data, "--tid", str(pid), "--time",
                          "%.6f,%.6f" % span, "-F", "tid,ip,sym,dso"],
                         capture_output=True, text=True, timeout=180)
    counts = {}
    frames = []

    def flush():
        if not frames:
            return
        category = None
        for sym, dso in frames:
            m = re.match(r"__(?:x64|ia32)_sys_(\w+)", sym)
            if m:
                category = "syscall " + m.group(1)
                break
        if category is None:
            sym, dso = frames[0]
            if "kernel" in dso:
                category = "kernel, no system call: %s" % sym.split("+")[0]
            else:
                lib = os.path.basename(dso.strip("()")).split(".so")[0]
                category = "%s %s" % (lib, sym.split("+")[0])
        counts[category] = counts.get(category, 0) + 1
        frames.clear()

    for line in run.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith("\t"):  # a sample's header line; its frames follow
            flush()
            continue
        parts = line.split(None, 1)
        if len(parts) == 2:
            rest = parts[1]
            dso = rest[rest.rfind(" (") + 1:] if " (" in rest else ""
            sym = rest[:rest.rfind(" (")] if " (" in rest else rest
            frames.append((sym, dso))
    flush()
    return counts


def compare_perf(bench, library, out, rounds=300):
    """The main thread's time on a processor per call, Kick alone against the
    bare sends alone: what Kick spends beyond the sends, by category."""
    data = "/tmp/bench-perf.data"
    run = subprocess.run(["perf", "record", "-q", "-g", "-k", "CLOCK_MONOTONIC", "-e", "cpu-clock",
                          "-c", str(PERF_PERIOD_NS), "-o", data, "--", bench, library, str(rounds),
                          "--phased"], capture_output=True, text=True, timeout=180)
    with open(os.path.join(out, "bench-perf.log"), "w") as f:
        f.write(run.stderr)
    pid, spans = None, {}
    for line in run.stderr.splitlines():
        if line.startswith("bench: pid "):
            pid = int(line.split()[-1])
        elif line.startswith("bench: phase "):
            words = line.split()
            spans[words[2]] = (float(words[-3]), float(words[-1]))
    if run.returncode != 0 or pid is None or len(spans) != 2:
        raise RuntimeError("perf failed (%d): %s" % (run.returncode, run.stderr.strip()[-200:]))
    # Only the phases: not the library's start or the search for its socket.
    kick, send = ({k: v * PERF_PERIOD_NS / 1000.0 / rounds
                   for k, v in perf_categories(data, pid, spans[phase]).items()}
                  for phase in ("Kick", "sends"))
    rows = sorted(set(kick) | set(send), key=lambda k: -(kick.get(k, 0) - send.get(k, 0)))
    lines = ["profile: perf, main thread on a processor per call (under perf), us: Kick %.0f, "
             "two bare sends %.0f" % (sum(kick.values()), sum(send.values()))]
    for k in rows:
        a, b = kick.get(k, 0.0), send.get(k, 0.0)
        if max(a, b) >= 2.0:
            lines.append("profile: perf   %-52s Kick %6.1f  sends %6.1f  difference %+6.1f" %
                         (k, a, b, a - b))
    return lines
