#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the test suites need.
# Only what is missing is installed, so a second run changes nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  clang libclang-rt-14-dev  # the sanitizer build and the fuzz targets (libFuzzer)
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libbrotli-dev nlohmann-json3-dev libsodium-dev
  libzip-dev libsecret-1-dev libnotify-dev libgtest-dev
  libgstreamer1.0-dev  # the shell brings the media registry up to date at start
  # playback inside the web view
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # end-to-end tests: display, window manager, driver, secret store, fixtures
  xvfb openbox webkit2gtk-driver dbus dbus-x11 gnome-keyring ffmpeg minisign
  xauth x11-apps x11-utils imagemagick
  gstreamer1.0-tools  # e2e: one media registry per run (gst-inspect-1.0 builds it)
  wmctrl  # e2e: closes a window as its close button does, for the program that takes no WebDriver session
  libsecret-tools  # e2e: secret-tool reads the keyring the program wrote
  libfaketime  # e2e: tests that pick the minute move the program's clock (e2e/lib/clock.mjs)
  # fonts for the symbols and flags the interface draws
  fonts-noto-color-emoji fonts-dejavu-core fonts-ipafont-gothic
  libxml2-utils  # benchmarks: xmllint, the reference XML parser
  # the Debian package (make package) and its checks
  dpkg-dev lintian appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all Debian packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
