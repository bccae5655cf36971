#!/usr/bin/env bash
# The Debian package from the README's command: what it holds, dependencies
# read from the binary, clean desktop files, no lintian error, and an install
# that runs and removes cleanly.
# usage: package_test.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
src=$1

"$src/scripts/package.sh" "$work/deb" >"$work/out" 2>"$work/err" || fail "package.sh: $(cat "$work/err")"
deb=$(cat "$work/out")
[ -f "$deb" ] || fail "package.sh printed no package: $(cat "$work/out")"
pass "scripts/package.sh made $(basename "$deb")"

id=io.github.pyrlan.Pyrlan
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
cat >"$work/want" <<LIST
/usr/bin/pyrlan
/usr/share/applications/$id.desktop
/usr/share/bash-completion/completions/pyrlan
/usr/share/doc/pyrlan/changelog.Debian.gz
/usr/share/doc/pyrlan/copyright
/usr/share/icons/hicolor/128x128/apps/$id.png
/usr/share/icons/hicolor/256x256/apps/$id.png
/usr/share/icons/hicolor/48x48/apps/$id.png
/usr/share/icons/hicolor/scalable/apps/$id.svg
/usr/share/man/man1/pyrlan.1.gz
/usr/share/metainfo/$id.metainfo.xml
LIST
diff -u "$work/want" "$work/files" >&2 || fail "the package holds other files than these"
pass "the package holds the program, its manual page, bash completion, desktop entry, metainfo, icons, copyright and changelog"

# Computed by dpkg-shlibdeps: every library the program links, with the
# version its symbols need where the library's shlibs give one (libX11's do not).
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsdl2-2.0-0 libpng16-16 libsndfile1 libchafa0 libgif7 libx11-6; do
  grep -qE "(^|, )$lib( \(>= [^)]+\))?(,|\$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -qE '^libc6 \(>= 2\.[0-9]+\)' <<<"$depends" || fail "Depends was not computed from symbols: $depends"
pass "Depends was read from the binary: $depends"

dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/pyrlan" | grep -q ', stripped' || fail "the program is not stripped: $(file "$work/root/usr/bin/pyrlan")"
desktop-file-validate "$work/root/usr/share/applications/$id.desktop" >"$work/dfv" 2>&1 ||
  fail "desktop-file-validate: $(cat "$work/dfv")"
[ ! -s "$work/dfv" ] || fail "desktop-file-validate says: $(cat "$work/dfv")"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$id.metainfo.xml" >"$work/asv" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/asv")"
pass "stripped; desktop entry and metainfo validate"

lintian "$deb" >"$work/lintian" 2>&1 || true
grep -E '^E: ' "$work/lintian" >&2 && fail "lintian reports errors"
pass "lintian: no error$(grep -cE '^W: ' "$work/lintian" | sed 's/^0$//; s/^\(.\+\)$/, \1 warning(s)/')"

# Installed as a user would: apt resolves the dependencies from what is there.
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  dpkg-query -W -f='${Status}' pyrlan 2>/dev/null | grep -q 'install ok installed' &&
    fail "a pyrlan package is installed already; the test would replace it"
  cleanups+=("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q pyrlan >/dev/null 2>&1")
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt" 2>&1 ||
    fail "apt-get install: $(cat "$work/apt")"
  rc=0
  /usr/bin/pyrlan -? >"$work/help" 2>&1 </dev/null || rc=$?
  [ "$rc" = 1 ] && grep -q '^Pyrlan v1.0  by Kesmarin' "$work/help" || fail "/usr/bin/pyrlan -? ended $rc: $(cat "$work/help")"
  man -w pyrlan >/dev/null 2>&1 || fail "man cannot find the installed manual page"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q pyrlan >"$work/apt" 2>&1 || fail "apt-get purge: $(cat "$work/apt")"
  [ ! -e /usr/bin/pyrlan ] && [ ! -e /usr/share/doc/pyrlan ] || fail "files were left behind after purge"
  pass "installed with apt-get, /usr/bin/pyrlan -? shows the help, and purged without a trace"
else
  rc=0
  "$work/root/usr/bin/pyrlan" -? >"$work/help" 2>&1 </dev/null || rc=$?
  [ "$rc" = 1 ] || fail "the packaged program's help ended $rc"
  pass "not root: the unpacked program runs (install skipped)"
fi
