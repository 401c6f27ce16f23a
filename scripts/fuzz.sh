#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz", clang with the address and undefined-behaviour
# sanitizers) and runs each one for a bounded time, starting from its seed corpus in
# fuzz/corpus/<name>/. Fails when a harness crashes or breaks one of its properties; the input
# that did it is kept in build-fuzz/fuzz-runs/<name>/. Reports the executions per harness.
#   FUZZ_SECONDS   seconds per harness (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"

cmake --preset fuzz
cmake --build --preset fuzz

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
runs=build-fuzz/fuzz-runs
failed=()
report=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  # A harness of the desk's window or of the emulator is built only when that is part of the build.
  if [[ ! -x build-fuzz/fuzz/${name}_fuzz ]]; then
    report+=("$(printf '%-16s not built (its part of the product is not in this build)' "$name")")
    continue
  fi
  # New inputs go to the first directory, so that the committed seeds stay as they are; a later
  # run in the same build tree goes on from what this one found.
  mkdir -p "$runs/$name/corpus"
  args=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1
        -artifact_prefix="$runs/$name/")
  if [[ -f fuzz/dict/$name.dict ]]; then args+=(-dict="fuzz/dict/$name.dict"); fi
  log="$runs/$name/log"
  echo "fuzz: $name for ${seconds} s"
  status=passed
  if ! "build-fuzz/fuzz/${name}_fuzz" "${args[@]}" "$runs/$name/corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
    status=FAILED
    failed+=("$name")
    tail -n 60 "$log"
  fi
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -n 1)
  report+=("$(printf '%-16s %12s executions in %s s  %s' "$name" "${executions:-?}" "$seconds" "$status")")
done

echo "fuzz: executions per harness"
printf '  %s\n' "${report[@]}"
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (crashing inputs and logs in $runs/)" >&2
  exit 1
fi
