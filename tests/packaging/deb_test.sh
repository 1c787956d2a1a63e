#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack, checked by lintian, unpacked into a
# scratch root and run from there, away from the source and build trees; its desktop entry,
# metainfo and icons validated as installed. Also the source tarball's contents.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_lib.sh"

APP_ID=example.velmoth.CopperLanterns
mkdir "$T/out"
cpack --config "$BUILD/CPackConfig.cmake" -B "$T/out" >"$T/cpack.log" 2>&1 || fail "cpack: $(tail -20 "$T/cpack.log")"
DEB=$(ls "$T"/out/copper-lanterns_*_amd64.deb 2>/dev/null | head -1)
[ -f "$DEB" ] || fail "no .deb in $(ls "$T/out")"
check "built $(basename "$DEB"), $(stat -c %s "$DEB") bytes"

# Runtime dependencies come from dpkg-shlibdeps: the sound and X libraries, nothing for building.
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
for lib in libc6 libsdl2-2.0-0 libx11-6 libxi6 libxft2; do
  [[ ",$DEPENDS," =~ ,\ ?$lib[\ ,] ]] || fail "Depends lacks $lib: $DEPENDS"
done
[[ ! "$DEPENDS" =~ -dev ]] || fail "Depends names a development package: $DEPENDS"
[ "$(dpkg-deb -f "$DEB" Section)" = sound ] || fail "section is not sound"
dpkg-deb -f "$DEB" Description | sed -n 2p | grep -q . || fail "no extended description"
check "Depends: $DEPENDS"

# lintian fails on errors only; its other tags are printed for the reader.
rc=0
lintian --fail-on error "$DEB" >"$T/lintian.log" 2>&1 || rc=$?
sed 's/^/  lintian: /' "$T/lintian.log"
[ "$rc" -eq 0 ] || fail "lintian reports errors (exit $rc)"
check "lintian: no errors"

ROOT="$T/root"
dpkg -x "$DEB" "$ROOT"
PROGRAMS=$(ls "$ROOT/usr/bin")
for p in copper-lanterns copper-render songc songinspect; do
  [ -x "$ROOT/usr/bin/$p" ] || fail "usr/bin/$p is not in the package"
done
for p in $PROGRAMS; do
  [ -f "$ROOT/usr/share/man/man1/$p.1.gz" ] || fail "usr/bin/$p has no manual page"
  gzip -t "$ROOT/usr/share/man/man1/$p.1.gz" || fail "$p.1.gz is not gzip"
done
check "programs, each with its manual page: $(echo $PROGRAMS)"

# The web page, where the web build made it before the package.
if [ -f "$BUILD/web/site/index.html" ]; then
  for f in index.html page.js worker.js worklet.js copper.js copper.wasm; do
    cmp -s "$BUILD/web/site/$f" "$ROOT/usr/share/copper-lanterns/web/$f" || fail "the package's web page lacks $f or holds another"
  done
  check "the web page in usr/share/copper-lanterns/web"
fi

LV2="$ROOT/usr/lib/lv2/copper-lanterns.lv2"
for f in manifest.ttl copper_lanterns.ttl copper_lanterns.so copper_lanterns_ui.so; do
  [ -f "$LV2/$f" ] || fail "the LV2 bundle lacks $f: $(ls "$LV2" 2>&1)"
done
check "the LV2 bundle in usr/lib/lv2/copper-lanterns.lv2"

DESKTOP="$ROOT/usr/share/applications/$APP_ID.desktop"
METAINFO="$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml"
desktop-file-validate "$DESKTOP" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$METAINFO" >"$T/appstream.log" 2>&1 || fail "appstreamcli: $(cat "$T/appstream.log")"
grep -qx "Exec=copper-lanterns" "$DESKTOP" || fail "the desktop entry does not start copper-lanterns"
grep -qx "Icon=$APP_ID" "$DESKTOP" || fail "the desktop entry's icon is not $APP_ID"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$METAINFO" ||
  fail "the metainfo does not launch $APP_ID.desktop"
