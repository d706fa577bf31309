#!/bin/sh
# usage: check_package.sh CPACK BUILD_DIR
# Makes the .deb of the build with cpack, checks its fields and its file
# list (the installer under /usr/libexec/velk and nothing named install on
# the search path; manual pages, completion, copyright and changelog where
# Debian keeps them), then unpacks it with dpkg -x into a temporary root and
# runs a kit through the unpacked programs: build, list, verify, install,
# checksum. Where lintian is present, the package must pass it.
# Exit status 77 (skipped) without dpkg-deb, dpkg-shlibdeps or file(1),
# which making the package needs.
set -eu
cpack=$1
build=$2
for tool in dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is missing: making the .deb needs dpkg-deb, dpkg-shlibdeps (package dpkg-dev) and file; KIT_NEED_PACKAGE=1 scripts/setup.sh installs them"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# The receipts of the kits installed here stay with the test, never in the
# machine's state folder.
KITTOOL_STATE_DIR=$work/state
export KITTOOL_STATE_DIR
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package, made apart from the build folder's own cpack runs.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
set -- "$work"/pkg/*.deb
[ $# = 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
name=$(field Package)
version=$(field Version)
[ "$name" = velk-kit-tools ] || fail "Package: $name"
[ "${deb##*/}" = "${name}_${version}_$(field Architecture).deb" ] || fail "file name ${deb##*/}"
case $(field Depends) in *libc6*libstdc++6*) ;; *) fail "Depends (from the libraries linked): $(field Depends)" ;; esac
# SHA-256 (the installer's and kittool's) comes from libcrypto, kittool's
# archives from libarchive.
case $(field Depends) in *libssl*) ;; *) fail "Depends lacks libcrypto's package: $(field Depends)" ;; esac
case $(field Depends) in *libarchive*) ;; *) fail "Depends lacks libarchive's package: $(field Depends)" ;; esac
# Its floppy containers come from libdsk, its zips of images through libzip and libdeflate.
for lib in libdsk libzip libdeflate; do
  case $(field Depends) in *$lib*) ;; *) fail "Depends lacks $lib's package: $(field Depends)" ;; esac
done
field Description | grep -q 'kittool builds kits' || fail "Description: $(field Description)"
# Every command of the kit tool, as its own --help lists them, is named.
commands=$("$build/kittool/kittool" --help | sed -n '/^commands:/,/^$/p' | awk 'NF == 0 || /:$/ { next } { print $1 }')
[ -n "$commands" ] || fail "no commands in kittool --help"
for command in $commands; do
  field Description | grep -qw "$command" || fail "Description does not name kittool's $command: $(field Description)"
done
[ -n "$(field Maintainer)" ] && [ "$(field Section)" = utils ] || fail "Maintainer or Section missing"

# The files: every one listed, owned by root, with its mode.
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $2, $6 }' "$work/contents" | sort >"$work/files"
doc=./usr/share/doc/$name
cat >"$work/expected" <<LIST
-rw-r--r-- root/root ./usr/share/bash-completion/completions/kittool
-rw-r--r-- root/root $doc/changelog.gz
-rw-r--r-- root/root $doc/copyright
-rw-r--r-- root/root ./usr/share/man/man1/kittool.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tallyfile.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/velk-install.1.gz
-rwxr-xr-x root/root ./usr/bin/kittool
-rwxr-xr-x root/root ./usr/bin/tallyfile
-rwxr-xr-x root/root ./usr/libexec/velk/install
LIST
sort -o "$work/expected" "$work/expected"
diff "$work/expected" "$work/files" >"$work/diff" || fail "files of the package (- expected, + found):
$(cat "$work/diff")"
if awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { bad = 1 } END { exit !bad }' "$work/contents"; then
  fail "directories not drwxr-xr-x root/root: $(awk '$1 ~ /^d/' "$work/contents")"
fi

# Unpacked: what the files hold.
root=$work/root
dpkg -x "$deb" "$root"
grep -q '^License: Expat$' "$root/$doc/copyright" || fail "copyright names no license"
grep -q 'The kitinstall developers' "$root/$doc/copyright" || fail "copyright names no holder"
gzip -dc "$root/$doc/changelog.gz" | head -n 1 | grep -q "^$name ($version) " ||
  fail "changelog does not begin with $name ($version)"
