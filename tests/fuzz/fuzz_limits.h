// The limits of a fuzzing run, in one place: the harnesses, the replay
// program and tests/fuzz/run.sh (which reads the numbers from the lines
// below, so keep them plain "#define NAME number") all take them from here.
#ifndef VELQUIST_TESTS_FUZZ_LIMITS_H
#define VELQUIST_TESTS_FUZZ_LIMITS_H

// Resident memory of one execution before it counts as out of memory (MiB).
#define VELQUIST_FUZZ_RSS_LIMIT_MB 2048
// Largest single allocation (MiB): larger ones fail, as they would on the
// board, so inputs that declare huge pictures take the allocation-failure paths.
#define VELQUIST_FUZZ_MAX_ALLOCATION_MB 64
// Seconds one input may take under libFuzzer, and in the replay (which runs
// in the slower Debug sanitize build).
#define VELQUIST_FUZZ_TIMEOUT_S 10
#define VELQUIST_FUZZ_REPLAY_TIMEOUT_S 30

#endif
