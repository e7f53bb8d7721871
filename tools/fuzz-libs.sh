#!/bin/sh
# Builds zlib, libpng, libjpeg-turbo and FreeType from Debian's source
# packages with the fuzz build's instrumentation (coverage, ASan, UBSan), as
# static libraries in DIR/prefix, so that the fuzzers' coverage guidance
# reaches into the decoders.  tools/debian-source.sh fetches the sources.
# Usage: tools/fuzz-libs.sh DIR [JOBS]   (does nothing when DIR/ready exists)
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-4}
[ -f "$dir/ready" ] && exit 0

prefix=$dir/prefix
src=$dir/src
rm -rf "$src" "$prefix"
mkdir -p "$prefix"
"$(dirname "$0")/debian-source.sh" "$src" zlib libpng1.6 libjpeg-turbo freetype

# The fuzz build's compile flags (CMakeLists.txt, VELQUIST_FUZZ).
flags="-O2 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
link="-fsanitize=address,undefined"
export CC=clang CFLAGS="$flags" LDFLAGS="$link"
cmake_lib() {
    name=$1
    shift
    cmake -S "$(ls -d "$src/$name"-*/)" -B "$dir/build/$name" -G Ninja \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$dir/$name.log" 2>&1
    cmake --build "$dir/build/$name" -j "$jobs" >>"$dir/$name.log" 2>&1
    cmake --install "$dir/build/$name" >>"$dir/$name.log" 2>&1
}
fail() {
    echo "tools/fuzz-libs.sh: building $1 failed, see $dir/$1.log" >&2
    exit 1
}

echo "fuzz libraries: building zlib, libpng, libjpeg-turbo and FreeType in $prefix"
(cd "$(ls -d "$src"/zlib-*/)" && ./configure --static --prefix="$prefix" >"$dir/zlib.log" 2>&1 &&
    make -j "$jobs" libz.a >>"$dir/zlib.log" 2>&1 && make install >>"$dir/zlib.log" 2>&1) || fail zlib

zlib="-DZLIB_LIBRARY=$prefix/lib/libz.a -DZLIB_INCLUDE_DIR=$prefix/include"
# shellcheck disable=SC2086
cmake_lib libpng1.6 $zlib -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF || fail libpng1.6
cmake_lib libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF || fail libjpeg-turbo
# shellcheck disable=SC2086
cmake_lib freetype $zlib -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON || fail freetype

for lib in libz.a libpng16.a libjpeg.a libfreetype.a; do
    [ -f "$prefix/lib/$lib" ] || { echo "tools/fuzz-libs.sh: no $prefix/lib/$lib" >&2; exit 1; }
done
rm -rf "$dir/build" "$src"
echo "fuzz libraries: ready in $prefix"
touch "$dir/ready"
