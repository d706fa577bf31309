#!/bin/sh
# usage: check_state_untouched.sh CPACK BUILD_DIR COMPLETION_FILE KITTOOL
# Runs the package test and the completion test, which install kits with the
# programs they check, and fails if either left a trace in the machine's
# own state folder: /var/lib/kittool for root (its entries, sizes and times
# before and after), the home folder's for another user (pointed at an
# empty folder for the run, which must stay without receipts).
set -eu
cpack=$1
build=$2
completion=$3
kittool=$4
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "$(id -u)" = 0 ]; then
  state=/var/lib/kittool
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

# Neither test is given a state folder here: each must choose its own.
unset KITTOOL_STATE_DIR
status=0
sh "$here/check_package.sh" "$cpack" "$build" >"$work/package.out" 2>&1 || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || fail "the package test failed: $(cat "$work/package.out")"
bash "$here/../completion/check_completion.sh" "$completion" "$kittool" >"$work/completion.out" 2>&1 ||
  fail "the completion test failed: $(cat "$work/completion.out")"

snapshot >"$work/after"
diff "$work/before" "$work/after" >"$work/diff" || fail "the tests changed $state (- before, + after):
$(cat "$work/diff")"
echo "$state untouched by the package and completion tests"
