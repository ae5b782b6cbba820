#!/usr/bin/env python3
"""Where the restore's first seconds go, from a system-call trace of the restore driver.

    strace -f -ttt -e trace=openat,sendto,recvfrom -o TRACE qvrestoredriver ...
    python3 bench/qvrestore_wait.py TRACE

Marks in the trace: the driver's start (its first line), the candidate
list's archive written ("candidate_list.zip" opened to write), the list
read ("candidate_list.txt" opened to read), and the first restored file
(the first new file made beneath a destination folder: the restore makes
each as ".qvnew-" and a random name, moved over its own name once
written). For each step between two marks:
its wall seconds, and of them the seconds in which at least one request
waited for the data centre (from a connection's last send of a request to
its first bytes of the reply; the client had nothing else to do unless
another of its threads was busy), the rest being the client's own (its
CPU, its disk, its waits on itself).
"""
import re
import sys

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((\d+)?")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>")
RESULT = re.compile(r"=\s+(-?\d+)")


def read_events(path):
    """(time, pid, call, fd, result, text) of every finished call."""
    pending = {}
    events = []
    with open(path, encoding="utf-8", errors="replace") as trace:
        for raw in trace:
            match = LINE.match(raw.rstrip("\n"))
            if not match:
                continue
            pid, stamp, text = match.group(1), float(match.group(2)), match.group(3)
            if text.endswith("<unfinished ...>"):
                pending[pid] = (stamp, text)
                continue
            resumed = RESUMED.match(text)
            if resumed and pid in pending:
                # The call's start is where its arguments are.
                started, first = pending.pop(pid)
                text = first.replace("<unfinished ...>", "") + text[resumed.end():]
            call = CALL.match(text)
            if not call:
                continue
            result = RESULT.search(text.rsplit(")", 1)[-1] if ")" in text else text)
            events.append((stamp, pid, call.group(1), call.group(2),
                           int(result.group(1)) if result else -1, text))
    return events


def server_waits(events):
    """Intervals in which a connection waited for its reply."""
    intervals = []
    last_send = {}
    for stamp, _pid, call, fd, result, _text in events:
        if fd is None:
            continue
        if call == "sendto" and result > 0:
            last_send[fd] = stamp
        elif call == "recvfrom" and result > 0 and fd in last_send:
            intervals.append((last_send.pop(fd), stamp))
    return intervals


def covered(intervals, start, end):
    """Seconds of [start, end] that lie in at least one interval."""
    pieces = sorted((max(a, start), min(b, end)) for a, b in intervals if b > start and a < end)
    total, reach = 0.0, start
    for a, b in pieces:
        if b <= reach:
            continue
        total += b - max(a, reach)
        reach = b
    return total


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    events = read_events(sys.argv[1])
    if not events:
        sys.exit("no system calls in the trace")
    marks = [("driver started", events[0][0])]
    wanted = [
        ("candidate list's archive written", lambda t: "candidate_list.zip" in t and "O_CREAT" in t),
        ("candidate list read", lambda t: "candidate_list.txt" in t and "O_RDONLY" in t),
        ("first file made", lambda t: ".qvnew-" in t and "O_CREAT" in t),
    ]
    for name, test in wanted:
        for stamp, _pid, call, _fd, result, text in events:
            if call == "openat" and result >= 0 and stamp >= marks[-1][1] and test(text):
                marks.append((name, stamp))
                break
        else:
            print(f"not found in the trace: {name}")
            break
    waits = server_waits(events)
    print("step                                         wall s   data centre s   client s")
    for (was, start), (name, end) in zip(marks, marks[1:]):
        wall = end - start
        server = covered(waits, start, end)
        print(f"{was + ' -> ' + name:<44} {wall:7.3f}   {server:13.3f}   {wall - server:8.3f}")
    wall = marks[-1][1] - marks[0][1]
    server = covered(waits, marks[0][1], marks[-1][1])
    print(f"{'whole':<44} {wall:7.3f}   {server:13.3f}   {wall - server:8.3f}")


if __name__ == "__main__":
    main()
