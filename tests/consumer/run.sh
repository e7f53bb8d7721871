#!/bin/sh
# Installs the toolkit from the sources into fresh prefixes, once as a static
# and once as a shared library, and against each:
# - checks that the library exports exactly the functions of its installed
#   headers, each of them documented in the README (exported_names.py);
# - builds the consumer program twice, once with pkg-config and once with
#   CMake's find_package, and runs both builds;
# - builds and runs a program that defines the toolkit's inner names for
#   things of its own (clash.c);
# - builds the tap program both ways and runs it on an emulated display
#   (made and tapped with the build's velquist-display): it says where its
#   button is, the tool taps there, the program ends after the click, and
#   the window is checked to show the button it drew.
# Usage: tests/consumer/run.sh BUILD_DIR WORK_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
src=$(cd "$here/../.." && pwd)

"$build/tools/velquist-splash" "$work/splash.png"
tool="$build/tools/velquist-display"

# The tap program on a fresh emulated display, from $out/elsewhere.
run_tap() {
    lcd="$out/lcd"
    rm -rf "$lcd" "$out/tap.out"
    "$tool" init "$lcd" >/dev/null
    (cd "$out/elsewhere" && VELQUIST_EMULATOR="$lcd" exec "$1") >"$out/tap.out" 2>"$out/tap.err" &
    pid=$!
    tries=0
    until grep -q '^ready' "$out/tap.out" 2>/dev/null || [ $tries -ge 400 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    set -- $(sed -n 's/^ready //p' "$out/tap.out")
    if [ $# -ne 2 ]; then
        kill "$pid" 2>/dev/null || true
        cat "$out/tap.err" >&2
        echo "consumer: the tap program did not get ready" >&2
        exit 1
    fi
    "$tool" tap "$lcd" "$1" "$2"
    status=0
    wait "$pid" || status=$?
    if [ $status -ne 0 ] || ! grep -q '^clicked$' "$out/tap.out" || [ -s "$out/tap.err" ]; then
        cat "$out/tap.err" >&2
        echo "consumer: the tap program ended with status $status, not after a click" >&2
        exit 1
    fi
    # What the LCD shows: the window, made opaque over the video window.
    "$tool" screenshot "$lcd" "$out/tap.png"
    python3 "$here/check_tap.py" "$out/tap.png" "$1" "$2"
}

for kind in static shared; do
    case $kind in
    static) shared=OFF ;;
    shared) shared=ON ;;
    esac
    out="$work/$kind"
    prefix="$out/prefix"
    rm -rf "$out"
    mkdir -p "$out"
    # The toolkit opens its installed font by the path of the prefix it was
    # configured for, so it is configured for this prefix, in a build tree
    # of its own, and installed there.
    cmake -S "$src" -B "$out/toolkit" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=$shared -DVELQUIST_TESTS=OFF -DVELQUIST_BENCH=OFF >/dev/null
    cmake --build "$out/toolkit" --target simplewidget >/dev/null
    cmake --install "$out/toolkit" >/dev/null
    test -f "$prefix/share/simplewidget/fonts/decker.ttf" || { echo "consumer: font not installed" >&2; exit 1; }

    if [ $kind = static ]; then lib="$prefix/lib/libsimplewidget.a"; else lib="$prefix/lib/libsimplewidget.so"; fi
    test -f "$lib" || { echo "consumer: $lib not installed" >&2; exit 1; }
    python3 "$here/exported_names.py" "$lib" "$src/README.md" "$prefix"/include/simplewidget/*.h

    # The programs run from a directory of their own, with no data/fonts/ in
    # it; they must draw their text without a word on standard error.
    mkdir -p "$out/elsewhere"
    run_program() {
        (cd "$out/elsewhere" && "$@") 2>"$out/program.err"
        if [ -s "$out/program.err" ]; then
            cat "$out/program.err" >&2
            echo "consumer: $1 wrote to standard error" >&2
            exit 1
        fi
    }

    # The public headers live one level below the include directory; that
    # level itself must never be on a consumer's path.
    pcflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags simplewidget)
    case " $pcflags " in *"/include/simplewidget "*) echo "consumer: bad cflags $pcflags" >&2; exit 1 ;; esac
    pclibs=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs simplewidget)
    rpath="-Wl,-rpath,$prefix/lib"
    for program in consumer clash tap; do
        # shellcheck disable=SC2086
        ${CC:-cc} -std=c11 -Wall -Wextra -Werror $pcflags "$here/$program.c" -o "$out/$program-pkgconfig" \
            $pclibs $rpath
    done
    run_program "$out/consumer-pkgconfig" "$work/splash.png"
    run_program "$out/clash-pkgconfig"
    run_tap "$out/tap-pkgconfig"

    cmake -S "$here" -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
    cmake --build "$out/cmake" >/dev/null
    run_program "$out/cmake/consumer" "$work/splash.png"
    run_program "$out/cmake/clash"
    run_tap "$out/cmake/tap"
    echo "consumer: pkg-config and CMake builds against the installed $kind toolkit work, on the emulated display too"
done
