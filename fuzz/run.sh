#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD.
#   fuzz/run.sh fuzz BUILD [SECONDS [PARALLEL]]  every target for SECONDS (60),
#       PARALLEL at a time (9), growing a working corpus in BUILD/corpus/;
#       a finding is written to BUILD/artifacts/<target>/.
#   fuzz/run.sh replay BUILD  every seed and every fuzz/regressions/ file once.
# Fails on any crash, leak, time-out, out-of-memory or sanitizer report.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=${1:?mode: fuzz or replay}
build=${2:?build folder}
seconds=${3:-60}
parallel=${4:-9}

# FUZZ_TARGETS="server lang" limits a run to those targets.
targets=()
for f in fuzz/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
if [ -n "${FUZZ_TARGETS:-}" ]; then read -r -a targets <<<"$FUZZ_TARGETS"; fi

# A slow input (a hang) is a failure; so is an input that needs more than
# 2 GiB. Leaks are reported by default.
common=(-timeout=10 -rss_limit_mb=2048 -dict=fuzz/korvak.dict)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
case "$mode" in
  replay)
    for t in "${targets[@]}"; do
      inputs=()
      for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do
        [ -d "$d" ] && for f in "$d"/*; do [ -f "$f" ] && inputs+=("$f"); done
      done
      [ ${#inputs[@]} -eq 0 ] && continue
      if "$build/fuzz_$t" "${common[@]}" "${inputs[@]}" >"$build/replay_$t.log" 2>&1; then
        echo "replay $t: ${#inputs[@]} inputs ok"
      else
        echo "replay $t: FAILED (see $build/replay_$t.log)"
        tail -40 "$build/replay_$t.log"
        status=1
      fi
    done
    ;;
  fuzz)
    pids=()
    names=()
    run_one() {
      local t=$1
      mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
      "$build/fuzz_$t" "${common[@]}" -max_total_time="$seconds" -max_len=16384 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" "fuzz/corpus/$t" >"$build/fuzz_$t.log" 2>&1
    }
    for t in "${targets[@]}"; do
      while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
      run_one "$t" &
      pids+=($!)
      names+=("$t")
    done
    for i in "${!pids[@]}"; do
      t=${names[$i]}
      if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
      # The last status line holds the coverage; the final stats the speed.
      last=$(grep -E '^#[0-9]+' "$build/fuzz_$t.log" | tail -1)
      cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
      ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log")
      speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz_$t.log")
      printf '%-10s %-6s runs=%s exec/s=%s cov=%s ft=%s\n' "$t" "$result" "${runs:-?}" \
        "${speed:-?}" "${cov:-?}" "${ft:-?}"
      if [ "$result" = FAILED ]; then
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|server fuzz' "$build/fuzz_$t.log" | head -10
      fi
    done
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
exit $status
