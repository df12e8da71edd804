#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing vantorelium needs.
# Safe to run more than once; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build mold pkg-config git python3
  libsdl2-dev libx11-dev nlohmann-json3-dev libstb-dev libxxhash-dev libconcurrentqueue-dev
  libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-tools
  libimgui-dev libzip-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  glslang-tools spirv-tools spirv-headers spirv-cross vulkan-validationlayers
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth zenity xfonts-base
  fonts-inter python3-fonttools
)

bash "$(dirname "$0")/apt-install-missing.sh" "${PACKAGES[@]}"
