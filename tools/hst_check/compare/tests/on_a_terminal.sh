#!/bin/sh
# on_a_terminal.sh PREFIX REPORT WINE PROGRAM ARGUMENTS...: runs the Windows PROGRAM under WINE on
# a terminal of its own (util-linux's script), as Wine gives a console only to a program started
# on one, in the Wine prefix PREFIX with a server of its own (made when missing, ended after): a
# console made there has made Windows programs of another prefix's run that started after it end
# at once. Then prints the file REPORT the program wrote its lines to (on the terminal, the
# console redraws them) and ends with the program's exit status.
prefix=$1
report=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wine=$1
if [ ! -f "$prefix/system.reg" ]; then
  "$wine" wineboot --init > /dev/null 2>&1 || { echo "no Wine prefix made in $prefix"; exit 2; }
fi
rm -f "$report"
command=""
for word in "$@"; do
  command="$command '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
script -qec "$command" /dev/null > /dev/null
status=$?
wineserver -k > /dev/null 2>&1
wineserver -w > /dev/null 2>&1
cat "$report" 2> /dev/null || echo "no report written: $report"
exit $status
