#!/usr/bin/env bash
# The programs against the standard tools that move the same bytes: builds
# large kits with kittool, installs them, runs dd, cp, gzip -d, compress and
# cksum on the same data, and prints every figure beside its yardstick, with
# the ratio and the target. Medians of several runs, page cache warm.
#
# usage: bench/run.sh [--quick]
#   --quick    small sizes and 3 runs, to see that it all works (~1 minute)
# Environment:
#   BUILD      build folder (default: build-bench in the repository, made
#              RelWithDebInfo like the README's build)
#   RUNS       runs per figure (default 5; 3 with --quick)
#   STORED_MB, TEXT_MB, TALLY_MB, IMAGES_MB, ANSIBLE_MB   data sizes
#              (default 512, 256, 1024, 128, 64)
#   TMPDIR     where the data goes (needs about 4 times STORED_MB free)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
if [ "${1:-}" = --quick ]; then quick=1; shift; fi
[ $# -eq 0 ] || { echo "usage: bench/run.sh [--quick]" >&2; exit 2; }

if [ "$quick" = 1 ]; then
    runs=${RUNS:-3}; stored_mb=${STORED_MB:-64}; text_mb=${TEXT_MB:-32}; tally_mb=${TALLY_MB:-128}
    images_mb=${IMAGES_MB:-16}; ansible_mb=${ANSIBLE_MB:-16}
else
    runs=${RUNS:-5}; stored_mb=${STORED_MB:-512}; text_mb=${TEXT_MB:-256}; tally_mb=${TALLY_MB:-1024}
    images_mb=${IMAGES_MB:-128}; ansible_mb=${ANSIBLE_MB:-64}
fi
build=${BUILD:-$root/build-bench}

KIT_NEED_BENCH=1 KIT_NEED_ANSIBLE=1 "$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target install_program kittool tallyfile > /dev/null
install_bin=$build/installer/install
kittool=$build/kittool/kittool
tallyfile=$build/checksum/tallyfile

work=$(mktemp -d "${TMPDIR:-/tmp}/kitbench.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
# The receipts of the benchmark's installations stay with its data.
export KITTOOL_STATE_DIR=$work/state
${CXX:-g++} -O2 -o "$work/textgen" "$root/bench/textgen.cpp"
# Built from the library tallyfile is linked with, so it names the kernels
# tallyfile chooses on this processor.
${CXX:-g++} -std=c++20 -O2 -I"$root" -o "$work/tally_kernels" "$root/bench/tally_kernels.cpp" \
    "$build/checksum/libtally_core.a" "$build/common/libtrace.a"

# --- helpers ---------------------------------------------------------------

# median_time PREPARE COMMAND...: runs PREPARE (untimed, a shell snippet),
# then the command, `runs` times; prints the median wall time in seconds.
median_time() {
    local prepare=$1; shift
    local start end
    for _ in $(seq "$runs"); do
        eval "$prepare"
        start=$(date +%s%N)
        "$@"
        end=$(date +%s%N)
        echo "$(( end - start ))"
    done | sort -n | awk '{ a[NR] = $1 } END { printf "%.4f\n", a[int((NR + 1) / 2)] / 1e9 }'
}

# row LABEL SECONDS MB: one line of a table, with the throughput.
row() { awk -v l="$1" -v t="$2" -v mb="$3" 'BEGIN { printf "  %-42s %8.3f s %8.0f MB/s\n", l, t, mb / t }'; }

# verdict TEXT VALUE OP LIMIT: "TEXT: VALUE (target OP LIMIT) met|MISSED".
verdict() {
    awk -v text="$1" -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
        ok = (op == "<=") ? v <= lim : v >= lim
        printf "  %s: %.2f (target %s %s) %s\n", text, v, op, lim, ok ? "met" : "MISSED" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", a / b }'; }

# The data in the page cache, and nothing left for the disk to write back
# (a kit just built, an output just removed) while a run is timed.
warm() { cat "$@" > /dev/null; sync; }

# make_kit DIR VOLUME_SIZE MODE SOURCE_DIR: a one-package kit, selected by
# default, holding every file of SOURCE_DIR.
make_kit() {
    local dir=$1 volume=$2 mode=$3 src=$4
    mkdir -p "$dir"
    cat > "$dir.txt" <<EOF
type Benchmark kit
licensee Nobody
kit Benchmark kit
prefix DISK
package DATA /data yes
tree $src
EOF
    "$kittool" build -o "$dir" --volume-size "$volume" "$mode" "$dir.txt" > /dev/null
}

# install_kit KIT DEST: the scripted installation, its dialogue into a file.
install_kit() {
    (cd "$1" && printf 'e\n\n\n\n' | "$install_bin" "$2" > "$work/install.out")
}
# extract_kit KIT DEST: the same installation by kittool extract.
extract_kit() { "$kittool" extract -q "$1" "$2"; }
# time_extract_sizes_only KIT: median time of kittool extract with the kit's
# SHA256.SUM moved aside, so only sizes are checked (the installer checks
# the kit's SHA256.SUM too when the kit has one, as these kits do).
time_extract_sizes_only() {
    mv "$1/SHA256.SUM" "$1/SHA256.SUM.aside"
    median_time clear_dest extract_kit "$1" "$work/dest"
    mv "$1/SHA256.SUM.aside" "$1/SHA256.SUM"
}
# The commands whose report goes to standard output, which median_time's own is.
verify_kit() { "$kittool" verify -q "$1" > /dev/null; }
check_dest() { "$kittool" check "$1" > /dev/null; }
clear_dest() { chmod -R u+w "$work/dest" 2>/dev/null || true; rm -rf "$work/dest"; mkdir -p "$work/dest"; sync; }
check_install() {
    # The run must have ended normally and installed every byte.
    grep -q 'Benchmark kit' "$work/install.out" || { echo "install did not run as expected" >&2; exit 1; }
    diff -r "$1" "$work/dest/data" > /dev/null || { echo "installed files differ from $1" >&2; exit 1; }
}

# copy_volumes TOOL KIT OUT: every volume file of KIT copied into OUT, then
# on the disk: the installer and kittool extract report success only once
# their files are there, so their yardsticks wait for the disk too.
dd_volumes() { for v in "$1"/DISK*.DAT; do dd if="$v" of="$2/${v##*/}" bs=16384 status=none; done; sync; }
cp_volumes() { cp "$1"/DISK*.DAT "$2/"; sync; }
clear_copy() { rm -rf "$work/copy"; mkdir -p "$work/copy"; sync; }

peak_kb() { /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null; cat "$work/rss"; }

echo "kit benchmark: $runs runs per figure, medians; build $build"
# Figures from different machines are read as such: the processor first,
# and whether libcrypto's SHA-256 has the processor's SHA instructions.
sha_ni=$(grep -qw sha_ni /proc/cpuinfo && echo with || echo without)
echo "processor: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $sha_ni SHA instructions"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo);" \
     "data in $work ($(df -h "$work" | awk 'NR == 2 { print $1 }'))"
echo "processor: $(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
"$work/tally_kernels"

# --- 1. stored extraction ----------------------------------------------------

echo
echo "1. Stored extraction: $stored_mb MB of incompressible files"
mkdir -p "$work/random"
file_mb=$(( stored_mb >= 64 ? 64 : stored_mb ))
for i in $(seq 1 $(( stored_mb / file_mb ))); do
    head -c $(( file_mb * 1048576 )) /dev/urandom > "$work/random/part$i.bin"
done
make_kit "$work/kit-big" 104857600 --store "$work/random"
make_kit "$work/kit-144" 1457664 --store "$work/random"
for kit in big 144; do
    case $kit in big) what="100 MiB volumes ($(ls "$work/kit-big"/DISK*.DAT | wc -l) files)";; 144) what="1.44 MB volumes ($(ls "$work/kit-144"/DISK*.DAT | wc -l) files)";; esac
    warm "$work/kit-$kit"/DISK*.DAT
    clear_dest; install_kit "$work/kit-$kit" "$work/dest"; check_install "$work/random"
    t_install=$(median_time clear_dest install_kit "$work/kit-$kit" "$work/dest")
    clear_dest; extract_kit "$work/kit-$kit" "$work/dest"; check_install "$work/random"
    t_extract=$(median_time clear_dest extract_kit "$work/kit-$kit" "$work/dest")
    t_extract_sizes=$(time_extract_sizes_only "$work/kit-$kit")
    t_dd=$(median_time clear_copy dd_volumes "$work/kit-$kit" "$work/copy")
    t_cp=$(median_time clear_copy cp_volumes "$work/kit-$kit" "$work/copy")
    echo " $what"
    row "install (scripted, dialogue to a file)" "$t_install" "$stored_mb"
    row "kittool extract (checked against SHA256.SUM)" "$t_extract" "$stored_mb"
    row "kittool extract (sizes only, no SHA256.SUM)" "$t_extract_sizes" "$stored_mb"
    row "dd bs=16384 of the volume files, sync" "$t_dd" "$stored_mb"
    row "cp of the volume files, sync" "$t_cp" "$stored_mb"
    verdict "install / (dd + sync) time" "$(ratio "$t_install" "$t_dd")" "<=" 1.2
    verdict "durable fresh install / (cp + sync) time" "$(ratio "$t_install" "$t_cp")" "<=" 1.2
    verdict "kittool extract / install time, SHA256.SUM checked" "$(ratio "$t_extract" "$t_install")" "<=" 1.1
    verdict "kittool extract / install time, sizes only" "$(ratio "$t_extract_sizes" "$t_install")" "<=" 1.1
