// A process killed at one of its writes, as a power cut or a killed process
// leaves its files: the program runs under strace, whose system-call
// tampering sends SIGKILL to the process as it enters the chosen write, so
// that write and everything after it never reach the disk.
//
// A kill is aimed at a set of whole host paths (strace's -P: a write counts
// when the file its descriptor names is one of them) and at the N-th such
// write of a thread (strace counts calls per thread). What the enumeration
// draws from is a fault-free run traced once: the writes of each file, per
// thread, so that a kill at N of a file's writes is met when the program
// runs as it did then.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvdiskfault.h"

// The system calls that write to a file, as strace names them.
const char* QvWriteSyscalls();

// What a traced fault-free run wrote: by host path as strace shows it, by
// thread (its id as strace shows it), the number of writes.
using QvWriteTable = std::map<std::string, std::map<std::string, uint64_t>>;

// Runs the host program with its arguments under strace (children and
// threads followed) with no fault, for at most timeLimitMs; strace's lines
// go to logPath, the sanitizers' reports to files beginning with
// sanitizerLog (their leak check is off under a tracer). *writes (not null)
// receives every file written.
QvDiskFaultRun QvRunCountingWrites(const std::string& hostProgram,
                                   const std::vector<std::string>& arguments,
                                   const std::string& logPath, const std::string& sanitizerLog,
                                   long long timeLimitMs, QvWriteTable* writes);

// Runs the host program under strace and kills it (SIGKILL, the whole
// process) as one of its threads enters its n-th write (from 1) to any of
// hostPaths. The run's killedBySignal holds strace's "+++ killed by SIGKILL
// +++" line when the kill came; exitCode is -1 then. A program that never
// made that many writes to those files ends as it would.
QvDiskFaultRun QvRunKilledAtWrite(const std::string& hostProgram,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& hostPaths, uint64_t n,
                                  const std::string& logPath, const std::string& sanitizerLog,
                                  long long timeLimitMs);