for page in velk-install tallyfile kittool; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | head -n 1 | grep -q '^\.TH ' || fail "man page $page"
done
bash -c '. "$1" && complete -p kittool' sh "$root/usr/share/bash-completion/completions/kittool" >/dev/null ||
  fail "the completion does not load"

# A kit through the unpacked programs: two files over three volumes.
bin=$root/usr/bin
installer=$root/usr/libexec/velk/install
mkdir -p "$work/src/data" "$work/dest"
awk 'BEGIN { for (i = 0; i < 200; i++) printf "record %04d of the table\n", i }' >"$work/src/data/TABLE.DAT"
printf 'abc' >"$work/src/README.TXT"
printf 'type VELK & VOLK\nlicensee Test\nkit Package test\nprefix DISK\npackage velk /velk yes\ntree src\n' \
  >"$work/kit.txt"
"$bin/kittool" build -o "$work/kit" --volume-size 512 --store "$work/kit.txt" >"$work/build.out" ||
  fail "kittool build"
grep -q 'CATALOG.DAT: 1 package, 2 files, 10 volumes' "$work/build.out" || fail "kittool build printed: $(cat "$work/build.out")"
"$bin/kittool" list --tsv "$work/kit" | grep -q "^file	1	0	data/TABLE.DAT	" || fail "kittool list"
"$bin/kittool" verify -q "$work/kit" >/dev/null || fail "kittool verify"
# English, the package as it is, its default path, no changes, prompting on.
(cd "$work/kit" && printf 'e\n\n\n\n' | "$installer" "$work/dest" >"$work/install.out") ||
  fail "install of the kit: $(cat "$work/install.out")"
cmp "$work/src/README.TXT" "$work/dest/velk/README.TXT" || fail "README.TXT installed wrong"
cmp "$work/src/data/TABLE.DAT" "$work/dest/velk/data/TABLE.DAT" || fail "TABLE.DAT installed wrong"
result=$(VELK=$work/dest/velk "$bin/tallyfile" 0 '$VELK/README.TXT') || fail "tallyfile"
[ "$result" = "skip=0 bytes=3 checksum=1600086" ] || fail "tallyfile printed: $result"
# The same kit from a zip of it, through the kit tool's archive reader.
if command -v zip >/dev/null 2>&1; then
  (cd "$work/kit" && zip -q "$work/kit.zip" ./*) || fail "zip"
  "$bin/kittool" extract -q -a "$work/kit.zip" "$work/from-zip" || fail "kittool extract from a zip"
  cmp "$work/src/data/TABLE.DAT" "$work/from-zip/velk/data/TABLE.DAT" || fail "TABLE.DAT extracted wrong from the zip"
fi
# tallyfile stands on the C++ library and POSIX alone; the installer also
# on libcrypto, for SHA-256, and never on the kit tool's libarchive.
if command -v ldd >/dev/null 2>&1; then
  ldd "$bin/tallyfile" | grep -E 'libarchive|libcrypto|libdsk|libzip|libdeflate' && fail "tallyfile links a library it does not need"
  ldd "$installer" | grep -E 'libarchive|libdsk|libzip|libdeflate' && fail "install links a library of the kit tool's"
  ldd "$installer" | grep -q libcrypto || fail "install does not link libcrypto"
  ldd "$bin/kittool" | grep -q libarchive || fail "kittool does not link libarchive"
fi

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1 || fail "lintian: $(cat "$work/lintian.out")"
  # The programs run as root: every hardening Debian asks for is in, down
  # to the tags lintian shows only when asked for all of them.
  lintian --pedantic --display-info "$deb" >"$work/lintian-all.out" 2>&1 || true
  if grep -q 'hardening-' "$work/lintian-all.out"; then
    fail "lintian finds hardening missing: $(grep 'hardening-' "$work/lintian-all.out")"
  fi
  echo "lintian: clean"
else
  echo "lintian: not installed, not run"
fi
echo "package $name $version: ok"
