#!/bin/sh
# A stand-in upload engine for the control panel's runners, installed as
# "qvuplink.exe". In the host root it appends its arguments as one line to
# "uplink_calls.txt"; when "uplink_keydir.txt" names a host folder, it appends
# one line per file there, "<mode> <content>", to "uplink_keys.txt"; then it
# prints "uplink_answer.txt" and ends, or, when that file holds "HANG", waits
# until it is ended.
root="$QV_HOST_ROOT"
printf '%s\n' "$*" >> "$root/uplink_calls.txt"
if [ -f "$root/uplink_keydir.txt" ]; then
    dir=$(cat "$root/uplink_keydir.txt")
    for file in "$dir"/*; do
        [ -f "$file" ] && printf '%s %s\n' "$(stat -c %a "$file")" "$(cat "$file")" >> "$root/uplink_keys.txt"
    done
fi
if [ "$(cat "$root/uplink_answer.txt" 2>/dev/null)" = "HANG" ]; then
    exec sleep 600
fi
cat "$root/uplink_answer.txt" 2>/dev/null
exit 0
