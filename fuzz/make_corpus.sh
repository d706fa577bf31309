#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.
# The seeds are small kits, catalogs, streams and names that reach each
# target's main paths; the fuzzer finds the rest. Run it again after
# changing a seed; the files it writes are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
rm -rf corpus
mkdir -p corpus/fuzz_catalog corpus/fuzz_lzw corpus/fuzz_fnexp corpus/fuzz_install corpus/fuzz_fat corpus/fuzz_checksums \
  corpus/fuzz_receipt corpus/fuzz_floppy

pad() { printf '%-*s\n' "$1" "$2"; }
header() {  # the five header lines, volume prefix VOL
  pad 20 "TEST KIT"; pad 40 "Test Licensee Ltd"; echo 1; pad 40 "Test kit 1.0"; pad 20 "VOL"
}
seed() { cat > "corpus/$1/$2"; }

# --- catalogs -------------------------------------------------------------
{ header; printf '2\nbase /base 1 100\nextra /base/extra 0 20\n'
  printf '0 0 5 5 1 0 0 a.txt\n0 1 4 6 1 5 0 sub/b.txt\n1 0 3 3 2 0 0 c\\d.txt\n'; } | seed fuzz_catalog sound
{ header; printf '1\nbase /base 1 5\n0 0 5 5 1 0 0 a.txt\n'; } | sed 's/$/\r/' | { cat; printf '\x1a trailing'; } |
  seed fuzz_catalog crlf_ctrlz
{ header; echo 15; for i in $(seq 0 14); do echo "p$i /p$i 1 $i"; done; echo '14 0 1 1 1 0 0 x'; } |
  seed fuzz_catalog fifteen_packages
{ header; printf '1\nbase /base 1 5\n0 0 5 5 1 0 0 ../x\n0 0 2147483648 5 1 0 0 a\n'; } | seed fuzz_catalog climbing_and_wide
{ pad 20 "SHORT"; printf 'x\n-7\n  kit\nVOL\n'; } | seed fuzz_catalog short_header
printf '' | seed fuzz_catalog empty

# --- LZW streams: control byte, two limit bytes, chunk seed, earlier length
# then the earlier stream and the stream under test ---------------------------
printf '\x00\x00\x00\x01\x00\x04\x10\x42\x10\x0f\xff' | seed fuzz_lzw abab
printf '\x00\x00\x00\x07\x00\x04\x11\x00\xff\xf0' | seed fuzz_lzw aaa_next_code
printf '\x02\x03\x00\x05\x00\x04\x10\x42\x10\x0f\xff' | seed fuzz_lzw limit_three
# An earlier stream defines 256 and 257; the next one reads them stale.
printf '\x00\x00\x00\x02\x06\x04\x10\x42\x10\x0f\xff\x04\x11\x01\x10\x2f\xff' | seed fuzz_lzw stale_entries
printf '\x00\x00\x00\x03\x00\x05\x41\x00\x10\x11\x02\x10\x31\x04\x10\x51\x06\xff\xf0' | seed fuzz_lzw growing_run
printf '\x01\xff\xff\x09\x00\xde\xad\xbe\xef\x00\x11\x22\x33\x44' | seed fuzz_lzw garbage

# --- fnexp: argument, VELK, another name and its value, NUL-separated ---------
printf 'data.dat' | seed fuzz_fnexp plain
printf '  da\tta.dat\r\n' | seed fuzz_fnexp white
printf '$VELK/data.dat' | seed fuzz_fnexp velk_unset
printf '$VELK/data.dat\0/opt/kit' | seed fuzz_fnexp velk_set
printf '$KIT_DIR/a.dat\0\0KIT\0/k' | seed fuzz_fnexp other_variable
printf '$ABCDEFGHIJKLMNOPQRSTUVWXY/x\0\0ABCDEFGHIJKLMNOPQRST\0/v' | seed fuzz_fnexp long_name
printf '$VELK/%0120d' 0 | seed fuzz_fnexp near_the_limit

# --- SHA256.SUM manifests ----------------------------------------------------
d1=$(printf 'a%.0s' $(seq 64)); d2=$(printf '0123456789abcdef%.0s' 1 2 3 4); d3=$(printf 'F%.0s' $(seq 64))
printf '%s  base/a.txt\n%s  base/sub/b.txt\n%s  extra/c.txt\n' "$d1" "$d2" "$d1" | seed fuzz_checksums sound
printf '%s  base/a.txt\r\n%s *base/B.BIN\r\n' "$d3" "$d2" | seed fuzz_checksums crlf_binary_upper
printf '\\%s  base/line\\nend\\\\x\\r\n' "$d1" | seed fuzz_checksums escaped
printf '# a comment\n%s  same\nnot a line\n%s  same\n\\%s  bad\\q\n%s x\n%s  ' "$d1" "$d2" "$d1" "$d1" "$d2" |
  seed fuzz_checksums comments_twice_malformed

# --- receipts ------------------------------------------------------------------
file_line() {  # path, digest, mode
  printf '{"path": "%s", "size": 5, "sha256": "%s", "mode": %s, "device": 2049, "inode": 7, "mtime_ns": 1, "ctime_ns": 2}' \
    "$1" "$2" "$3"
}
{ printf '{\n  "format": "kittool-receipt 1",\n  "destination": "/opt/d",\n'
  printf '  "kit": {"prefix": "VOL", "type": "T", "licensee": "L", "name": "K", "catalog_sha256": "%s"},\n' "$d2"
  printf '  "source": "kit",\n  "date": "2026-01-31T12:00:00Z",\n'
  printf '  "packages": [\n    {"name": "base", "path": "base"},\n    {"name": "x", "path": ""}\n  ],\n'
  printf '  "directories": ["base", "base/sub"],\n  "files": [\n    '
  file_line base/a.txt "$d1" 420; printf ',\n    '; file_line 'base/sub/caf\u00e9 \"q\"' "$d2" 292
  printf '\n  ]\n}\n'; } | seed fuzz_receipt sound
