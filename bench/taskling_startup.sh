#!/usr/bin/env bash
# taskling: process start to readiness line, and resident memory when idle.
set -euo pipefail
build_dir="$1"
"$build_dir/bench/taskling_startup_bench" "$build_dir/backend/taskling" "${QM_BENCH_RUNS:-30}"