done
clear_copy

# --- 1b. an installation's life -------------------------------------------------

# The stored kit installed once; then an --update with nothing to change
# (the stat signatures trusted, nothing read) and a check (every byte read)
# against kittool verify of the same kit, all from the page cache.
echo
echo "1b. An installation's life: $stored_mb MB stored kit, installed once"
clear_dest; extract_kit "$work/kit-big" "$work/dest"
warm "$work/kit-big"/DISK*.DAT "$work/dest/data"/*
t_verify=$(median_time : verify_kit "$work/kit-big")
t_update=$(median_time : "$kittool" extract --update -q "$work/kit-big" "$work/dest")
t_check=$(median_time : check_dest "$work/dest")
row "kittool verify of the kit" "$t_verify" "$stored_mb"
row "kittool extract --update, nothing to change" "$t_update" "$stored_mb"
row "kittool check (every byte read)" "$t_check" "$stored_mb"
verdict "no-change --update / verify time" "$(ratio "$t_update" "$t_verify")" "<=" 0.1
verdict "check / verify time" "$(ratio "$t_check" "$t_verify")" "<=" 1.0
clear_dest

# --- 2. compressed extraction ------------------------------------------------

echo
echo "2. Compressed extraction: $text_mb MB of text-like data"
mkdir -p "$work/text"
file_mb=$(( text_mb >= 64 ? 64 : text_mb ))
for i in $(seq 1 $(( text_mb / file_mb ))); do
    # Word lists and manuals with tables, in turn.
    kind=words; [ $(( i % 2 )) = 0 ] && kind=manual
    "$work/textgen" $(( file_mb * 1048576 )) "$kind" > "$work/text/part$i.txt"
    # Every file its own text, so no file is a copy of another.
    sed -i "s/^/$i /" "$work/text/part$i.txt"
done
text_bytes=$(cat "$work/text"/* | wc -c)
text_mb_real=$(awk -v b="$text_bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
warm "$work/text"/*

# 5 first, as it makes the kit: kittool build against compress -b12.
build_kit() { rm -rf "$work/kit-text"; make_kit "$work/kit-text" 134217728 --compress "$work/text"; }
mkdir -p "$work/z"
# The programs flush what they write to the disk before they say they are
# done, so each yardstick ends with a sync as well.
compress_all() { for f in "$work/text"/*.txt; do compress -b12 -c "$f" > "$work/z/${f##*/}.Z"; done; sync; }
t_build=$(median_time : build_kit)
t_compress=$(median_time : compress_all)

