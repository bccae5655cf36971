#!/usr/bin/env bash
# Fetches Debian source packages from this machine's own Debian archives and
# unpacks each into DIR/SOURCE. Where Debian still has it, the version is the
# one this machine runs (from BINARY), so a library built from it for another
# host (the browser) writes what this machine's copy writes. apt checks every
# file against the archive's signed index.
# usage: debian-source.sh DIR SOURCE:BINARY...
set -euo pipefail
dir=$(realpath -m "$1")
shift
apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources"

# The same archives, asked for sources instead of binaries.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && { sed 's/^Types:.*/Types: deb-src/' "$f"; echo; }
done >"$apt_dir/sources/machine.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f"
done >"$apt_dir/sources/machine.list"
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)

updated=false
for pair in "$@"; do
  src=${pair%%:*} bin=${pair#*:}
  want=$(dpkg-query -W -f='${source:Version}' "$bin" 2>/dev/null || true)
  [ -n "$want" ] && [ -f "$dir/$src.version" ] && [ "$(cat "$dir/$src.version")" = "$want" ] && continue
  if ! $updated; then
    # An archive that carries no sources (a third party's) only warns here;
    # a package not found at all fails below, by name.
    "${apt[@]}" update >"$apt_dir/update.log" 2>&1 || true
    updated=true
  fi
  rm -rf "$apt_dir/get" && mkdir "$apt_dir/get"
  # The machine's version first, then the archives' newest that can be fetched.
  got=false
  for v in $want $(apt-cache -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" \
                     -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources" \
                     showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$apt_dir/get" && "${apt[@]}" source --download-only "$src=$v" >"$apt_dir/get.log" 2>&1); then
      got=true
      break
    fi
    rm -f "$apt_dir"/get/*
  done
  $got || { echo "debian-source: cannot fetch the source package $src; apt said:" >&2
            cat "$apt_dir/update.log" "$apt_dir/get.log" >&2; exit 1; }
  [ -z "$want" ] || [ "$v" = "$want" ] || echo "debian-source: $src $want is no longer in the archives; took $v" >&2
  rm -rf "${dir:?}/$src"
  dpkg-source -x "$apt_dir"/get/*.dsc "$dir/$src" >"$apt_dir/unpack.log" 2>&1 ||
    { echo "debian-source: cannot unpack $src:" >&2; cat "$apt_dir/unpack.log" >&2; exit 1; }
  rm -f "$dir"/*.orig.*
  # Asked for this version: the next build needs no fetch.
  echo "${want:-$v}" >"$dir/$src.version"
done
