# shellcheck shell=bash
# Sourced first by every lane: strict mode, --help, the checkout's root as
# the folder. scripts/LANE runs the lane up to arguments_checked before
# entering (RUVELCRC_CHECK_ARGUMENTS=1), so a wrong argument fails at once.
set -euo pipefail
for argument in "$@"; do
  [[ $argument != -h && $argument != --help ]] || exec "$(dirname "$0")/../lib/show-header" "$0"
done
lane=$(basename "$0")
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
usage_error() { echo "scripts/$lane: $1 (scripts/$lane --help)" >&2; exit 2; }
# Usage: check_arch ROLE ARCH: a usage error unless arches.tsv gives ARCH ROLE.
check_arch() { local valid; valid=$(scripts/lib/arch-table --with "$1" | paste -sd ' '); [[ " $valid " == *" $2 "* ]] || usage_error "no architecture $2; valid: $valid"; }
arguments_checked() {
  [[ -z ${RUVELCRC_CHECK_ARGUMENTS:-} ]] || exit 0
  [[ -n ${RUVELCRC_ENVIRONMENT:-} ]] || { echo "$lane: only in the build environment: run scripts/$lane" >&2; exit 2; }
  # The lane's scratch folder, on its tmpfs.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}
# Usage: CHECK || skip_or_fail: goes on after CHECK's skip (exit 77, reported), else ends the lane.
skip_or_fail() { local status=$?; [[ $status -eq 77 ]] || exit "$status"; }
takes_no_arguments() { [[ $# -eq 0 ]] || usage_error "takes no arguments"; arguments_checked; }
