#!/usr/bin/env bash
# Builds everything and runs every test: the suite (the Debian package made
# and checked among it), the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target; leaves the
# .deb in build/; the full run installs ansible-core for the collection's
# playbook tests. Set KIT_QUICK=1 to run the plain suite only, with nothing
# installed but what building it needs (the package test is skipped where
# dpkg-shlibdeps is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
quick=${KIT_QUICK:-0}

if [ "$quick" = 1 ]; then
  scripts/setup.sh
else
  KIT_NEED_FUZZ=1 KIT_NEED_PACKAGE=1 KIT_NEED_IMAGES=1 KIT_NEED_ANSIBLE=1 scripts/setup.sh
fi

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if command -v dpkg-deb >/dev/null 2>&1 && command -v dpkg-shlibdeps >/dev/null 2>&1 && command -v file >/dev/null 2>&1; then
  echo "== the Debian package"
  (cd build && cpack -G DEB) | grep 'package:'
fi

[ "$quick" = 1 ] && exit 0

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

if [ -x fuzz/run.sh ]; then
  echo "== short fuzz runs"
  fuzz/run.sh "${KIT_FUZZ_SECONDS:-30}"
fi
