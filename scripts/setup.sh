#!/usr/bin/env bash
# Installs what building and testing need, on a fresh Debian machine, and
# only that: the compiler, CMake, GoogleTest, OpenSSL's libcrypto (SHA-256,
# for the installer and the kit tool), libarchive (the kit tool's archives), nlohmann-json (the
# kit tool's receipts and JSON output), libzip and libdeflate (the kit
# tool's zip files of images), libdsk (the kit tool's TeleDisk, ImageDisk
# and CopyQM images), pkg-config (which finds libzip and libdeflate) and
# strace (the tests inject faults and signals with it) always; the rest
# when the caller says it needs it:
#   KIT_NEED_FUZZ=1     clang and its fuzzer runtime (the fuzz targets)
#   KIT_NEED_PACKAGE=1  what cpack needs to make the .deb (dpkg-shlibdeps,
#                       file) and lintian to check it
#   KIT_NEED_IMAGES=1   the tools the tests make disk images and archives
#                       with (mtools, dosfstools, zip, bsdtar, xorriso,
#                       dsktrans from libdsk-utils), which
#                       also check the diskette volume sizes; the
#                       full run (KIT_NEED_FUZZ or KIT_NEED_PACKAGE) too
#   KIT_NEED_BENCH=1    the standard tools the benchmark compares against,
#                       and the image and archive tools
#   KIT_NEED_ANSIBLE=1  Debian's ansible-core (the collection's playbook
#                       tests run ansible-playbook on the local connection)
# Does nothing when everything is already there.
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
[ -f /usr/include/archive.h ] || need+=(libarchive-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/libdsk.h ] || need+=(libdsk4-dev)
[ -f /usr/include/zip.h ] || need+=(libzip-dev)
[ -f /usr/include/libdeflate.h ] || need+=(libdeflate-dev)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
command -v strace >/dev/null 2>&1 || need+=(strace)
if [ "${KIT_NEED_IMAGES:-0}" = 1 ] || [ "${KIT_NEED_FUZZ:-0}" = 1 ] || [ "${KIT_NEED_PACKAGE:-0}" = 1 ] ||
  [ "${KIT_NEED_BENCH:-0}" = 1 ]; then
  command -v mcopy >/dev/null 2>&1 || need+=(mtools)
  command -v mkfs.fat >/dev/null 2>&1 || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ] || need+=(dosfstools)
  command -v zip >/dev/null 2>&1 || need+=(zip)
  command -v bsdtar >/dev/null 2>&1 || need+=(libarchive-tools)
  command -v xorriso >/dev/null 2>&1 || need+=(xorriso)
  command -v dsktrans >/dev/null 2>&1 || need+=(libdsk-utils)
fi
if [ "${KIT_NEED_FUZZ:-0}" = 1 ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi
if [ "${KIT_NEED_PACKAGE:-0}" = 1 ]; then
  command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
  command -v file >/dev/null 2>&1 || need+=(file)
  command -v lintian >/dev/null 2>&1 || need+=(lintian)
fi
if [ "${KIT_NEED_ANSIBLE:-0}" = 1 ]; then
  command -v ansible-playbook >/dev/null 2>&1 || need+=(ansible-core)
fi
if [ "${KIT_NEED_BENCH:-0}" = 1 ]; then
  command -v compress >/dev/null 2>&1 || need+=(ncompress)
  [ -x /usr/bin/time ] || need+=(time)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
