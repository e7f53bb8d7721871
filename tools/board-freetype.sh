#!/bin/sh
# Builds FreeType for the board's CPU from Debian 12's source package, as a
# static library in DIR/prefix, that draws every glyph exactly as FreeType
# does on the PC.  Its anti-aliasing rasteriser cuts the curves of an outline
# into lines in one of two ways chosen by the CPU: by forward differences
# (64-bit arithmetic) on x86-64 and 64-bit ARM, by halving each curve
# elsewhere, 32-bit ARM included.  The two give slightly different lines, so
# an edge pixel here and there comes out one coverage level apart (in "C" at
# 32 points, for one).  The build takes the forward differences on the board
# too: the rasteriser's own code for it, plain C over 64-bit integers.
# Usage: tools/board-freetype.sh DIR SYSROOT [JOBS]   (does nothing when DIR/ready exists)
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
sysroot=$2
jobs=${3:-4}
[ -f "$dir/ready" ] && exit 0

tools=$(cd "$(dirname "$0")" && pwd)
prefix=$dir/prefix
src=$dir/src
rm -rf "$src" "$prefix" "$dir/build"
mkdir -p "$prefix"
"$tools/debian-source.sh" "$src" freetype
tree=$(ls -d "$src"/freetype-*/)
grays=$tree/src/smooth/ftgrays.c
# The choice is made just before the check that a 64-bit type exists (which
# still has the last word).
sed -i 's|^#if !defined( FT_INT64 )$|#undef BEZIER_USE_DDA\n#define BEZIER_USE_DDA  1\n&|' "$grays"
grep -q '^#define BEZIER_USE_DDA  1$' "$grays" || {
    echo "tools/board-freetype.sh: $grays has no choice of curve flattening to set" >&2
    exit 1
}

echo "board FreeType: building in $prefix"
# Optimised as Debian's own build; position-independent, since the armel compiler
# makes PIE programs by default.
cmake -S "$tree" -B "$dir/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$tools/../cmake/armel-toolchain.cmake" \
    -DVELQUIST_ARMEL_SYSROOT="$sysroot" \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O2" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON >"$dir/freetype.log" 2>&1 &&
cmake --build "$dir/build" -j "$jobs" >>"$dir/freetype.log" 2>&1 &&
cmake --install "$dir/build" >>"$dir/freetype.log" 2>&1 || {
    echo "tools/board-freetype.sh: building FreeType failed, see $dir/freetype.log" >&2
    exit 1
}
[ -f "$prefix/lib/libfreetype.a" ] || { echo "tools/board-freetype.sh: no $prefix/lib/libfreetype.a" >&2; exit 1; }
rm -rf "$dir/build" "$src"
echo "board FreeType: ready in $prefix"
touch "$dir/ready"
