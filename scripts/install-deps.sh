#!/usr/bin/env bash
# Installs the Debian packages Quillet needs to build, run and test.
# Packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev libsqlite3-dev
  fonts-noto-cjk xvfb xauth
  dovecot-pop3d openssl
  libzip-dev libpugixml-dev python3-openpyxl sqlite3
  libxlsxwriter-dev
  libgmime-3.0-dev libxml2-dev libzstd-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  file lintian desktop-file-utils appstream x11-utils
  qt6-translations-l10n
  qt6-networkauth-dev qtkeychain-qt6-dev
  gnome-keyring dbus-daemon
  postgresql libqt6sql6-psql
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
