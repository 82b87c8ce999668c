#!/usr/bin/env bash
# Installs the Debian packages veskd builds, runs and tests with. Idempotent:
# packages already present are not touched.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libboost1.81-dev libboost-url1.81-dev zlib1g-dev libssl-dev libfmt-dev
  nlohmann-json3-dev libyaml-cpp-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libgtest-dev libgmock-dev libbenchmark-dev prometheus-cpp-dev libcurl4-openssl-dev media-types
  python3 zip unzip curl openssl wrk
  clang-16 libclang-rt-16-dev
  build-essential debhelper dpkg-dev lintian systemd
)
if [ "${VESKD_BROWSER_TESTS:-1}" = 1 ]; then
  packages+=(chromium nginx)
  # A machine may carry its own Node.js build (with npm inside it), which
  # conflicts with Debian's npm package; only ask for what is absent.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
