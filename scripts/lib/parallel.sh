# shellcheck shell=bash
# Usage: parallel LOG TITLE COMMAND [ARG]...: in the background, into LOG, at
#          most $parallel_limit at once if set
#        parallel_wait: one line a pass, a failure's log tail, and fails
parallel_titles=() parallel_pids=() parallel_logs=()
parallel() {
  local log=$1 title=$2
  shift 2
  while [[ -n ${parallel_limit:-} && $(jobs -rp | wc -l) -ge $parallel_limit ]]; do wait -n || true; done
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 &
  parallel_titles+=("$title") parallel_pids+=($!) parallel_logs+=("$log")
}
parallel_wait() {
  local i failed=() ticker
  while sleep 30; do echo "... still at ${parallel_titles[*]} ($SECONDS s)" >&2; done &
  ticker=$!
  for i in "${!parallel_pids[@]}"; do
    wait "${parallel_pids[$i]}" && { echo "::: ${parallel_titles[$i]}: passed (log: ${parallel_logs[$i]})"; continue; }
    failed+=("${parallel_titles[$i]}")
    echo "::: ${parallel_titles[$i]}: FAILED; the last lines of ${parallel_logs[$i]}:"
    tail -n 40 "${parallel_logs[$i]}"
  done
  kill "$ticker"
  parallel_titles=() parallel_pids=() parallel_logs=()
  [[ ${#failed[@]} -eq 0 ]] || { printf '%s: failed: %s\n' "$(basename "$0")" "${failed[@]}" >&2; return 1; }
}
