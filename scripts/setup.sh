#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs when any is missing, then configures and builds.
#   scripts/setup.sh run|test|bench|fuzz [BUILD_DIR [extra cmake arguments...]]
# `fuzz` builds the libFuzzer targets of fuzz/ with clang (in build-fuzz by default).
# Idempotent and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-run}
default_build_dir=build
[ "$purpose" = fuzz ] && default_build_dir=build-fuzz
build_dir=${2:-$default_build_dir}
shift $(( $# >= 2 ? 2 : $# ))

build_packages=(
    cmake ninja-build g++ pkg-config
    libgphoto2-dev libexif-dev libturbojpeg0-dev libjpeg62-turbo-dev libraw-dev libtiff-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev libsecret-1-dev libsystemd-dev
    libcurl4-openssl-dev libssl-dev libmagic-dev libexpat1-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev libglib2.0-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    fonts-liberation help2man dpkg-dev
)
# What the tests start or call: a display server, a D-Bus session with a keyring, the local S3 gateway, the
# soak's harness (python3), a headless browser for the fleet's page (chromium), the RAW readers that check the
# simulated camera's DNG files (exiftool, dcraw_emu).
test_packages=(
    xvfb xauth dbus-daemon gnome-keyring libsecret-tools chromium
    ceph-mon ceph-osd radosgw ceph-common curl openssl
    libjpeg-turbo-progs locales ffmpeg python3 clang-format lintian libimage-exiftool-perl libraw-bin
)
# The peers the benchmarks run beside the project.
bench_packages=(
    imagemagick libvips-tools hyperfine time libjpeg-turbo-progs curl openssl gphoto2
)

# The fuzz targets: Debian's clang with its sanitizer and libFuzzer runtimes.
fuzz_packages=(
    clang-14 libclang-rt-14-dev
)

wanted=("${build_packages[@]}")
case "$purpose" in
    run) ;;
    test) wanted+=("${test_packages[@]}") ;;
    bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    *) echo "usage: $0 run|test|bench|fuzz [BUILD_DIR [cmake arguments...]]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Zembrak needs these Debian packages: ${missing[*]}" >&2
        echo "Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine has no package lists yet; refresh them when the first attempt cannot find a package.
    if ! apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}" >/tmp/zembrak-apt.log 2>&1; then
        apt-get update -qq -o DPkg::Lock::Timeout=900 >/tmp/zembrak-apt.log 2>&1
        apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}" >>/tmp/zembrak-apt.log 2>&1 || {
            cat /tmp/zembrak-apt.log >&2
            exit 1
        }
    fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    if [ "$purpose" = fuzz ]; then
        # Only the libraries the targets link, instrumented for coverage and the sanitizers, and the targets.
        CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Fuzz \
            -DZEMBRAK_FUZZ=ON -DZEMBRAK_TESTS=OFF -DZEMBRAK_BENCH=OFF "$@" >/dev/null
    else
        cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=CI "$@" >/dev/null
    fi
fi
cmake --build "$build_dir" -j "$(nproc)" ${ZEMBRAK_TARGETS:+--target $ZEMBRAK_TARGETS} | { grep -v '^ninja: no work to do' || true; }
exit "${PIPESTATUS[0]}"
