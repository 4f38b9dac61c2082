#!/usr/bin/env bash
# Installs what the build and the tests need, idempotently and without prompts.
# Debian packages system-wide (when missing), PyPI packages into the project's .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian_mirror.sh

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  zlib1g-dev libssl-dev libxml2-dev libtbb-dev libroaring-dev
  libgtest-dev libgmock-dev
)
# lavapipe from bookworm-backports: the bookworm release of Mesa lacks features
# that the WebGPU implementation requires.
BACKPORT_PACKAGES=(mesa-vulkan-drivers libvulkan1)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_backports=0
if ! dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q 'bpo'; then
  need_backports=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_backports = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ $need_backports = 1 ] && ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # Backports come from the mirror the machine already uses for bookworm.
    sources=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sources+=("$f")
    done
    if ! mirror=$(debian_mirror "${sources[@]}"); then
      echo "setup: no apt source of this machine has the Debian suite bookworm, so bookworm-backports" \
        "(for the Vulkan driver) cannot be added; add it to apt's sources and run again" >&2
      exit 1
    fi
    echo "deb $mirror bookworm-backports main" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ $need_backports = 1 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "${BACKPORT_PACKAGES[@]}"
  fi
fi

PY=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$PY" -m venv .venv
fi
stamp=.venv/.requirements-stamp
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi
