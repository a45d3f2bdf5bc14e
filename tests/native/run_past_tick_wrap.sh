#!/bin/sh
# Runs PROGRAM with the monotonic clocks moved 5 000 000 s (about 57.9 days) ahead, past the tick
# count's 2^32 ms wrap, in a time namespace of its own. Where the kernel or the environment
# refuses time namespaces, exits 77, which the test reports as skipped.
program=$1
offset=5000000
if ! unshare --time --fork --monotonic="$offset" true 2>/dev/null; then
  echo "time namespaces are not available here: skipped"
  exit 77
fi
exec unshare --time --fork --monotonic="$offset" "$program"
