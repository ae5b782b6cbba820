#!/bin/sh
# A stand-in browser for sign-in tests, named in the host root's opener.txt.
# Given a sign-in URL, it asks the local data centre's sign-in page for it
# (trusting the data centre's authority and reaching it as the host root's
# network.json says) and delivers the redirect the page answers with to the
# local answer server, as a browser would. When the host root holds
# "forge_state.txt", another local page first delivers a forged answer, with
# its own code and a state of its own, to the same answer server. The host
# root's "browser.txt" records the URL ("open <URL>") and each delivery's
# HTTP status ("forged 404", "answer 200"), or "no redirect" when the page
# gave none.
root="$QV_HOST_ROOT"
echo "open $1" >> "$root/browser.txt"
settings="$root/network.json"
ca=$(sed -n 's/.*"trusted_ca_file": *"\([^"]*\)".*/\1/p' "$settings")
port=$(sed -n 's/.*"127\.0\.0\.1:\([0-9]*\)".*/\1/p' "$settings")
location=$(curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{redirect_url}' \
  --cacert "$ca" --connect-to "::127.0.0.1:$port" "$1")
if [ -z "$location" ]; then
  echo "no redirect" >> "$root/browser.txt"
  exit 0
fi
if [ -f "$root/forge_state.txt" ]; then
  status=$(curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{http_code}' \
    "${location%%\?*}?code=forged-code&state=guessed-state")
  echo "forged $status" >> "$root/browser.txt"
fi
status=$(curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{http_code}' "$location")
echo "answer $status" >> "$root/browser.txt"
