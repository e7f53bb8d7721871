#!/bin/sh
# Start-up time of two builds of the program side by side: each run takes the
# banner path (no arguments), which does nothing but start, print and exit,
# so the figure is what loading and starting the program costs.
# Usage: tools/startup-bench.sh DYNAMIC_PROGRAM STATIC_PROGRAM
set -eu
hyperfine -N --warmup 50 --runs 2000 \
    -n dynamic "$1" -n static "$2"
