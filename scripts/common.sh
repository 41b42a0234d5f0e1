# Sourced by the scripts: installs what is missing, builds, and finds the
# MinGW Qt that the Windows build uses.

set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# What building the viewer needs on Debian or Ubuntu.
# (libheif-dev: from 1.19 on, Debian 13's, HEIF grids are decoded a tile at
# a time; libwebp-dev: lossy WebP is decoded in the part shown;
# libjpeg-dev and libtiff-dev: CMYK JPEG and TIFF through their profile.)
BUILD_PACKAGES=(cmake make g++ qtbase5-dev libseccomp-dev liblcms2-dev zlib1g-dev libxcb1-dev libheif-dev libwebp-dev
                libjpeg-dev libtiff-dev)
# The release's own clang, with libFuzzer and the sanitizers' symbolizer,
# whatever its version (14 on Debian 12, 19 on Debian 13).
FUZZ_PACKAGES=(clang libclang-rt-dev llvm)
# What the Debian package recommends beside Qt, so that installing it brings
# them (CMakeLists.txt recommends the same): the picture readers (Qt's
# extra readers, KDE's and Qt SVG's) and Qt's Wayland plugin.
READER_PACKAGES=(qt5-image-formats-plugins kimageformat-plugins libqt5svg5 qtwayland5)
# What the tests need beside those, the Windows build's own set-up aside
# (scripts/windows installs that): the real display and compositor (Xvfb;
# sway, with grim for screenshots and wtype for keys), the accessibility
# bus, the package checks, Qt 6 with its SVG reader (a package of its own
# from Debian 13 on), KDE's readers (from Debian 13 on) and its Wayland
# plugin, the fuzzing and the
# tools and libraries that make the tests' pictures (a press's CMYK profile
# among them, Ghostscript's), and what rebuilds the
# packages elsewhere and later to compare them.
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    xvfb python3 python3-xlib python3-pil dbus at-spi2-core python3-pyatspi sway grim wtype qt6-wayland
    desktop-file-utils appstream dpkg-dev file lintian icoutils
    qt6-base-dev qt6-image-formats-plugins "qt6-svg-plugins|libqt6svg6" "kimageformat6-plugins?"
    libheif-examples libavif-bin libjxl-tools libgs-common
    git faketime disorderfs locales diffoscope-minimal 7zip)

