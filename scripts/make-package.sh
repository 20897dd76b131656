#!/usr/bin/env bash
# Builds lumetra_<version>_<arch>.deb in the repository's root from the release build (build/release),
# then runs lintian on it: an error fails the package.
#
#   bash scripts/make-package.sh        (make package: builds first)
#
# The package is made of the release build's install rules, with the installer-kind marker of the
# installed program rewritten to the Debian code, its Depends computed by dpkg-shlibdeps, and the files
# Debian asks of every package (copyright, changelog, md5sums). Its dates are those of the last commit,
# so two runs over the same sources give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
work=$PWD/build/package
root=$work/root

for tool in dpkg-deb dpkg-shlibdeps lintian node perl strip gzip; do
  command -v "$tool" >/dev/null || { echo "make-package: $tool not found (run scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$build/lumetra" ] || { echo "make-package: $build/lumetra not built (make release)" >&2; exit 1; }

version=$(node --input-type=module -e 'import { projectVersion } from "./frontend/projectVersion.mjs"; console.log(projectVersion())')
arch=$(dpkg --print-architecture)
maintainer=${LUMETRA_MAINTAINER:-Lumetra developers <packages@lumetra.tv>}
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
out=lumetra_${version}_${arch}.deb

# The install rules, with the release date taken from SOURCE_DATE_EPOCH.
cmake -S . -B "$build" > /dev/null
rm -rf "$work"
mkdir -p "$root/DEBIAN"
DESTDIR=$root cmake --install "$build" --prefix /usr > /dev/null

private=$root/usr/lib/lumetra
program=$private/lumetra
extension=$private/lumetra-web-extensions/liblumetra-bridge-extension.so
strip --remove-section=.comment --remove-section=.note "$program"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$extension"

# The marker: 24 fixed characters and the kind code. The build from source keeps its own code; the
# packaged program says it came in a Debian package, so its updates are looked for as one.
perl scripts/set-installer-kind.pl "$program" DEB

doc=$root/usr/share/doc/lumetra
mkdir -p "$doc"
node scripts/package-copyright.mjs "$doc/copyright"
changed=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
printf 'lumetra (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$changed" | gzip -9n > "$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/lumetra.1"

# What the binaries link against, as dpkg-shlibdeps reads it from them; it wants a control file to stand in.
mkdir -p "$work/shlibs/debian"
printf 'Source: lumetra\n\nPackage: lumetra\nArchitecture: any\n' > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "-e$program" "-e$extension" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$work/shlibs"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$program"

(cd "$root" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' | xargs md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)

cat > "$root/DEBIAN/control" <<EOF
Package: lumetra
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, fonts-noto-color-emoji
Section: video
Priority: optional
Description: TV programme guide and live-TV player
 Lumetra shows what is on in a scrollable time grid and plays the chosen
 channel in a full-window player. It connects to an Xtream Codes provider,
 an M3U playlist with an XMLTV guide, or the public free-channel index.
 .
 Live streams are HLS, played by the web view through GStreamer: the
 recommended GStreamer packages carry the demuxers and decoders they need.
EOF

find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" > /dev/null
echo "make-package: $out"
lintian --fail-on error "$out"
