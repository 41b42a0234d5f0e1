#!/usr/bin/env bash
# Builds the packages twice from the same source, a tree without its history
# as a release tarball is, and compares them byte for byte: the Debian
# package (Qt 5, and Qt 6 where it is installed) and, where there is a MinGW
# Qt, the Windows zip and setup. The second build is made as
# a rebuild elsewhere differs: from a copy of the source in another folder,
# deeper, a day later (faketime), in another time zone, locale and umask,
# its folders listing their files in another order (disorderfs, where FUSE
# is at hand). Where a package differs, diffoscope says which file inside it
# differs and how.
#
# Usage: reproductible.sh WORK-DIR
# Exits 0 when every package is the same, 1 when one differs, 77 (skipped)
# without faketime or diffoscope.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$1
source "$HERE/../scripts/common.sh"

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }
for tool in faketime diffoscope; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (Debian packages faketime, diffoscope-minimal)"
        exit 77
    fi
done

# A run stopped short may have left the second build's folders mounted.
unmount() { fusermount -u "$1" 2>/dev/null || umount "$1" 2>/dev/null || true; }
unmount "$WORK/b"
rm -rf "$WORK"
mkdir -p "$WORK/locales"
# A locale of its own, whose collation is not C's.
localedef -i fr_FR -f UTF-8 "$WORK/locales/fr_FR.UTF-8" >/dev/null 2>&1 || true

# The second build's folders list their files in another order than they
# were made in, through disorderfs where FUSE is at hand.
second=$WORK/b
mkdir -p "$WORK/b-disque" "$second"
if command -v disorderfs >/dev/null \
        && disorderfs --shuffle-dirents=yes --reverse-dirents=yes "$WORK/b-disque" "$second" >/dev/null 2>&1; then
    trap 'unmount "$second"' EXIT
    order="its folders listing their files in another order (disorderfs)"
else
    second=$WORK/b-disque
    order="in folders that list their files in the order they were made (no disorderfs here)"
fi
# Each a tree as a release tarball or git archive gives it: no history, no
# SOURCE_DATE_EPOCH, each file dated as it is here. The packages' time is
# then the tree's newest file's, whatever the clock says.
unset SOURCE_DATE_EPOCH
sources=("$WORK/a/src" "$second/un/peu/plus/loin/source")
for source in "${sources[@]}"; do
    mkdir -p "$source"
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard \
        | xargs -0 cp --parents --preserve=timestamps -t "$source")
done

# Runs, in the copy of build $1 (0 or 1), the function of the scripts that
# makes a package, with the rest as arguments, as that build is made.
in_build() {
    local n=$1
    shift
    local run=(bash -c 'source "$0/scripts/common.sh"; "$@"' "${sources[$n]}" "$@")
    if [ "$n" = 1 ]; then
        (umask 077; LOCPATH=$WORK/locales LC_ALL=fr_FR.UTF-8 TZ=JST-9 faketime -f +1d "${run[@]}")
    else
        (umask 022; LC_ALL=C.UTF-8 TZ=UTC "${run[@]}")
    fi
}

echo "The second build: from another folder, a day later, in Japan's time zone, in French, umask 077, $order."
status=0
for qt in 5 6; do
    options=()
    if [ $qt = 6 ]; then
        [ -n "$(find /usr/lib /usr/lib64 -name Qt6Config.cmake -print -quit 2>/dev/null)" ] || continue
        options=(-DIMAGE_VIEWER_QT6=ON)
    fi
    packages=()
    for n in 0 1; do
        packages+=("$(in_build $n build_deb_package "${sources[$n]%/*}/build-qt$qt" "${options[@]}" \
            2> "$WORK/deb-qt$qt-$n.log")") || { cat "$WORK/deb-qt$qt-$n.log"; fail "the Debian package with Qt $qt"; }
    done
    compare_packages "the Debian package with Qt $qt, $(basename "${packages[0]}")" "${packages[@]}" || status=1
done

if qt=$(mingw_qt_prefix); then
    zips=() setups=()
    for n in 0 1; do
        packages=$(BUILD_DIR=${sources[$n]%/*}/build-win32 in_build $n build_windows_packages "$qt" \
            2> "$WORK/win32-$n.log") || { cat "$WORK/win32-$n.log"; fail "the Windows packages"; }
        zips+=("$(sed -n 1p <<<"$packages")")
        setups+=("$(sed -n 2p <<<"$packages")")
    done
    compare_packages "the Windows zip, $(basename "${zips[0]}")" "${zips[@]}" || status=1
    compare_packages "the Windows setup, $(basename "${setups[0]}")" "${setups[@]}" || status=1
else
    echo "note: no MinGW Qt (scripts/windows builds one), so the Windows packages were not built twice"
fi
exit $status
