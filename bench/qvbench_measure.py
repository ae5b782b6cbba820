#!/usr/bin/env python3
"""Runs a command and writes what it cost to a file, for the shell benchmarks.

    python3 bench/qvbench_measure.py [--children] FIGURES -- COMMAND [ARGUMENT...]

FIGURES gets one line, "wall_ms self_cpu_ms children_cpu_ms self_peak_kb
children_peak_kb". Without --children the command's own figures include
those of every process it waited for (its peak: the largest of them), and
the children's are 0. With --children they are apart:
  self_cpu_ms       user and system CPU of the command's own process;
  children_cpu_ms   that of every process it waited for (for the engine: its
                    upload workers);
  self_peak_kb      the process's own peak resident memory (VmHWM);
  children_peak_kb  the peak of the largest process it started, at any depth.
Each process is read at its exit: the command and its children are traced
(no system calls, only the starts and exits of their processes and threads
and the signals they get), and stopped for the moment their memory is still
there to read. The command's output and exit code pass through.
"""
import ctypes
import os
import sys
import time

PTRACE_CONT = 7
PTRACE_SEIZE = 0x4206
PTRACE_O_TRACEFORK = 0x02
PTRACE_O_TRACEVFORK = 0x04
PTRACE_O_TRACECLONE = 0x08
PTRACE_O_TRACEEXIT = 0x40
PTRACE_EVENT_EXIT = 6
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, pid, data):
    return libc.ptrace(request, pid, None, ctypes.c_void_p(data)) == 0


def own_figures(pid):
    """(self CPU ms, reaped children's CPU ms, VmHWM kB, thread group id)."""
    ticks = os.sysconf("SC_CLK_TCK")
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
    user, system, cuser, csystem = (int(fields[i]) for i in (11, 12, 13, 14))
    peak, group = 0, 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
            elif line.startswith("Tgid:"):
                group = int(line.split()[1])
    return (user + system) * 1000 // ticks, (cuser + csystem) * 1000 // ticks, peak, group


def run_plain(command):
    """Figures of a command waited for as a whole."""
    start = time.monotonic()
    pid = os.spawnvp(os.P_NOWAIT, command[0], command)
    _, status, usage = os.wait4(pid, 0)
    wall_ms = int((time.monotonic() - start) * 1000)
    cpu_ms = int((usage.ru_utime + usage.ru_stime) * 1000)
    return status, f"{wall_ms} {cpu_ms} 0 {usage.ru_maxrss} 0"


def run_traced(command):
    """Figures of a command and, apart, of the processes it started."""
    go_read, go_write = os.pipe()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.close(go_write)
        os.read(go_read, 1)  # until the parent traces it
        os.close(go_read)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.close(go_read)
    options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT
    traced = ptrace(PTRACE_SEIZE, pid, options)
    os.write(go_write, b"x")
    os.close(go_write)
    if not traced:
        print("qvbench_measure: could not trace the command", file=sys.stderr)
    own = None
    children_peak = 0
    while True:
        # Any traced thread: the command's and its descendants'.
        tid, status, usage = os.wait4(-1, WALL)
        if not os.WIFSTOPPED(status):
            if tid == pid:
                break
            continue
        event = (status >> 16) & 0xFF
        signal = 0
        if event == PTRACE_EVENT_EXIT:
            try:
                figures = own_figures(tid)
            except (OSError, IndexError, ValueError):
                figures = None
            if figures is not None and figures[3] == tid:  # a process's main thread
                if tid == pid:
                    own = figures
                else:
                    children_peak = max(children_peak, figures[2])
        elif event == 0:
            signal = os.WSTOPSIG(status)  # a signal: deliver it
        ptrace(PTRACE_CONT, tid, signal)
    wall_ms = int((time.monotonic() - start) * 1000)
    total_ms = int((usage.ru_utime + usage.ru_stime) * 1000)
    if own is None:
        return status, f"{wall_ms} {total_ms} 0 {usage.ru_maxrss} 0"
    self_ms, children_ms, self_peak, _ = own
    # The exit itself (unmapping) comes after the reading.
    self_ms = max(self_ms, total_ms - children_ms)
    return status, f"{wall_ms} {self_ms} {children_ms} {self_peak} {children_peak}"


def main():
    arguments = sys.argv[1:]
    children = bool(arguments) and arguments[0] == "--children"
    if children:
        arguments = arguments[1:]
    if len(arguments) < 3 or arguments[1] != "--":
        sys.exit("usage: qvbench_measure.py [--children] FIGURES -- COMMAND [ARGUMENT...]")
    figures_file, command = arguments[0], arguments[2:]
    status, figures = run_traced(command) if children else run_plain(command)
    with open(figures_file, "w") as out:
        out.write(figures + "\n")
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