# Runs a command as root, through sudo when we are not root already.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Whether a package is installed.
installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# Installs, with apt, whichever of the named packages are not installed yet.
# Where releases name a package differently, "a|b" takes the first of them
# that the archive has, unless one is installed already; "a?" names one that
# only some releases have, installed where the archive has it.
install_missing() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "Not a Debian system: make sure these are installed: $*" >&2
        return 0
    fi
    local missing=() package alternative
    for package in "$@"; do
        for alternative in ${package//|/ }; do
            installed "${alternative%\?}" && continue 2
        done
        missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    refresh_package_lists as_root apt-get
    local chosen=() offered
    for package in "${missing[@]}"; do
        for alternative in ${package//|/ }; do
            alternative=${alternative%\?}
            offered=$(apt-cache show --no-all-versions "$alternative" 2>/dev/null || true)
            [ -n "$offered" ] && break
        done
        # None offered: the last is asked for all the same, for apt to say
        # it is missing, but where the package is one only some releases have.
        [ -z "$offered" ] && [[ $package == *\? ]] || chosen+=("$alternative")
    done
    [ ${#chosen[@]} -eq 0 ] && return 0
    echo "Installing: ${chosen[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${chosen[@]}"
}

# Runs "$@ update": the apt-get command given (with its prefix and options)
# refreshes its package lists. An archive may serve one index out of step
# with its Release file (a mirror mid-sync, or one stuck that way); apt-get
# update then fails as a whole although every other list is fresh, and what
# is wanted may well come from those. So a failed update is told in a line
# and set-up goes on: if something needed really cannot be installed, the
# install that follows ends the run with apt's own error.
refresh_package_lists() {
    local log status=0
    log=$(mktemp)
    "$@" update 2> "$log" || status=$?
    if [ "$status" -eq 0 ]; then
        cat "$log" >&2
    else
        local failed
        failed=$(sed -n 's/^[EW]: Failed to fetch \([^ ]*\) *\(.*\)$/\1 (\2)/p' "$log")
        if [ -z "$failed" ]; then
            cat "$log" >&2
            failed="some package lists (status $status)"
        fi
        while read -r index; do
            echo "apt-get update could not fetch $index; going on with the package lists it has" >&2
        done <<<"$failed"
    fi
    rm -f "$log"
}

# Configures and builds in BUILD_DIR; extra arguments go to the configure
# step. IMAGE_VIEWER_PATIENCE, where set, is the tests' patience factor (a
# whole number: every wait and timeout of theirs is multiplied by it).
configure_and_build() {
    local patience=()
    [ -z "${IMAGE_VIEWER_PATIENCE:-}" ] || patience=(-DIMAGE_VIEWER_PATIENCE="$IMAGE_VIEWER_PATIENCE")
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${patience[@]}" "$@" \
        && cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)"
}

# Makes the packages of generator $2 (DEB, NSIS, or External, which makes
# the Windows zip) from the tree built in $1 and prints their paths. The
# umask is 022, as dpkg-buildpackage sets it: cpack makes its folders and
# files with the umask's permissions, which would otherwise get into the
# package. The time it writes in is the last commit's (see CMakeLists.txt).
make_package() {
    (cd "$1" && umask 022 && cpack -G "$2" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
}

# Configures and builds in $1 as a package is built, in release mode with
# debugging data, without the tests (further arguments go to the configure
# step), and makes its Debian package; prints its path.
build_deb_package() {
    local build=$1
    shift
    BUILD_DIR=$build configure_and_build -DBUILD_TESTING=OFF "$@" >&2 && make_package "$build" DEB
}

# Says whether packages $2 and $3 (named $1) are the same byte for byte,
# with the SHA-256 when they are, and where and how they differ, through
# diffoscope, when they are not; fails then.
compare_packages() {
    local what=$1 one=$2 two=$3
    if cmp -s "$one" "$two"; then
        echo "ok: $what: the same, SHA-256 $(sha256sum < "$one" | cut -d' ' -f1)"
        return 0
    fi
    echo "FAIL: $what differs:"
    # diffoscope does not look into a setup; 7-Zip lists what one holds.
    local seven
    if [[ $one == *.exe ]] && seven=$(command -v 7zz || command -v 7z); then
        echo "The files in the setups, as 7-Zip lists them, where they differ:"
        diff -U 5 <("$seven" l -slt "$one" | sed '1,/^----------$/d') <("$seven" l -slt "$two" | sed '1,/^----------$/d') || true
    fi
    diffoscope --text - --max-text-report-size 100000 --max-diff-block-lines 100 "$one" "$two" || true
    return 1
}

# Runs the tests built in BUILD_DIR through ctest; arguments go to ctest.
run_tests() {
    cd "$BUILD_DIR" && ctest --output-on-failure --no-tests=error --parallel "$(nproc 2>/dev/null || echo 2)" "$@"
}

# The Windows build: a 32-bit MinGW-w64 cross compiler and a Qt built with it.
MINGW=i686-w64-mingw32

# What the scripts build once and keep between runs, outside the clone.
# The Windows packages come out the same only from a cache whose path sorts
# before /usr/lib: GNU ld orders a DLL's imports by their libraries' paths.
cache_dir() {
    echo "${IMAGE_VIEWER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/image-viewer}"
}

# Where scripts/windows keeps the MinGW Qt it builds: one folder per Qt
# source version, compiler and way of building every module (the number
# after "-b", raised when a change to scripts/windows changes what they all
# come out as), so a change of any builds anew.
mingw_qt_cache_prefix() {
    local qt compiler
    qt=$(dpkg-query -W -f='${source:Version}' qtbase5-dev 2>/dev/null) && [ -n "$qt" ] || return 1
    compiler=$($MINGW-g++-posix -dumpversion 2>/dev/null) || return 1
    echo "$(cache_dir)/qt-$qt-$MINGW-gcc-$compiler-b2"
}

# Prints the MinGW Qt to build with, and fails when there is none ready:
# IMAGE_VIEWER_MINGW_QT if set (any MinGW Qt 5 install), else the cached one
# once its build has finished.
mingw_qt_prefix() {
    if [ -n "${IMAGE_VIEWER_MINGW_QT:-}" ]; then
        echo "$IMAGE_VIEWER_MINGW_QT"
        return 0
    fi
    local prefix
    prefix=$(mingw_qt_cache_prefix) && [ -f "$prefix/.complete" ] && echo "$prefix"
}

# Cross-builds the viewer in BUILD_DIR against the MinGW Qt at $1, lays out
# the portable folder there, zips it (image-viewer-<version>-win32.zip) and
# makes its installer (image-viewer-<version>-win32-setup.exe), all with
# stripped libraries; prints the zip's path, then the installer's. Further
# arguments go to the configure step.
build_windows_packages() {
    local zip setup qt=$1
    shift
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$MINGW.cmake" -DCMAKE_PREFIX_PATH="$qt" "$@" >&2 \
        && cmake --build "$BUILD_DIR" --parallel "$(nproc 2>/dev/null || echo 2)" >&2 \
        && zip=$(make_package "$BUILD_DIR" External | grep '\.zip$') && setup=$(make_package "$BUILD_DIR" NSIS) \
        && [ -n "$zip" ] && [ -n "$setup" ] && rm -rf "${zip%.zip}" \
        && cmake --install "$BUILD_DIR" --prefix "${zip%.zip}" --strip >&2 \
        && echo "$zip" && echo "$setup"
}

# This machine's release (bookworm for Debian 12).
release_codename() {
    (. /etc/os-release && echo "$VERSION_CODENAME")
}

# The archives this machine installs from, for its own release, as lines of
# "URI SUITE COMPONENT".
release_archives() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
        | awk -v c="$(release_codename)" '$2 == c || index($2, c "-") == 1' | sort -u
}

# Whether this kernel runs 32-bit x86 programs: some are built or booted
# without them (ia32_emulation=off), and then Wine's 32-bit half cannot run
# here. Only running one tells: /proc/sys/abi/vsyscall32 is there either way.
# The probe is a 91-byte static i386 program that only exits 0, so asking
# needs no i386 package. It runs from the cache, as /tmp may forbid running.
runs_32bit_programs() {
    local probe status=0
    mkdir -p "$(cache_dir)" && probe=$(mktemp "$(cache_dir)/probe32.XXXXXX") || return 1
    # ELF header, one loadable segment, then: xor ebx,ebx; xor eax,eax;
    # inc eax; int 0x80 (exit with status 0).
    printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0'\
'\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10'\
'\133\0\0\0\133\0\0\0\5\0\0\0\0\20\0\0\61\333\61\300\100\315\200' > "$probe" \
        && chmod 700 "$probe" && "$probe" 2>/dev/null || status=1
    rm -f "$probe"
    return $status
}

# Whether this machine runs Wine's 32-bit half.
wine_runs_here() {
    [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Where scripts/wine-vm keeps the emulated machine that runs Wine when this
# one cannot; prints it and succeeds once it is ready.
wine_vm_dir() {
    local dir
    dir="$(cache_dir)/wine-vm-$(release_codename)"
    echo "$dir"
    [ -f "$dir/.complete" ]
}