warm "$work/kit-text"/DISK*.DAT "$work/z"/*.Z
clear_dest; install_kit "$work/kit-text" "$work/dest"; check_install "$work/text"
expand_gzip() { for f in "$work/z"/*.Z; do gzip -dc "$f" > "$work/copy/${f##*/}.out"; done; sync; }
expand_ncompress() { for f in "$work/z"/*.Z; do compress -dc "$f" > "$work/copy/${f##*/}.out"; done; sync; }
t_expand=$(median_time clear_dest install_kit "$work/kit-text" "$work/dest")
clear_dest; extract_kit "$work/kit-text" "$work/dest"; check_install "$work/text"
t_extract=$(median_time clear_dest extract_kit "$work/kit-text" "$work/dest")
t_extract_sizes=$(time_extract_sizes_only "$work/kit-text")
t_gzip=$(median_time clear_copy expand_gzip)
t_ncompress=$(median_time clear_copy expand_ncompress)
clear_copy
kit_mb=$(cat "$work/kit-text"/DISK*.DAT | wc -c | awk '{ printf "%.1f", $1 / 1048576 }')
z_mb=$(cat "$work/z"/*.Z | wc -c | awk '{ printf "%.1f", $1 / 1048576 }')
echo " $text_mb_real MB expanded; kit $kit_mb MB, compress -b12 output $z_mb MB; MB/s of expanded bytes written"
row "install (scripted, dialogue to a file)" "$t_expand" "$text_mb_real"
row "kittool extract (checked against SHA256.SUM)" "$t_extract" "$text_mb_real"
row "kittool extract (sizes only, no SHA256.SUM)" "$t_extract_sizes" "$text_mb_real"
row "uncompress (gzip -d) of compress -b12" "$t_gzip" "$text_mb_real"
row "compress -d (ncompress) of the same" "$t_ncompress" "$text_mb_real"
verdict "install, MiB/s of expanded bytes" "$(awk -v b="$text_bytes" -v t="$t_expand" 'BEGIN { print b / 1048576 / t }')" ">=" 1024
verdict "install / compress -d throughput" "$(ratio "$t_ncompress" "$t_expand")" ">=" 5.5
verdict "install / uncompress (gzip -d) throughput" "$(ratio "$t_gzip" "$t_expand")" ">=" 2
verdict "kittool extract / install time, SHA256.SUM checked" "$(ratio "$t_extract" "$t_expand")" "<=" 1.1
verdict "kittool extract / install time, sizes only" "$(ratio "$t_extract_sizes" "$t_expand")" "<=" 1.1

# --- 3. tallyfile ------------------------------------------------------------

echo
echo "3. tallyfile on a $tally_mb MB file (bench/tallyfile_bench.sh)"
TALLYFILE=$tallyfile RUNS=$runs TMPDIR=$work "$root/bench/tallyfile_bench.sh" "$tally_mb" | sed 's/^/ /' \
    | tee "$work/tally.txt"
tally_share=$(awk -F'[:%]' '/cat throughput/ { print $2 / 100 }' "$work/tally.txt")
verdict "tallyfile / cat throughput" "$tally_share" ">=" 0.9
verdict "tallyfile / cat throughput (stretch: faster than cat)" "$tally_share" ">=" 1

# --- 4. peak memory ----------------------------------------------------------

echo
echo "4. Peak resident memory"
mkdir -p "$work/small"
head -c 1048576 /dev/urandom > "$work/small/one.bin"
make_kit "$work/kit-small" 1457664 --store "$work/small"
rss_install() { clear_dest; (cd "$1" && printf 'e\n\n\n\n' | /usr/bin/time -f %M -o "$work/rss" "$install_bin" "$work/dest" > /dev/null); cat "$work/rss"; }
rss_small=$(rss_install "$work/kit-small")
rss_big=$(rss_install "$work/kit-144")
rss_text=$(rss_install "$work/kit-text")
rss_tally=$(awk '/peak RSS/ { print $4 }' "$work/tally.txt")
printf "  %-42s %8d KB\n" "install, 1 MB stored kit" "$rss_small" \
    "install, $stored_mb MB stored kit, 1.44 MB volumes" "$rss_big" \
    "install, $text_mb_real MB compressed kit" "$rss_text" "tallyfile, $tally_mb MB file" "$rss_tally"
max_rss=$(printf '%s\n' "$rss_big" "$rss_text" "$rss_tally" | sort -n | tail -1)
verdict "largest peak, MiB" "$(awk -v k="$max_rss" 'BEGIN { print k / 1024 }')" "<=" 8
verdict "install's growth from 1 MB to $stored_mb MB kit, MiB" \
    "$(awk -v a="$rss_small" -v b="$rss_big" 'BEGIN { print (b - a) / 1024 }')" "<=" 0.5

# --- 5. kit building ---------------------------------------------------------

echo
echo "5. kittool build --compress of the $text_mb_real MB of text (MB/s of input)"
row "kittool build (catalog and volumes written)" "$t_build" "$text_mb_real"
row "compress -b12 (each file to a .Z file)" "$t_compress" "$text_mb_real"
verdict "kittool build / compress -b12 throughput" "$(ratio "$t_compress" "$t_build")" ">=" 2

# --- 6. kits from disk images --------------------------------------------------

echo
echo "6. kittool extract of a stored kit of $images_mb MB of text on 1.44 MB floppy images"
mkdir -p "$work/imgsrc" "$work/disks"
file_mb=$(( images_mb >= 16 ? 16 : images_mb ))
for i in $(seq 1 $(( images_mb / file_mb ))); do
    "$work/textgen" $(( file_mb * 1048576 )) | sed "s/^/$i /" > "$work/imgsrc/part$i.txt"
done
# Volumes a little short of a floppy, so that disk 1 holds the catalog too.
make_kit "$work/kit-img" 1400000 --store "$work/imgsrc"
n=0
for v in $(ls "$work/kit-img"/DISK*.DAT | sort -V); do
    n=$((n + 1))
    img=$(printf '%s/disks/DISK%03d.IMG' "$work" "$n")
    mkfs.fat -C "$img" 1440 > /dev/null
    [ "$n" = 1 ] && mcopy -i "$img" "$work/kit-img/CATALOG.DAT" "$work/kit-img/SHA256.SUM" ::/
    mcopy -i "$img" "$v" ::/
done
(cd "$work/disks" && zip -q "$work/disks.zip" DISK*.IMG)
warm "$work/kit-img"/* "$work/disks"/* "$work/disks.zip"
check_extract() { diff -r "$work/imgsrc" "$work/dest/data" > /dev/null || { echo "extract from $1 differs" >&2; exit 1; }; }
for source in kit-img disks disks.zip; do clear_dest; extract_kit "$work/$source" "$work/dest"; check_extract "$source"; done
t_folder=$(median_time clear_dest extract_kit "$work/kit-img" "$work/dest")
t_images=$(median_time clear_dest extract_kit "$work/disks" "$work/dest")
t_zip=$(median_time clear_dest extract_kit "$work/disks.zip" "$work/dest")
zip_mb=$(wc -c < "$work/disks.zip" | awk '{ printf "%.1f", $1 / 1048576 }')
echo " $n images; their zip (deflated) $zip_mb MB"
row "kittool extract, the unpacked folder" "$t_folder" "$images_mb"
row "kittool extract, the folder of images" "$t_images" "$images_mb"
row "kittool extract, the zip of the images" "$t_zip" "$images_mb"
verdict "folder of images / unpacked folder time" "$(ratio "$t_images" "$t_folder")" "<=" 1.2
verdict "zip of images / unpacked folder time" "$(ratio "$t_zip" "$t_folder")" "<=" 2
clear_dest
rss_folder=$(peak_kb "$kittool" extract -q "$work/kit-img" "$work/dest"); clear_dest
rss_zip=$(peak_kb "$kittool" extract -q "$work/disks.zip" "$work/dest")
printf "  %-42s %8d KB\n" "peak memory, extract from the folder" "$rss_folder" \
    "peak memory, extract from the zip of images" "$rss_zip"

# The same floppies archived as TeleDisk images, against what a user does
# without the kit tool's reading of them: convert each with dsktrans, then
# extract from the raw images.
echo
echo "6b. kittool extract of the same kit from its floppies as TeleDisk images"
mkdir -p "$work/td0"
for img in "$work/disks"/DISK*.IMG; do
    base=${img##*/}
    dsktrans -itype raw -otype tele "$img" "$work/td0/${base%.IMG}.TD0" > /dev/null 2>&1
