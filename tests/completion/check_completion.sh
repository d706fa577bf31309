#!/usr/bin/env bash
# usage: check_completion.sh COMPLETION_FILE KITTOOL
# Sources the completion file, then for each command line of the table sets
# COMP_WORDS and COMP_CWORD as bash does when Tab is pressed at the end of
# the line, calls the completion function and compares COMPREPLY.
set -u
completion=$1
kittool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The kit installed below records its receipt here, not in the machine's
# state folder.
export KITTOOL_STATE_DIR=$work/state

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: sourcing $completion" >&2; exit 1; }
function=$(complete -p kittool 2>/dev/null | sed -n 's/.*-F \([^ ]*\) kittool$/\1/p')
[ -n "$function" ] || { echo "FAIL: no completion function for kittool" >&2; exit 1; }

# The words of LINE as bash splits them: at blanks, and at "=" (a word of its
# own) while COMP_WORDBREAKS holds it; a line ending in a blank has an empty
# last word.
set_words() {
    local line=$1 w
    local -a blank_words
    read -ra blank_words <<<"$line"
    [[ $line == *" " ]] && blank_words+=("")
    COMP_WORDS=()
    for w in "${blank_words[@]}"; do
        if [[ $COMP_WORDBREAKS == *=* ]]; then
            while [[ $w == *=* ]]; do
                [[ -n ${w%%=*} ]] && COMP_WORDS+=("${w%%=*}")
                COMP_WORDS+=("=")
                w=${w#*=}
            done
            [[ -n $w || ${COMP_WORDS[${#COMP_WORDS[@]}-1]-} != = ]] && COMP_WORDS+=("$w")
        else
            COMP_WORDS+=("$w")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
}

# A kit to take package names from, and folders and a file to complete.
mkdir -p "$work/src" "$work/kitA" "$work/kitB" "$work/-odd"
printf 'x' >"$work/src/X.DAT"
printf 'type T\nlicensee L\nkit K\nprefix DISK\npackage base /base yes\nfile src/X.DAT\npackage docs /docs no\nfile src/X.DAT\npackage données /données no\nfile src/X.DAT\n' \
    >"$work/kit.txt"
"$kittool" build -o "$work/kitA" "$work/kit.txt" >/dev/null || { echo "FAIL: kittool build" >&2; exit 1; }
# Disk images and archives a kit can be read from, and a file that is neither.
: >"$work/kitC.zip"
: >"$work/kitD.IMG"
: >"$work/kitE.tar.gz"
: >"$work/kitF.txt"
# Diskette images in the archivists' containers and compressed one by one.
: >"$work/diskG.TD0"
: >"$work/diskH.IMG.gz"
: >"$work/diskI.imd"
: >"$work/diskJ.txt"
cd "$work" || exit 1
PATH=$(dirname "$kittool"):$PATH

default_breaks=$' \t\n"\'><=;|&(:'
passed=0
failed=0
# LINE | what Tab offers, sorted, blank separated | COMP_WORDBREAKS ("nosplit": without "=")
while IFS='|' read -r line expected breaks; do
    [[ -z $line || $line == \#* ]] && continue
    COMP_WORDBREAKS=$default_breaks
    [[ $breaks == nosplit ]] && COMP_WORDBREAKS=${default_breaks//=/}
    set_words "$line"
    COMPREPLY=()
    "$function" kittool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]}"}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
    got=${got% }
    if [[ $got == "$expected" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: '$line<Tab>' offered '$got', expected '$expected'" >&2
    fi
done <<'CASES'
# The subcommands and the program's own options.
kittool ex|extract
kittool |build check extract installed list remove verify
kittool in|installed
kittool --v|--version
kittool -|--help --version -h
# Options of each subcommand.
kittool build --vo|--volume-size
kittool build --|--compress --help --include-hidden --lf --no-sync --output --store --volume-size
kittool list --|--help --json --tsv --volumes
kittool verify -|--help --quiet --volumes -h -q
kittool extract --d|--dry-run
kittool extract --over|--overwrite=
kittool extract --w|--wait
kittool extract --u|--update
kittool installed -|--help --json --owner --state-dir -h
kittool check --|--all --help --json --kit --lowercase --package --state-dir
kittool remove --|--dry-run --force --help --json --state-dir --wait
kittool frob -|
# Option values: folders, sizes, choices, the kit's packages.
kittool build --volume-size 1.|1.2M 1.44M
kittool build --volume-size=7|720K
kittool build --volume-size |1.2M 1.44M 2.88M 360K 720K
kittool build -o ki|kitA kitB
kittool build --output=ki|kitA kitB
kittool extract --volumes ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool list --volumes=ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool verify --volumes ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool extract --overwrite=|always keep never
kittool extract --overwrite=n|never
kittool extract --overwrite=n|--overwrite=never|nosplit
kittool extract kitA -p |base docs données
kittool extract kitA --package=d|docs données
kittool extract kitA -p don|données
kittool extract -p |
kittool extract kitA -p base=ki|kitA kitB
kittool extract kitA -p base=ki|base=kitA base=kitB|nosplit
kittool extract kitA --package=base=ki|kitA kitB
kittool extract --state-dir ki|kitA kitB
kittool check --kit ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool check dest --kit kitA -p |base docs données
kittool check --kit=kitA -p d|docs données
# Arguments: the description is any file; KITDIR a folder, a disk image or
# an archive; DEST a folder.
kittool build ki|kit.txt kitA kitB kitC.zip kitD.IMG kitE.tar.gz kitF.txt
kittool build -o kitA ki|kit.txt kitA kitB kitC.zip kitD.IMG kitE.tar.gz kitF.txt
kittool list ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool verify -q ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool verify --volumes kitB ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool extract dis|diskG.TD0 diskH.IMG.gz diskI.imd
kittool extract ki|kitA kitB kitC.zip kitD.IMG kitE.tar.gz
kittool extract kitA ki|kitA kitB
kittool check ki|kitA kitB
kittool remove -n ki|kitA kitB
kittool remove kitA ki|
kittool installed ki|kitA kitB
kittool installed --owner ki|kit.txt kitA kitB kitC.zip kitD.IMG kitE.tar.gz kitF.txt
kittool list -- -|-odd
CASES

# A name the completion offers is one extract takes: the kit's code page
# 850 name as UTF-8.
set_words "kittool extract kitA -p don"
COMPREPLY=()
"$function" kittool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
if "$kittool" extract -q -p "${COMPREPLY[0]-}" kitA "$work/dest" && [ -f "$work/dest/données/X.DAT" ]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: extract -p '${COMPREPLY[0]-}', the name the completion offered, did not install the package" >&2
fi

echo "completion: $passed passed, $failed failed"
[ "$failed" = 0 ]
