# shellcheck shell=bash
# Usage: cache_entry ENTRY COMMAND [ARG]...: unless ENTRY is there, COMMAND
#   ARG... ASIDE makes it, and ASIDE is renamed to ENTRY, under ENTRY.lock.
#   A stop waits for COMMAND, then removes ASIDE.
cache_entry() {
  local entry=$1 aside maker status=0 lock
  shift
  exec {lock}>"$entry.lock"
  flock -n "$lock" || { echo "cache: another maker is making $(basename "$entry"): waiting, an hour at most" >&2; flock -w 3600 "$lock"; }
  if [[ ! -e $entry ]]; then
    # What a stopped maker left half made.
    rm -rf "$entry".??????
    aside=$(mktemp -u "$entry.XXXXXX")
    (trap 'exit 143' TERM INT QUIT HUP; "$@" "$aside") &
    maker=$!
    # shellcheck disable=SC2064 # the paths as they are now
    trap "kill $maker 2>/dev/null || true; wait $maker || true; rm -rf '$aside'; exit 143" TERM INT QUIT HUP
    wait "$maker" || status=$?
    trap - TERM INT QUIT HUP
    [[ $status -eq 0 ]] || { rm -rf "$aside"; return "$status"; }
    mv -T "$aside" "$entry"
  fi
  exec {lock}>&-
}
