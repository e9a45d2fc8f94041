#!/usr/bin/env bash
# Builds the Debian package in ./build-pkg (Release, no tests), checks it with
# lintian, desktop-file-validate, appstreamcli and systemd-analyze, unpacks it
# into a temporary root and starts the unpacked programs there: qlt-receive
# --help, and qlt00000 under Xvfb with an empty home until its main window
# shows and the databases exist in $HOME/Quillet/DB.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build-pkg"
"$ROOT/scripts/install-deps.sh"

# Debian's hardening flags, so that lintian sees the binaries a Debian build
# makes; no debug information, as the package is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /') $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
rm -f "$BUILD"/quillet_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEB="$(ls "$BUILD"/quillet_*.deb)"
echo "== $(basename "$DEB")"
dpkg-deb --field "$DEB" Package Version Depends

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$DEB"

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
INST="$TMP/root"
dpkg -x "$DEB" "$INST"

echo "== desktop-file-validate, appstreamcli"
desktop-file-validate "$INST"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$INST"/usr/share/metainfo/*.metainfo.xml

if command -v systemd-analyze >/dev/null; then
  echo "== systemd-analyze verify"
  # Instances of the template units, with the unpacked program on the path.
  UNITS="$TMP/units"
  mkdir -p "$UNITS" "$TMP/run"
  chmod 700 "$TMP/run"
  for u in service timer; do
    cp "$INST/usr/lib/systemd/user/quillet-receive@.$u" "$UNITS/quillet-receive@1.$u"
  done
  sed -i "s#^ExecStart=qlt-receive#ExecStart=$INST/usr/bin/qlt-receive#" "$UNITS/quillet-receive@1.service"
  XDG_RUNTIME_DIR="$TMP/run" systemd-analyze verify --user --man=no \
    "$UNITS/quillet-receive@1.service" "$UNITS/quillet-receive@1.timer"
fi

echo "== installed qlt-receive --help"
"$INST/usr/bin/qlt-receive" --help | head -n 3

echo "== installed qlt00000 with an empty home"
export HOME="$TMP/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME
cat >"$TMP/start.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: start the program, wait for its window and databases.
"$1" >"$TMP/qlt00000.log" 2>&1 &
pid=$!
for _ in $(seq 1 60); do
  if [[ -f "$HOME/Quillet/DB/NEBU.mdb" && -f "$HOME/Quillet/DB/QLT.mdb" ]] &&
     window="$(xwininfo -root -tree | grep -m1 '"Quillet Ver ')"; then
    echo "main window:$window"
    kill "$pid"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || { echo "qlt00000 ended early:"; cat "$TMP/qlt00000.log"; exit 1; }
  sleep 0.5
done
kill "$pid"
echo "no main window or databases after 30 s:"; cat "$TMP/qlt00000.log"
exit 1
INNER
TMP="$TMP" LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x800x24" bash "$TMP/start.sh" "$INST/usr/bin/qlt00000"
# Installed, nothing may be written beside the program.
test -d "$HOME/.config/Quillet"
test ! -e "$INST/usr/bin/NEBU.ini"
ls "$HOME/Quillet/DB"
echo "package OK: $DEB"
