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

rm -rf "$prefix" "$work/cmake"
cmake --install "$build" --prefix "$prefix" >/dev/null
"$build/tools/velquist-splash" "$work/splash.png"

# The public headers live one level below the include directory; that level
# itself must never be on a consumer's path.
pcflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags simplewidget)
case " $pcflags " in *"/include/simplewidget "*) echo "consumer: bad cflags $pcflags" >&2; exit 1 ;; esac

pclibs=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs simplewidget)
# shellcheck disable=SC2086
${CC:-cc} -std=c11 -Wall -Wextra -Werror $pcflags "$here/consumer.c" -o "$work/consumer-pkgconfig" $pclibs
"$work/consumer-pkgconfig" "$work/splash.png"

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer" "$work/splash.png"
echo "consumer: pkg-config and CMake builds against the installed toolkit work"
