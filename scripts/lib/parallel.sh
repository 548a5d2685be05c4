# shellcheck shell=bash
# Sourced by the lanes that run several steps at once, each into a log of
# its own: a step that passed is one line, one that failed shows its log's
# last lines, once all have ended.
# Usage: parallel LOG TITLE COMMAND [ARG]...   (COMMAND may be a function)
#        parallel_wait   (fails naming each step that failed)
# At most $parallel_limit steps run at once, where it is set.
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
  "$(dirname "${BASH_SOURCE[0]}")/still-running" "at ${parallel_titles[*]}" &
  ticker=$!
  for i in "${!parallel_pids[@]}"; do
    if wait "${parallel_pids[$i]}"; then
      echo "::: ${parallel_titles[$i]}: passed (log: ${parallel_logs[$i]})"
    else
      failed+=("${parallel_titles[$i]}")
      echo "::: ${parallel_titles[$i]}: FAILED; the last lines of ${parallel_logs[$i]}:"
      tail -n 40 "${parallel_logs[$i]}"
    fi
  done
  kill "$ticker"
  parallel_titles=() parallel_pids=() parallel_logs=()
  [[ ${#failed[@]} -eq 0 ]] || { printf '%s: failed: %s\n' "$(basename "$0")" "${failed[@]}" >&2; return 1; }
}
