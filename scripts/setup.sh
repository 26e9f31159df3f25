#!/usr/bin/env bash
# Installs what the build and the tests need (only when something is missing), then configures
# the build. VARNEX_BUILD_DIR (default build) and VARNEX_CMAKE_ARGS choose another build, such
# as the sanitizer build that CI runs as a second pass.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build qt6-base-dev qt6-serialport-dev
          fonts-wqy-microhei fonts-dejavu-core qt6-translations-l10n
          busybox-static inetutils-telnet socat netcat-openbsd python3-serial xvfb xauth imagemagick
          qt6-websockets-dev chromium python3-websocket libvterm-dev)

bash scripts/install-packages.sh "${packages[@]}"
bash scripts/fetch-xterm.sh

read -r -a extra_args <<< "${VARNEX_CMAKE_ARGS:-}"
cmake -S . -B "${VARNEX_BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}" >/dev/null