done
convert_then_extract() {
    for f in "$work/td0"/*.TD0; do
        base=${f##*/}
        dsktrans -itype tele -otype raw "$f" "$work/converted/${base%.TD0}.IMG" > /dev/null 2>&1
    done
    extract_kit "$work/converted" "$work/dest"
}
clear_converted() { clear_dest; rm -rf "$work/converted"; mkdir -p "$work/converted"; sync; }
warm "$work/td0"/*
clear_dest; extract_kit "$work/td0" "$work/dest"; check_extract td0
clear_converted; convert_then_extract; check_extract "dsktrans's raw images"
t_td0=$(median_time clear_dest extract_kit "$work/td0" "$work/dest")
t_convert=$(median_time clear_converted convert_then_extract)
td0_mb=$(cat "$work/td0"/*.TD0 | wc -c | awk '{ printf "%.1f", $1 / 1048576 }')
echo " $n TeleDisk images, $td0_mb MB"
row "kittool extract, the folder of TeleDisk images" "$t_td0" "$images_mb"
row "dsktrans to raw images, then kittool extract" "$t_convert" "$images_mb"
verdict "TeleDisk folder / (dsktrans + extract) time" "$(ratio "$t_td0" "$t_convert")" "<=" 0.5
rm -rf "$work/converted"

# --- 7. many machines: the Ansible module --------------------------------------

# One host on the local connection; each figure is a playbook's time less a
# ping playbook's (Ansible's own start), the module against
# ansible.builtin.unarchive of the same files packed as a tar and as a zip.
echo
echo "7. The Ansible module velk.kits.kit against ansible.builtin.unarchive, $ansible_mb MB in 16 files, one host"
playbook_bin=$(command -v ansible-playbook)
ansible_python=$(head -1 "$playbook_bin" | sed 's/^#! *//; s/ .*//')
mkdir -p "$work/anssrc"
for i in $(seq 1 16); do
    "$work/textgen" $(( ansible_mb * 1048576 / 16 )) | sed "s/^/$i /" > "$work/anssrc/part$i.txt"