VERSION=$(dpkg-deb -f "$DEB" Version)
grep -q "<release version=\"$VERSION\"" "$METAINFO" || fail "the metainfo has no release $VERSION"
check "desktop entry and metainfo valid; the metainfo names release $VERSION"

ICONS="$ROOT/usr/share/icons/hicolor"
[ -f "$ICONS/scalable/apps/$APP_ID.svg" ] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png="$ICONS/${size}x${size}/apps/$APP_ID.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "${size}x${size} icon is $(file -b "$png")"
done
check "icons: the drawing and 8 PNG sizes, each the size its folder says"

DOC="$ROOT/usr/share/doc/copper-lanterns"
for f in copyright changelog.gz README.md song-format.md examples/speech_demo.song examples/speech_demo.img; do
  [ -f "$DOC/$f" ] || fail "usr/share/doc/copper-lanterns/$f is missing"
done
zcat "$DOC/changelog.gz" | head -1 | grep -q "^copper-lanterns ($VERSION) " ||
  fail "the changelog's latest entry is not $VERSION: $(zcat "$DOC/changelog.gz" | head -1)"
check "copyright, changelog (latest entry $VERSION), documents and examples in usr/share/doc/copper-lanterns"

# The installed README points only at what is installed: every relative link and image, every
# absolute path, and no command from a build tree.
README="$DOC/README.md"
links=$(grep -oE '\]\([^)#]+\)' "$README" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' | sort -u)
[ -n "$links" ] || fail "the installed README links to nothing"
for l in $links; do
  [ -e "$DOC/$l" ] || fail "the installed README links to $l, which is not in usr/share/doc/copper-lanterns"
done
paths=$(grep -oE '/usr/[A-Za-z0-9_./-]+' "$README" | sed 's/[.]$//' | sort -u)
for p in $paths; do
  [ -e "$ROOT$p" ] || fail "the installed README names $p, which the package does not hold"
done
! grep -nE '(^|[ `(])(build|scripts|tools|tests)/' "$README" || fail "the installed README speaks of the source or build tree (above)"
check "the installed README: $(echo $links | wc -w) links and $(echo $paths | wc -w) paths, each in the package; no build-tree command"

# The installed programs run from an empty directory where neither the source nor the build
# tree can be seen: a private mount namespace covers both with empty file systems.
mkdir "$T/run"
printf '%s\n' 'for d in "$HIDE_SOURCE" "$HIDE_BUILD"; do' \
  '  [ ! -d "$d" ] || mount -t tmpfs none "$d" || exit 125' 'done' 'exec "$@"' >"$T/hidden.sh"
unshare_args=(-m)
[ "$(id -u)" -eq 0 ] || unshare_args=(-r -m)
hide=(unshare "${unshare_args[@]}" sh "$T/hidden.sh")
run() {
  (cd "$T/run" && env -i PATH="$ROOT/usr/bin:/usr/bin:/bin" HOME="$T/run" HIDE_SOURCE="$SOURCE" HIDE_BUILD="$BUILD" \
    "${hide[@]}" "$@")
}
# Where no mount namespace can be had (a chroot, a container), the programs still run from the
# scratch root with a clean environment, but the trees stay visible: said, not failed.
if ! run sh -c "test ! -e '$SOURCE/CMakeLists.txt' && test ! -e '$BUILD/CMakeCache.txt'" 2>"$T/unshare.log"; then
  hide=()
  check "source and build trees left visible: unshare ${unshare_args[*]} failed ($(head -c 200 "$T/unshare.log"))"
fi
run copper-render --info >"$T/info.txt" 2>&1 || fail "copper-render --info: $(cat "$T/info.txt")"
grep -q "^length *234000 ms" "$T/info.txt" || fail "copper-render --info: $(head -3 "$T/info.txt")"
check "installed copper-render --info: $(grep '^length' "$T/info.txt")"

run songc "$DOC/examples/speech_demo.song" --image demo.img >"$T/songc.log" 2>&1 || fail "songc: $(cat "$T/songc.log")"
cmp "$T/run/demo.img" "$BUILD/examples/speech_demo.img" || fail "the installed songc compiles the example differently"
cmp "$T/run/demo.img" "$DOC/examples/speech_demo.img" || fail "the packaged example image differs from its source"
run songinspect demo.img >"$T/inspect.txt" 2>&1 || fail "songinspect: $(cat "$T/inspect.txt")"
run copper-render --song demo.img -o demo.wav >"$T/render.log" 2>&1 || fail "copper-render: $(cat "$T/render.log")"
"$BUILD/tools/render/copper-render" --song "$BUILD/examples/speech_demo.img" -o "$T/build.wav" >/dev/null 2>&1
cmp "$T/run/demo.wav" "$T/build.wav" || fail "the installed copper-render renders differently from the build tree's"
check "installed songc, songinspect and copper-render: the example compiled and rendered, the same bytes as the build tree's ($(stat -c %s "$T/run/demo.wav") bytes)"

# A MIDI file without --bank takes the built-in song's patches from the installed source.
run songc --midi "$DOC/examples/lantern_groove.mid" -o groove.img >"$T/midi.log" 2>&1 || fail "songc --midi: $(cat "$T/midi.log")"
cmp "$T/run/groove.img" "$BUILD/examples/lantern_groove.img" || fail "the installed songc imports the MIDI example differently"
check "installed songc --midi without --bank: the built-in song's patches, as in the build tree"

# The installed songc makes players from the installed player programs: the Linux one always,
# the Windows one when the package was made beside a cross build of the player.
PLAYERS="$ROOT/usr/lib/copper-lanterns"
run songc --player first "$DOC/examples/first_song.song" >"$T/player.log" 2>&1 || fail "songc --player: $(cat "$T/player.log")"
grep -qF "from $ROOT/usr/bin/../lib/copper-lanterns/copper-player," "$T/player.log" ||
  fail "the player was not made from the installed program: $(cat "$T/player.log")"
cmp -n "$(stat -c %s "$PLAYERS/copper-player")" "$PLAYERS/copper-player" "$T/run/first" || fail "the player is not the installed program"
[ -x "$T/run/first" ] || fail "the player is not executable"
check "installed songc --player: $(cat "$T/player.log")"
if [ -f "$PLAYERS/copper-player.exe" ]; then
  run songc --player first.exe --platform windows "$DOC/examples/first_song.song" >"$T/player.log" 2>&1 ||
    fail "songc --player --platform windows: $(cat "$T/player.log")"
  cmp -n "$(stat -c %s "$PLAYERS/copper-player.exe")" "$PLAYERS/copper-player.exe" "$T/run/first.exe" ||
    fail "the Windows player is not the installed program"
  check "installed songc --player --platform windows: $(cat "$T/player.log")"
else
  check "no Windows player program in the package: it was made without a cross build of the player"
fi

# The source tarball: the tree as committed, without version control or build trees.
cpack --config "$BUILD/CPackSourceConfig.cmake" -B "$T/src" >"$T/cpack-source.log" 2>&1 ||
  fail "source package: $(tail -20 "$T/cpack-source.log")"
TARBALL=$(ls "$T"/src/copper-lanterns-*.tar.gz | head -1)
tar -tzf "$TARBALL" >"$T/tarball.txt"
TOP=$(basename "$TARBALL" .tar.gz)
for f in CMakeLists.txt README.md packaging/changelog data/copper_lanterns.song scripts/setup.sh; do
  grep -qx "$TOP/$f" "$T/tarball.txt" || fail "the source tarball lacks $f"
done
! grep -Eq "^$TOP/(\.git|build[^/]*)(/|$)" "$T/tarball.txt" || fail "the source tarball holds $(grep -Em1 "^$TOP/(\.git|build)" "$T/tarball.txt")"
check "source tarball $(basename "$TARBALL"): $(wc -l <"$T/tarball.txt") entries, no .git, no build tree"
