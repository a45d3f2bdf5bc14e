#!/bin/sh
# on_a_terminal.sh REPORT COMMAND...: runs COMMAND on a terminal of its own (util-linux's script),
# as Wine gives a console only to a program started on one, then prints the file REPORT the
# program wrote its lines to (what it writes on the terminal the console redraws) and ends with
# the program's exit status.
report=$1
shift
rm -f "$report"
command=""
for word in "$@"; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
script -qec "$command" /dev/null > /dev/null
status=$?
cat "$report" 2> /dev/null || echo "no report written: $report"
exit $status
