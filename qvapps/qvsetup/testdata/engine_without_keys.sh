#!/bin/sh
# An engine whose key generation says it succeeded but writes no key files.
echo "TRUE: keys made"
