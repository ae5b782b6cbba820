#!/bin/sh
# An engine whose answer is the file "answer.txt" beside it; it writes its
# arguments, one a line, to "args.txt" and, when asked, a warning on
# standard error.
here="$(dirname "$0")"
printf '%s\n' "$@" >"$here/args.txt"
[ -e "$here/stderr.txt" ] && cat "$here/stderr.txt" >&2
cat "$here/answer.txt"
