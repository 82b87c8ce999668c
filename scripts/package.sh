#!/usr/bin/env bash
# Builds the Debian package of veskd:
#   scripts/package.sh [OUTDIR]
# It installs the Debian packages it needs, builds veskd and vesk-pack in
# build/ (as scripts/run.sh does) and writes veskd_VERSION_ARCH.deb, with the
# debug symbols in veskd-dbgsym_VERSION_ARCH.deb, into OUTDIR (default
# build/package/). VESKD_PREBUILT=DIR packages the CMake build tree DIR as it
# is, without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${VESKD_PREBUILT:-}" ]; then
  build=$(cd "$VESKD_PREBUILT" && pwd)
else
  VESKD_BROWSER_TESTS=0 scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target veskd vesk-pack
  build=$PWD/build
fi
mkdir -p "${1:-$build/package}"
out=$(cd "${1:-$build/package}" && pwd)

# The version comes from the build (CMake's project version); the package
# must carry the same one.
version=$("$build/veskd" -version)
version=${version#veskd }
packaged=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$version" != "$packaged" ]; then
  echo "scripts/package.sh: veskd is version $version, but the latest entry of debian/changelog is $packaged; add an entry for $version" >&2
  exit 1
fi

# dpkg-buildpackage works in a copy of debian/ beside the output, so neither
# its scratch files nor the packages land in the source tree or above it.
stage=$out/veskd-$version
rm -rf "$stage"
mkdir -p "$stage"
cp -r debian "$stage/"
(cd "$stage" && VESKD_BUILD_DIR=$build dpkg-buildpackage --build=binary --no-pre-clean --no-sign)
rm -rf "$stage"

deb=$out/veskd_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
echo "scripts/package.sh: wrote $deb"
