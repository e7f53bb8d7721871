#!/bin/sh
# Installs the toolkit from a build tree into a fresh prefix and builds the
# consumer program against that prefix twice, once with pkg-config and once
# with CMake's find_package, then runs both builds.
# Usage: tests/consumer/run.sh BUILD_DIR WORK_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
prefix="$work/prefix"

rm -rf "$prefix" "$work/cmake" "$work/elsewhere"
# The toolkit opens its installed font by the path of the prefix it was
# configured for, so it is configured for this prefix, in a build tree of its
# own (shared or static as BUILD_DIR is), and installed there.
src=$(cd "$here/../.." && pwd)
shared=$(sed -n 's/^BUILD_SHARED_LIBS:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null)
cmake -S "$src" -B "$work/toolkit" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS="${shared:-OFF}" -DVELQUIST_TESTS=OFF -DVELQUIST_BENCH=OFF >/dev/null
cmake --build "$work/toolkit" --target simplewidget >/dev/null
cmake --install "$work/toolkit" >/dev/null
test -f "$prefix/share/simplewidget/fonts/decker.ttf" || { echo "consumer: font not installed" >&2; exit 1; }
"$build/tools/velquist-splash" "$work/splash.png"
# The programs run from a directory of their own, with no data/fonts/ in it;
# they must draw their text without a word on standard error.
mkdir -p "$work/elsewhere"
run_consumer() {
    (cd "$work/elsewhere" && "$1" "$work/splash.png") 2>"$work/consumer.err"
    if [ -s "$work/consumer.err" ]; then
        cat "$work/consumer.err" >&2
        echo "consumer: $1 wrote to standard error" >&2
        exit 1
    fi
}

# The public headers live one level below the include directory; that level
# itself must never be on a consumer's path.
pcflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags simplewidget)
case " $pcflags " in *"/include/simplewidget "*) echo "consumer: bad cflags $pcflags" >&2; exit 1 ;; esac

pclibs=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs simplewidget)
# shellcheck disable=SC2086
${CC:-cc} -std=c11 -Wall -Wextra -Werror $pcflags "$here/consumer.c" -o "$work/consumer-pkgconfig" $pclibs
run_consumer "$work/consumer-pkgconfig"

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null
run_consumer "$work/cmake/consumer"
echo "consumer: pkg-config and CMake builds against the installed toolkit work"
