#!/bin/sh
# Builds the board's own static libraries from Debian 12's source packages,
# for its CPU (ARMv5TE, soft-float), into DIR/prefix: FreeType, libpng,
# libjpeg-turbo and LZ4.  Debian's armel archives keep whole object files
# together (a program that reads PNG files links libpng's writer and zlib's
# compressor with them); these have every function in a section of its own,
# so that a program's link keeps only what it calls.  zlib stays Debian's.
#
# FreeType draws every glyph exactly as FreeType does on the PC.  Its
# anti-aliasing rasteriser cuts the curves of an outline into lines in one of
# two ways chosen by the CPU: by forward differences (64-bit arithmetic) on
# x86-64 and 64-bit ARM, by halving each curve elsewhere, 32-bit ARM
# included.  The two give slightly different lines, so an edge pixel here and
# there comes out one coverage level apart (in "C" at 32 points, for one).
# The build takes the forward differences on the board too: the rasteriser's
# own code for it, plain C over 64-bit integers.  Only the modules that a
# TrueType face takes are built in: the TrueType driver with its hinting
# interpreter, the SFNT tables and the anti-aliasing renderer (no other font
# formats, and no auto-hinter: a TrueType face without hinting instructions
# is drawn unhinted here, where the PC's FreeType would hint it itself).
# It is optimised for size: text is drawn at a message, not on the way to the
# first picture.
#
# libpng and libjpeg-turbo are built without their NEON code (the ARM926 has
# none, so the board never ran it) and optimised as Debian's own builds, as
# is LZ4.  All are position-independent, since the armel compiler makes PIE
# programs by default.
#
# Usage: tools/board-libs.sh DIR SYSROOT [JOBS]   (a library that DIR holds,
# built as this script builds it, is not built again)
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
sysroot=$2
jobs=${3:-4}
tools=$(cd "$(dirname "$0")" && pwd)
toolchain=$tools/../cmake/armel-toolchain.cmake
prefix=$dir/prefix
src=$dir/src
sections="-ffunction-sections -fdata-sections"
mkdir -p "$prefix/lib" "$prefix/include"

# What each library's build is: one built otherwise before is built again.
config_freetype="freetype: truetype sfnt smooth; curves by forward differences; Os; sections"
config_libpng="libpng: no NEON; O2; sections"
config_jpeg="libjpeg-turbo: no SIMD; O2; sections"
config_lz4="lz4: O2; sections"

built() { [ -f "$dir/ready-$1" ] && [ "$(cat "$dir/ready-$1")" = "$2" ]; }
fail() {
    echo "tools/board-libs.sh: $*" >&2
    exit 1
}

wanted=""
built freetype "$config_freetype" || wanted="$wanted freetype"
built libpng "$config_libpng" || wanted="$wanted libpng1.6"
built jpeg "$config_jpeg" || wanted="$wanted libjpeg-turbo"
built lz4 "$config_lz4" || wanted="$wanted lz4"
[ -z "$wanted" ] && exit 0

rm -rf "$src"
# shellcheck disable=SC2086
"$tools/debian-source.sh" "$src" $wanted

# cmake_build NAME SOURCE FLAGS ARGS...: configures, builds and installs one
# library with the armel toolchain into the prefix.
cmake_build() {
    name=$1 tree=$2 flags=$3
    shift 3
    echo "board $name: building in $prefix"
    rm -rf "$dir/build"
    cmake -S "$tree" -B "$dir/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELQUIST_ARMEL_SYSROOT="$sysroot" \
        -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags $sections" \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" "$@" \
        >"$dir/$name.log" 2>&1 &&
        cmake --build "$dir/build" -j "$jobs" >>"$dir/$name.log" 2>&1 &&
        cmake --install "$dir/build" >>"$dir/$name.log" 2>&1 ||
        fail "building $name failed, see $dir/$name.log"
    rm -rf "$dir/build"
}

case "$wanted" in *freetype*)
    tree=$(ls -d "$src"/freetype-*/)
    grays=$tree/src/smooth/ftgrays.c
    # The choice is made just before the check that a 64-bit type exists
    # (which still has the last word).
    sed -i 's|^#if !defined( FT_INT64 )$|#undef BEZIER_USE_DDA\n#define BEZIER_USE_DDA  1\n&|' "$grays"
    grep -q '^#define BEZIER_USE_DDA  1$' "$grays" || fail "$grays has no choice of curve flattening to set"
    cat > "$tree/include/freetype/config/ftmodule.h" <<'MODULES'
/* The board's FreeType: what a TrueType face takes (tools/board-libs.sh). */
FT_USE_MODULE( FT_Driver_ClassRec, tt_driver_class )
FT_USE_MODULE( FT_Module_Class, sfnt_module_class )
FT_USE_MODULE( FT_Renderer_Class, ft_smooth_renderer_class )
MODULES
    cmake_build FreeType "$tree" -Os \
        -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
    [ -f "$prefix/lib/libfreetype.a" ] || fail "no $prefix/lib/libfreetype.a"
    echo "$config_freetype" > "$dir/ready-freetype"
    ;;
esac

case "$wanted" in *libpng1.6*)
    cmake_build libpng "$(ls -d "$src"/libpng1.6-*/)" -O2 \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=OFF
    [ -f "$prefix/lib/libpng16.a" ] || fail "no $prefix/lib/libpng16.a"
    echo "$config_libpng" > "$dir/ready-libpng"
    ;;
esac

case "$wanted" in *libjpeg-turbo*)
    cmake_build libjpeg-turbo "$(ls -d "$src"/libjpeg-turbo-*/)" -O2 \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
        -DWITH_JPEG8=OFF
    [ -f "$prefix/lib/libjpeg.a" ] || fail "no $prefix/lib/libjpeg.a"
    echo "$config_jpeg" > "$dir/ready-jpeg"
    ;;
esac

case "$wanted" in *lz4*)
    echo "board LZ4: building in $prefix"
    lib=$(ls -d "$src"/lz4-*/)lib
    rm -rf "$dir/build" && mkdir -p "$dir/build"
    for file in lz4 lz4hc; do
        arm-linux-gnueabi-gcc -march=armv5te -mtune=arm926ej-s -mfloat-abi=soft -O2 $sections -fPIC \
            -c "$lib/$file.c" -o "$dir/build/$file.o" 2>>"$dir/lz4.log" ||
            fail "building LZ4 failed, see $dir/lz4.log"
    done
    rm -f "$prefix/lib/liblz4.a"
    arm-linux-gnueabi-ar rcs "$prefix/lib/liblz4.a" "$dir/build/lz4.o" "$dir/build/lz4hc.o"
    cp "$lib/lz4.h" "$lib/lz4hc.h" "$prefix/include/"
    rm -rf "$dir/build"
    echo "$config_lz4" > "$dir/ready-lz4"
    ;;
esac

rm -rf "$src"
echo "board libraries: ready in $prefix"
