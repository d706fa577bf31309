#!/bin/sh
# usage: check_state_untouched.sh CPACK BUILD_DIR COMPLETION_FILE KITTOOL
# Runs the package test and the completion test, which install kits with the
# programs they check, and fails if either left a receipt in the machine's
# own state folder: /var/lib/kittool for root, the home folder's for another
# user. For root, where the folder is there and a mount namespace can be
# made, an empty folder is mounted over it for these two tests alone (so
# that other runs on the machine neither disturb the check nor are
# disturbed), and must stay empty; otherwise the folder's entries, sizes
# and times are compared before and after. Another user's home is pointed
# at an empty folder for the run.
set -eu
if [ "$1" = --in-namespace ]; then
  # Inside the namespace: the empty folder in place of the machine's.
  mount --bind "$2" /var/lib/kittool
  shift 2
  inside=1
else
  inside=0
fi
cpack=$1
build=$2
completion=$3
kittool=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Neither test is given a state folder here: each must choose its own.
run_both() {
  unset KITTOOL_STATE_DIR
  status=0
  sh "$here/check_package.sh" "$cpack" "$build" >"$1/package.out" 2>&1 || status=$?
  [ "$status" = 0 ] || [ "$status" = 77 ] || fail "the package test failed: $(cat "$1/package.out")"
  bash "$here/../completion/check_completion.sh" "$completion" "$kittool" >"$1/completion.out" 2>&1 ||
    fail "the completion test failed: $(cat "$1/completion.out")"
}
if [ "$inside" = 1 ]; then
  run_both "$(mktemp -d)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" = 0 ]; then
  state=/var/lib/kittool
  if [ -d "$state" ] && mkdir "$work/empty" &&
    unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private sh "$0" --in-namespace "$work/empty" "$cpack" "$build" "$completion" "$kittool"
    left=$(ls -A "$work/empty")
    [ -z "$left" ] || fail "the tests wrote into $state: $left"
    echo "$state untouched by the package and completion tests (an empty folder in its place)"
    exit 0
  fi
else
  mkdir "$work/home"
  HOME=$work/home
  XDG_STATE_HOME=$work/home/state
  export HOME XDG_STATE_HOME
  state=$XDG_STATE_HOME/kittool
fi
snapshot() {
  if [ -e "$state" ]; then find "$state" -printf '%p %y %s %T@\n' | sort; else echo absent; fi
}
snapshot >"$work/before"
run_both "$work"
snapshot >"$work/after"
diff "$work/before" "$work/after" >"$work/diff" || fail "the tests changed $state (- before, + after):
$(cat "$work/diff")"
echo "$state untouched by the package and completion tests"
