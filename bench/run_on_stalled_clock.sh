#!/bin/sh
# Runs a benchmark once with its thread clock stalled now and then
# (stalled_clock_preload.cpp), as on a busy machine: it must pass its
# self-check and still print its timed goals, whatever their verdict.
# Usage: run_on_stalled_clock.sh <preload library> <benchmark> [arguments...]
set -u
preload=$1
shift
out=$(LD_PRELOAD="$preload" "$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
    echo "run_on_stalled_clock: the benchmark failed (status $status) on a stalled clock" >&2
    exit 1
fi
case "$out" in
    *"timed goals: "*"MISSED"*) ;;
    *) echo "run_on_stalled_clock: no timed goal was missed: the clock was not stalled" >&2; exit 1 ;;
esac
case "$out" in
    *"self-check: records and scores as expected"*) ;;
    *) echo "run_on_stalled_clock: no self-check line" >&2; exit 1 ;;
esac
