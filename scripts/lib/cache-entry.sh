# shellcheck shell=bash
# Sourced by the makers of what the lanes keep in the cache folder.
# Usage: cache_entry ENTRY COMMAND [ARG]...
#   makes ENTRY, a path in the cache named by what it holds, unless it is
#   there: COMMAND ARG... ASIDE makes it at ASIDE, beside it, which is then
#   renamed into place; all under ENTRY.lock, and never changed after. What
#   a stopped maker left half made goes, and a stop waits for COMMAND to end
#   before its half-made ASIDE goes.
cache_entry() {
  local entry=$1 aside maker status=0 lock
  shift
  exec {lock}>"$entry.lock"
  flock -n "$lock" || { echo "cache: another maker is making $(basename "$entry"): waiting, an hour at most" >&2; flock -w 3600 "$lock"; }
  if [[ ! -e $entry ]]; then
    rm -rf "$entry".??????
    aside=$(mktemp -u "$entry.XXXXXX")
    # The maker ends only once its step in progress has ended.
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
