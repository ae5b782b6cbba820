#!/usr/bin/env python3
"""What the threads of a running program are doing, sampled from /proc.

    python3 bench/qvthread_states.py PROGRAM [PERIOD_MS]

Waits for a process of PROGRAM (the program file's absolute path: others
may run copies of the same program from elsewhere), then every PERIOD_MS (default 20) reads the state of
each of its threads and the kernel function it waits in, until the process
ends. Prints, for each thread name, the share of samples: running, waiting
for the network (poll), for another thread (futex), for the disk (sync,
writeback, journal or page waits, or state D), and other sleeps.
"""
import collections
import os
import sys
import time


def kind(state, wchan):
    if state == "R":
        return "running"
    if "poll" in wchan or "select" in wchan or "epoll" in wchan:
        return "network"
    if "futex" in wchan:
        return "other thread"
    if state == "D" or any(word in wchan for word in ("sync", "writeback", "jbd2", "folio", "page", "bit_wait")):
        return "disk"
    return "other sleep"


def find(program):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == program:
                    return pid
            except OSError:
                pass
    return None


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = os.path.realpath(sys.argv[1])
    period = (int(sys.argv[2]) if len(sys.argv) == 3 else 20) / 1000.0
    pid = None
    while pid is None:
        pid = find(program)
        time.sleep(0.005)
    counts = collections.defaultdict(collections.Counter)
    started = time.monotonic()
    while os.path.exists(f"/proc/{pid}/task"):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            break
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/stat") as stat:
                    text = stat.read()
                with open(f"/proc/{pid}/task/{task}/wchan") as wchan:
                    waits_in = wchan.read()
            except OSError:
                continue
            thread = text[text.index("(") + 1:text.rindex(")")]
            state = text[text.rindex(")") + 2]
            counts[thread][kind(state, waits_in)] += 1
        time.sleep(period)
    kinds = ["running", "network", "other thread", "disk", "other sleep"]
    print(f"{time.monotonic() - started:.1f} s sampled; share of each thread name's samples:")
    print(f"{'thread':<18} {'samples':>8} " + " ".join(f"{k:>12}" for k in kinds))
    for thread, counter in sorted(counts.items(), key=lambda item: -sum(item[1].values())):
        total = sum(counter.values())
        print(f"{thread:<18} {total:>8} " + " ".join(f"{100.0 * counter[k] / total:>11.1f}%" for k in kinds))


if __name__ == "__main__":
    main()