printf '{"format": "kittool-receipt 1", "destination": "/d", "kit": {"prefix": "P", "catalog_sha256": ""}, "packages": [], "directories": [], "files": [%s], "later": [1.5, {"x": null}]}' \
  "$(file_line F "$d3" 420 | sed 's/, "device.*}/}/')" | seed fuzz_receipt optional_absent
printf '{"format": "kittool-receipt 2", "files": [%s, %s]}' "$(file_line ../x "$d1" 1)" "$(file_line a "$d1" -1)" |
  seed fuzz_receipt later_and_climbing

# --- whole kits: catalog, volume 1, volume 2, answers, each ended by "@@" -------
sep=$'\n@@\n'
{ header; printf '1\nbase /base 1 16\n0 0 5 5 1 0 0 a.txt\n0 0 7 7 1 5 0 sub/b.txt\n0 1 4 6 2 0 0 c.txt\n'
  printf '%s' "$sep"; printf 'helloworld!!'; printf '%s' "$sep"; printf '\x04\x10\x42\x10\x0f\xff'
  printf '%s' "$sep"; printf 'e\n\n\n\n\n'; } | seed fuzz_install stored_and_compressed
{ header; printf '1\nbase /base 1 9\n0 0 9 9 1 3 0 across\n'
  printf '%s' "$sep"; printf 'xyzabcdef'; printf '%s' "$sep"; printf 'ghi'; printf '%s' "$sep"; printf 'e\n\n\n\n'; } |
  seed fuzz_install across_volumes
{ header; printf '1\nbase /base 1 9\n0 0 3 3 1 0 0 ok\n0 0 3 3 3 0 0 later\n'
  printf '%s' "$sep"; printf 'abc'; printf '%s' "$sep"; printf '%s' "$sep"; printf 'e\n\n\nxx'; } |
  seed fuzz_install missing_volume
{ header; printf '2\nbase /base 1 9\nalt base2 1 3\n0 0 3 3 1 0 0 a\\..\\..\\x\n1 1 10 6 1 0 0 y\n'
  printf '%s' "$sep"; printf '\x04\x11\x00\xff\xf0'; printf '%s' "$sep"; printf '%s' "$sep"; printf 'e\ny\n\ny\n\nyn\n'; } |
  seed fuzz_install climbing_name

# --- FAT images: 4 KB diskettes of eight 512-byte sectors (boot sector, one
# FAT, a root folder of 16 entries, five clusters), written byte by byte ---
fat_image() {  # fat_image NAME FAT-BYTES: A.TXT (700 bytes, clusters 2-3), SUB/ (4) with B.DAT (10 bytes, 5)
  python3 - "$2" <<'PY' | seed fuzz_fat "$1"
import struct, sys
boot = bytearray(512)
boot[0:3] = b"\xeb\x3c\x90"; boot[3:11] = b"SEEDDISK"
struct.pack_into("<HBHBHHBH", boot, 11, 512, 1, 1, 1, 16, 8, 0xF8, 1)
boot[510:512] = b"\x55\xaa"
fat = bytearray(512); fat[0:9] = bytes.fromhex(sys.argv[1])
def entry(name, attr, cluster, size):
    e = bytearray(32); e[0:11] = name; e[11] = attr
    struct.pack_into("<HI", e, 26, cluster, size); return e
def long_entry(order, text, checksum):
    e = bytearray(32); e[0] = order; e[11] = 0x0F; e[13] = checksum
    chars = [ord(c) for c in text] + [0] + [0xFFFF] * 12
    for i, at in enumerate([1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]): struct.pack_into("<H", e, at, chars[i])
    return e
def checksum(name):
    s = 0
    for b in name: s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s
root = bytearray(512)
root[0:32] = long_entry(0x41, "a long.txt", checksum(b"ALONG~1 TXT"))
root[32:64] = entry(b"ALONG~1 TXT", 0x20, 2, 700)
root[64:96] = entry(b"SUB        ", 0x10, 4, 0)
sub = bytearray(512)
sub[0:32] = entry(b".          ", 0x10, 4, 0); sub[32:64] = entry(b"..         ", 0x10, 0, 0)
sub[64:96] = entry(b"B       DAT", 0x20, 5, 10)
data = bytearray(b"".join(bytes([65 + c]) * 512 for c in range(5)))
data[1024:1536] = sub
sys.stdout.buffer.write(bytes(boot + fat + root + data))
PY
}
fat_image sound f8ffff03f0ffffffff
fat_image chain_loop f8ffff02f0ffffffff
fat_image chain_past_end f8ffff03f0fffff0ff

# --- floppy containers: a 160 KB diskette with two files, made by mformat
# and mcopy, converted by dsktrans (libdsk-utils) into each form ----------
floppy=$(mktemp -d)
trap 'rm -rf "$floppy"' EXIT
MTOOLS_SKIP_CHECK=1 mformat -C -f 160 -i "$floppy/raw.img" ::
printf 'hello from a diskette\n' > "$floppy/A.TXT"
head -c 3000 /dev/zero | tr '\0' 'x' > "$floppy/B.DAT"
MTOOLS_SKIP_CHECK=1 mcopy -i "$floppy/raw.img" "$floppy/A.TXT" "$floppy/B.DAT" ::/
for form in tele imd copyqm; do
  dsktrans -itype raw -otype "$form" "$floppy/raw.img" "corpus/fuzz_floppy/$form" >/dev/null 2>&1
done
