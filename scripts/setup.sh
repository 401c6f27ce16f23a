#!/usr/bin/env bash
# Installs the Debian packages that the desk needs to build, run and test.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev qt6-3d-dev libqt6opengl6-dev libgl1-mesa-dri xvfb xauth
  qt6-translations-l10n  # Qt's own texts (file dialogs, standard menus) in Russian
  qt6-l10n-tools  # lrelease, which compiles the desk's own Russian texts
  rapidjson-dev libtinygltf-dev
  pybind11-dev python3-dev python3-pytest
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy
  locales  # the definitions a test compiles the Russian locale from
  chromium  # the block-editor page's tests
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
