#!/bin/sh
# Runs one script test: kelo-run SCRIPT, compared with SCRIPT's .out file.
# The expected file holds the standard output; when the run exits with a
# status other than 0, a line "exit N" and what it wrote on standard error
# follow, so a test of an uncaught exception states its report too.
# Usage: run_script_test.sh KELO_RUN SCRIPT.kelo   (run from the script's directory)
kelo_run=$1
script=$2
expected=${script%.kelo}.out
actual=$(mktemp) || exit 2
errors=$(mktemp) || exit 2
trap 'rm -f "$actual" "$errors"' EXIT
"$kelo_run" "$(basename "$script")" >"$actual" 2>"$errors"
status=$?
if [ $status -ne 0 ]; then
  printf 'exit %d\n' $status >>"$actual"
  cat "$errors" >>"$actual"
fi
if ! diff -u "$expected" "$actual"; then
  echo "script test failed: $script" >&2
  exit 1
fi
exit 0
