#!/usr/bin/env bash
# A comparison disturbed from outside while it runs, as a user or the machine might:
#   disturbed_run.sh interrupt|kill-child|stall-children MARK COMMAND...
# interrupt: SIGINT to the program (what Ctrl-C is under Wine) once its session children run;
# kill-child: one session child killed by its process id; stall-children: the session children
# stopped for 3 s three times, then for 0.1 s thirty times, as a machine that swaps or is shared
# stalls processes. MARK is a text in the children's command
# lines that no other run's has (Wine starts them apart from the program: they are found by their
# command lines). Prints the program's output, then its exit status as "exit N" and what was done
# ("disturbed: ..."), so that a test can tell a run that ended before it could be disturbed.
set -uo pipefail
mode=$1
mark=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1 &
program=$!
disturbed="nothing"
for _ in $(seq 1 1200); do
  child=$(pgrep -f -- "--session-child.*$mark" | head -n 1)
  if [[ -n "$child" ]]; then
    case "$mode" in
      interrupt) kill -INT "$program" && disturbed="interrupted" ;;
      # Once it has the module mapped (Wine maps a DLL's file: its path is in the child's maps),
      # however long a busy machine takes: a kill during the load is not told from the module's
      # own end.
      kill-child)
        for _ in $(seq 1 1200); do
          grep -qE "$mark" "/proc/$child/maps" 2>/dev/null && break
          sleep 0.05
        done
        sleep 0.2
        kill -KILL "$child" && disturbed="killed a session child"
        ;;
      # The first stall as the children warm up after their load, the others while they run
      # sessions.
      stall-children)
        for _ in $(seq 1 1200); do
          grep -qE "$mark" "/proc/$child/maps" 2>/dev/null && break
          sleep 0.05
        done
        stalls=0
        # stall SECONDS: the children stopped that long; false once there are none.
        stall() {
          local children
          children=$(pgrep -f -- "--session-child.*$mark")
          [[ -n "$children" ]] || return 1
          kill -STOP $children
          sleep "$1"
          kill -CONT $children
          stalls=$((stalls + 1))
        }
        for pause in 0 0.7 1.5; do
          sleep "$pause"
          stall 3 || break
        done
        for _ in $(seq 1 30); do
          stall 0.1 || break
          sleep 0.05
        done
        disturbed="stalled the session children $stalls times"
        ;;
    esac
    break
  fi
  kill -0 "$program" 2>/dev/null || break
  sleep 0.05
done
wait "$program"
status=$?
cat "$out"
echo "exit $status"
echo "disturbed: $disturbed"
