#!/bin/sh
# Runs every fuzz harness of a fuzz build for a bounded time and prints the
# executions of each.  Usage: tests/fuzz/run.sh BUILD_DIR SECONDS [PROCESSES]
# Each harness starts from its seed corpus (written by fuzz_seeds), its
# regression inputs and what earlier runs kept in BUILD_DIR/corpus/.  Inputs
# that crash, leak or time out are written to BUILD_DIR/artifacts/<harness>/;
# the script fails when there is any.  FUZZ_HARNESSES limits the run to some
# harnesses, FUZZ_FLAGS adds libFuzzer flags.
set -u

build=$1
seconds=$2
forks=${3:-1}
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$build" && pwd)

# The memory and time limits, from the one header that the harnesses use too.
limit() { sed -n "s/^#define $1 \([0-9][0-9]*\).*/\1/p" "$top/tests/fuzz/fuzz_limits.h"; }
rss_limit=$(limit VELQUIST_FUZZ_RSS_LIMIT_MB)
timeout=$(limit VELQUIST_FUZZ_TIMEOUT_S)
[ -n "$rss_limit" ] && [ -n "$timeout" ] || { echo "run.sh: no limits in fuzz_limits.h" >&2; exit 2; }

"$build/tests/fuzz/fuzz_seeds" "$build/seeds" || exit 1

summary=""
failed=0
for harness in "$build"/tests/fuzz/*_fuzz; do
    name=$(basename "$harness")
    if [ -n "${FUZZ_HARNESSES:-}" ]; then
        case " $FUZZ_HARNESSES " in *" $name "*) ;; *) continue ;; esac
    fi
    corpus=$build/corpus/$name
    artifacts=$build/artifacts/$name
    log=$build/logs/$name.log
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    echo "== $name: $seconds s, $forks process(es)"
    # The harnesses open data/fonts/ relative to the top of the checkout.
    dirs=$corpus
    for dir in "$build/seeds/$name" "$top/tests/fuzz/regressions/$name"; do
        [ -d "$dir" ] && dirs="$dirs $dir"
    done
    # shellcheck disable=SC2086
    (cd "$top" && "$harness" -fork="$forks" -max_total_time="$seconds" -timeout="$timeout" \
        -rss_limit_mb="$rss_limit" -close_fd_mask=3 -artifact_prefix="$artifacts/" \
        ${FUZZ_FLAGS:-} $dirs) >"$log" 2>&1
    status=$?
    # In fork mode the last "#N:" line counts every execution of every process.
    runs=$(sed -n 's/^#\([0-9][0-9]*\):* .*/\1/p' "$log" | tail -n 1)
    found=$(find "$artifacts" -type f | wc -l)
    line="$name: ${runs:-0} executions in $seconds s"
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        line="$line, FAULT (exit $status, $found input(s) in $artifacts, log $log)"
        failed=1
    fi
    echo "$line"
    summary="$summary$line
"
done

echo "== fuzzing summary"
printf '%s' "$summary"
exit $failed
