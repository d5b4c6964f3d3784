#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (as many at once as there are cores) on a scratch copy
# of its seed corpus and fails on the first crash or broken invariant. Builds nothing: the
# targets come from BIN_DIR (default build-fuzz/bin). New inputs go to a temporary folder,
# never into the checked-in corpus; the seeds and any saved regressions (regressions/<target>/)
# are only read.
#   fuzz/run_all.sh [SECONDS] [BIN_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-20}
bin_dir=${2:-$here/../build-fuzz/bin}
# Larger than the default 4096, so that a whole interrupt transfer of 511 records and the
# deep hive seeds fit in one input.
max_len=16384

targets=()
for folder in "$here"/corpus/*/; do
    targets+=("$(basename "$folder")")
done
for target in "${targets[@]}"; do
    if [ ! -x "$bin_dir/fuzz_$target" ]; then
        echo "fuzz_$target is not built in $bin_dir (./dev fuzz builds it)" >&2
        exit 2
    fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvek-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# One target's run in its scratch folder; its exit status is kept in the folder's `status`.
fuzz_one() { # target
    local target=$1 work=$scratch/$1 status=0
    local seeds=("$here/corpus/$target")
    if [ -d "$here/regressions/$target" ]; then
        seeds+=("$here/regressions/$target")
    fi
    "$bin_dir/fuzz_$target" "$work/corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1 || status=$?
    echo "$status" >"$work/status"
}

# As many targets at once as there are cores: each is one process on one core.
jobs=$(nproc)
for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n
    done
    fuzz_one "$target" &
done
wait

failed=()
printf '%-20s %12s %8s  %s\n' target executions corpus result
for target in "${targets[@]}"; do
    work=$scratch/$target
    log=$work/log
    status=$(cat "$work/status")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    units=$(find "$work/corpus" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        printf '%-20s %12s %8s  %s\n' "$target" "${execs:-?}" "$units" ok
        continue
    fi
    printf '%-20s %12s %8s  %s\n' "$target" "${execs:-?}" "$units" "FAILED (exit $status)"
    failed+=("$target")
    # Keep what reproduces the failure: the scratch folder goes when the script ends.
    keep=${FUZZ_FAILURES_DIR:-$here/../build-fuzz/failures}/$target
    mkdir -p "$keep"
    cp "$work/artifacts/"* "$keep/" 2>/dev/null || true
    cp "$log" "$keep/log"
    grep -E 'ERROR|invariant broken|runtime error' "$log" | head -5 >&2 || true
    echo "  input and log kept in $keep" >&2
done

echo "$((${#targets[@]} - ${#failed[@]})) targets passed, ${#failed[@]} failed"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
