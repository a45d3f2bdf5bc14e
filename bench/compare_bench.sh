#!/usr/bin/env bash
# What the side-by-side comparison costs under Wine, beside its floor: the engine check alone on
# the same folder (the comparison runs it for both modules first), the default run, and long runs
# with their peak memory (the tool and all its session children at once).
#   bench/compare_bench.sh BUILD_DIR [REPEATS] [LONG_SESSIONS...]
# BUILD_DIR is a win32 build; REPEATS (default 5) runs of the check and of the default run give a
# median; each LONG_SESSIONS (default 2000 20000) is one run, its time and the largest sum of the
# resident memory of the tool and its children, sampled every 0.1 s.
set -euo pipefail
build=$(cd "$1" && pwd)
repeats=${2:-5}
shift $(( $# > 1 ? 2 : 1 ))
long=("$@")
(( ${#long[@]} )) || long=(2000 20000)

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
tool=$build/tools/hst_check.exe
module=$build/bin/F9388FDD-EEEA-459F-9246-E7AC017E0062.dll
other=$build/tests/win32/against/copy/F9388FDD-EEEA-459F-9246-E7AC017E0062.dll
engine=$build/tests/win32/engines/standin
for file in "$tool" "$module" "$other" "$engine/Velkor.dll"; do
  [[ -e "$file" ]] || { echo "compare_bench: $file is missing: build the win32 preset first" >&2; exit 1; }
done
wineserver -p >/dev/null 2>&1 || true
wine wineboot --init >/dev/null 2>&1 || true

seconds() { date +%s.%N; }
# One run of the command: its wall time in seconds, and it must exit with the status given.
timed() {
  local want=$1
  shift
  local start end status=0
  start=$(seconds)
  "$@" >/dev/null 2>&1 || status=$?
  end=$(seconds)
  (( status == want )) || { echo "compare_bench: '$*' exited with $status, not $want" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The resident memory of every process of this build's tool, in KiB (Wine starts the session
# children apart from the tool: they are found by the program's full path in their command lines,
# which no other build's have).
resident() {
  local total=0 pid rss
  # The build's own path, its separators either way ('/' for the tool, '\' for its children).
  for pid in $(pgrep -f -- "${build//\//.}.tools.hst_check.exe"); do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$(( total + ${rss:-0} ))
  done
  echo "$total"
}

check=$(for _ in $(seq "$repeats"); do timed 0 wine "$tool" --module "$module" "$engine"; done | median)
default=$(for _ in $(seq "$repeats"); do
  timed 0 wine "$tool" --module "$module" --against "$other" --seed 7 "$engine"; done | median)
printf '| run | time (s) | peak memory, tool and children (MiB) |\n|---|---:|---:|\n'
printf '| the engine check alone (median of %d) | %.2f | |\n' "$repeats" "$check"
printf '| --against, 300 sessions, the default (median of %d) | %.2f (%.1f times the check) | |\n' \
  "$repeats" "$default" "$(awk -v a="$default" -v b="$check" 'BEGIN { print a / b }')"
for sessions in 300 "${long[@]}"; do
  peak=0
  start=$(seconds)
  wine "$tool" --module "$module" --against "$other" --seed 7 --sessions "$sessions" "$engine" >/dev/null 2>&1 &
  run=$!
  while kill -0 "$run" 2>/dev/null; do
    now=$(resident)
    (( now > peak )) && peak=$now
    sleep 0.1
  done
  status=0
  wait "$run" || status=$?
  (( status == 0 )) || { echo "compare_bench: $sessions sessions exited with $status" >&2; exit 1; }
  end=$(seconds)
  printf '| --against, %d sessions | %.2f | %.0f |\n' "$sessions" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
