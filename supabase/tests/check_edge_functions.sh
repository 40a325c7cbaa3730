#!/usr/bin/env bash
# Type-checks every edge function with the pinned Deno and hosted-service client.
# The npm: imports resolve from supabase/node_modules (./qm setup runs npm ci there), so the check
# needs no network and writes nothing into the source tree: Deno's own cache goes to a temporary
# folder.
set -euo pipefail

supabase_dir="$1"
deno="$supabase_dir/node_modules/.bin/deno"
[ -x "$deno" ] || { echo "Deno is missing: run ./qm setup (it installs $supabase_dir/node_modules)" >&2; exit 1; }

DENO_DIR="$(mktemp -d "${TMPDIR:-/tmp}/qm-deno.XXXXXX")"
export DENO_DIR
trap 'rm -rf "$DENO_DIR"' EXIT
export DENO_NO_UPDATE_CHECK=1 NO_COLOR=1

shopt -s nullglob
functions=("$supabase_dir"/functions/*/index.ts)
[ ${#functions[@]} -gt 0 ] || { echo "no edge functions under $supabase_dir/functions" >&2; exit 1; }

"$deno" check --config "$supabase_dir/tests/deno-check.json" --no-lock "${functions[@]}"
echo "checked ${#functions[@]} edge functions"
