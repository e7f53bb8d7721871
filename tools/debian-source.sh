#!/bin/sh
# Fetches Debian 12's source packages (its point release and its updates
# suite) with apt-get source and unpacks them with dpkg-source into DIR,
# under a state directory and a source list of its own: the host's apt
# configuration is left alone.
# Usage: tools/debian-source.sh DIR PACKAGE...   (DIR/PACKAGE-VERSION/ each)
set -eu

src=$(mkdir -p "$1" && cd "$1" && pwd)
shift
state=$src/.apt
rm -rf "$state"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/sources.list.d"
: > "$state/status"
cat > "$state/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
LIST

apt_src() {
    apt-get -q -o Dir::Etc::SourceList="$state/sources.list" \
        -o Dir::Etc::SourceParts="$state/sources.list.d" \
        -o Dir::State="$state" -o Dir::State::Lists="$state/lists" \
        -o Dir::State::status="$state/status" -o Dir::Cache="$state" \
        -o Dir::Cache::archives="$state/archives" -o Dir::Cache::pkgcache= \
        -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root "$@"
}

apt_src update >/dev/null
(cd "$src" && apt_src source "$@" >"$state/source.log" 2>&1) || {
    cat "$state/source.log" >&2
    exit 1
}
rm -rf "$state"
