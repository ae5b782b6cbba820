#!/bin/sh
# A stand-in opener for tests: records what it was asked to open, one line
# per target, in the host root's "opened.txt".
printf '%s\n' "$*" >> "$QV_HOST_ROOT/opened.txt"
