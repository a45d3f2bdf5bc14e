#!/bin/sh
# The engine check of one working engine copied into folders whose names hold each character
# Windows allows in a name that a command line, a search path or a format string may treat
# specially. A CMake list cannot carry ';', so the table is here.
#   folder_names.sh ENGINE_FOLDER WORK_FOLDER CHECK_COMMAND...
# Each case must end "verdict: compatible", exit status 0, with the trial bound to the copy; the
# last line counts the cases that did, and the status is the number that did not.
engine=$1
work=$2
shift 2
failed=0
passed=0
for name in 'a;b' 'a ;b' 'a%b' '%PATH%' 'a&b' 'a^b' 'a!b' 'a,b' "a'b" 'a=b' 'a#b' 'a[b' 'a]b' 'a{b' 'a}b' \
            'a~b' 'a+b' 'a@b' 'a$b' '$HOME' ";%&^!,'=#[]{}~+@\$"; do
  folder="$work/$name"
  rm -rf "$folder"
  mkdir -p "$folder" && cp "$engine"/*.dll "$folder"/ || exit 100
  windows="Z:$(printf '%s' "$folder" | tr / '\\')"
  output=$("$@" "$windows" 2>&1)
  status=$?
  case "$output" in
    *"ok        trial: the module loaded with $windows\\Velkor.dll"*"verdict: compatible"*)
      if [ $status -eq 0 ]; then passed=$((passed + 1)); continue; fi ;;
  esac
  failed=$((failed + 1))
  printf 'FAILED for the folder %s (status %s):\n%s\n' "$windows" "$status" "$output"
done
printf '%s folder names: compatible\n' "$passed"
exit $failed