done
make_kit "$work/kit-ans" 104857600 --store "$work/anssrc"
tar cf "$work/ans.tar" -C "$work/anssrc" .
(cd "$work/anssrc" && zip -q -r "$work/ans.zip" .)
echo "local ansible_connection=local ansible_python_interpreter=$ansible_python" > "$work/ans-hosts"
playbook() {  # playbook NAME TASK: one play of one task on the host
    printf -- '- hosts: all\n  gather_facts: false\n  tasks:\n    - %s\n' "$2" > "$work/$1.yml"
}
playbook ping 'ansible.builtin.ping:'
playbook kit "velk.kits.kit: {src: $work/kit-ans, dest: $work/ans-kit, state_dir: $work/ans-state, kittool: $kittool}"
playbook untar "ansible.builtin.unarchive: {src: $work/ans.tar, dest: $work/ans-tar, remote_src: true}"
playbook unzip "ansible.builtin.unarchive: {src: $work/ans.zip, dest: $work/ans-zip, remote_src: true}"
play() {
    ANSIBLE_COLLECTIONS_PATH=$root/ansible ANSIBLE_LOCAL_TEMP=$work/ans-tmp ANSIBLE_REMOTE_TEMP=$work/ans-tmp \
        ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=False \
        "$playbook_bin" -i "$work/ans-hosts" "$work/$1.yml" > "$work/play.out" 2>&1 ||
        { cat "$work/play.out" >&2; exit 1; }
}
# play_expecting NAME CHANGED: once, untimed, to see the play does what is timed.
play_expecting() {
    play "$1"
    grep -q "changed=$2 .*failed=0" "$work/play.out" || { echo "$1 playbook: not changed=$2" >&2; cat "$work/play.out" >&2; exit 1; }
}
clear_ans() { rm -rf "$work/ans-kit" "$work/ans-state" "$work/ans-tar" "$work/ans-zip"; mkdir -p "$work/ans-tar" "$work/ans-zip"; sync; }
clear_ans
for p in kit untar unzip; do play_expecting "$p" 1; play_expecting "$p" 0; done
diff -r "$work/anssrc" "$work/ans-kit/data" > /dev/null || { echo "the module installed other files" >&2; exit 1; }
warm "$work/kit-ans"/* "$work/ans.tar" "$work/ans.zip"
t_ping=$(median_time : play ping)
t_kit_same=$(median_time : play kit)
t_tar_same=$(median_time : play untar)
t_zip_same=$(median_time : play unzip)
t_kit_first=$(median_time clear_ans play kit)
t_tar_first=$(median_time clear_ans play untar)
less_ping() { awk -v a="$1" -v p="$t_ping" 'BEGIN { d = a - p; printf "%.4f\n", (d > 0.001 ? d : 0.001) }'; }
row "ping playbook (subtracted below)" "$t_ping" "$ansible_mb"
echo "  whole playbooks, no change / first: module $t_kit_same / $t_kit_first s," \
     "unarchive tar $t_tar_same / $t_tar_first s, zip $t_zip_same s"
row "velk.kits.kit, no change" "$(less_ping "$t_kit_same")" "$ansible_mb"
row "unarchive of the tar, no change" "$(less_ping "$t_tar_same")" "$ansible_mb"
row "unarchive of the zip, no change" "$(less_ping "$t_zip_same")" "$ansible_mb"
row "velk.kits.kit, first install" "$(less_ping "$t_kit_first")" "$ansible_mb"
row "unarchive of the tar, first install" "$(less_ping "$t_tar_first")" "$ansible_mb"
verdict "module / unarchive (tar) no-change time" "$(ratio "$(less_ping "$t_kit_same")" "$(less_ping "$t_tar_same")")" "<=" 0.1
verdict "module / unarchive (zip) no-change time" "$(ratio "$(less_ping "$t_kit_same")" "$(less_ping "$t_zip_same")")" "<=" 0.1
verdict "module / unarchive (tar) first-install time" "$(ratio "$(less_ping "$t_kit_first")" "$(less_ping "$t_tar_first")")" "<=" 1
clear_ans
