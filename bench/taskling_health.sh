#!/usr/bin/env bash
# taskling: GET /health with keep-alive on 16 connections (wrk), requests per second and p99.
set -euo pipefail
build_dir="$1"
command -v wrk >/dev/null || { echo "wrk is missing: ./qm setup installs it" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_taskling() {
  env -u RAILWAY_PROXY_URL -u HOST -u SUPABASE_JWT_SECRET -u QUILLOMARK_PARENT_PID \
    TASKLING_RESOURCE_DIR="$work" WEBSOCKET_PORT="$port" \
    "$build_dir/backend/taskling" 2>"$work/taskling.log" &
  pid=$!
  for _ in $(seq 1 200); do
    grep -q "Application startup complete" "$work/taskling.log" && return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; pid=""; return 1; }
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  return 1
}

# A random port; another one when it happens to be taken.
for _ in 1 2 3 4 5; do
  port="$(shuf -i 20000-60000 -n 1)"
  start_taskling && break
done
[ -n "$pid" ] || { cat "$work/taskling.log" >&2; exit 1; }

duration="${QM_BENCH_SECONDS:-10}"
wrk -t2 -c16 -d"${duration}s" --latency "http://127.0.0.1:$port/health" >"$work/wrk.txt"
requests="$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")"
p99="$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
errors="$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt")"
echo "GET /health, keep-alive, 16 connections, 2 wrk threads, ${duration}s: ${requests} requests/s, p99 ${p99} (goal: p99 < 5 ms)"
[ -z "$errors" ] || echo "wrk reported: $errors"
