#!/usr/bin/env bash
# run.sh BUILD_DIR SECONDS [TARGET...]: runs each libFuzzer target of
# BUILD_DIR (the `fuzz` preset) for SECONDS, one after the other.
#   seeds:    written afresh by fuzz_make_seeds for each run
#   corpus:   BUILD_DIR/fuzz-corpus/<name>, kept between runs; new inputs
#             go here
#   findings: BUILD_DIR/fuzz-findings/<name>/ (crash-*, leak-*, oom-*,
#             timeout-*);
#             each one becomes a fixture in tests/regression/<name>/
#   logs:     BUILD_DIR/fuzz-logs/<name>.log
# The regression fixtures are read as corpus too. Ends with one line per
# target: executions, coverage, features, corpus size, and the result.
# Exit status 1 when any target found a fault.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS [TARGET...]}
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    n=$(basename "$exe"); n=${n#fuzz_}
    [ "$n" = make_seeds ] && continue
    targets+=("$n")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "run.sh: no fuzz targets in $build/fuzz" >&2; exit 2; }

# Seeds of this run only, so that runs side by side do not disturb each other.
seeds=$(mktemp -d "$build/fuzz-seeds-run.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
"$build"/fuzz/fuzz_make_seeds "$seeds" >/dev/null || { echo "run.sh: fuzz_make_seeds failed" >&2; exit 2; }

# Leaks are real faults here, and so is a memory bomb: a ZBM file of
# max_len (64 KiB) decodes to a few MB, so a block of more than 256 MB
# for one (a run-length picture taken whole) is a finding (oom-*), as is
# a total past rss_limit_mb (ASan's quarantine included). A PNG file's rows may
# inflate to 1032 times the file (67 MB) and become a BMP image of up to
# kPngLargestImageBytes (512 MiB, 1-bit grey widened to 8 bits): its
# reader's limit is that bound.
malloc_limit_mb=256
malloc_limit_mb_png_reader=640
rss_limit_mb=2560
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
summary=()
for n in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$n
  corpus=$build/fuzz-corpus/$n
  findings=$build/fuzz-findings/$n
  log=$build/fuzz-logs/$n.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")" "$seeds/$n"
  dirs=("$corpus" "$seeds/$n")
  [ -d "$here/../tests/regression/$n" ] && dirs+=("$here/../tests/regression/$n")
  echo "fuzz $n: ${seconds}s" >&2
  limit_name=malloc_limit_mb_$n
  limit=${!limit_name:-$malloc_limit_mb}
  "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=$rss_limit_mb \
      -malloc_limit_mb=$limit -max_len=65536 -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  units=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$done_line")
  result=ok
  if [ $rc -ne 0 ]; then
    result="FAULT (exit $rc; see $log and $findings)"
    status=1
  fi
  summary+=("$(printf '%-16s execs %-10s cov %-6s ft %-7s corpus %-12s %s' "$n" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${units:-?}" "$result")")
done
printf '%s\n' "${summary[@]}"
exit $status
