# Sourced by the scripts beside it, first thing: strict mode, the repository's root as the working
# folder ($repo), the one way they install Debian packages and the one variable that moves their
# build folders.
#
#   source "$(dirname "$0")/common.sh"
#   need_command cmake cmake             the package to install when the command is missing
#   need_file /usr/include/gtest/gtest.h libgtest-dev
#   need_package lintian                 when dpkg does not hold the package installed
#   install_needed [APT-GET-OPTION...]   installs what was named, if anything
#   build_dir=$(build_folder -bench)     $BUILD_DIR (default build) with the script's suffix
#
# install_needed runs apt-get as root, or through sudo otherwise, never asking anything (CI runs
# the scripts as root with no standard input). BUILD_DIR moves every build folder alike: with
# BUILD_DIR=/tmp/ps, scripts/test builds in /tmp/ps, /tmp/ps-sanitize and /tmp/ps-thread-sanitize,
# scripts/bench in /tmp/ps-bench.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD
script_name=scripts/$(basename "$0")
need_packages=()

need_command() {
  command -v "$1" >/dev/null 2>&1 || need_packages+=("$2")
}

need_file() {
  [ -e "$1" ] || need_packages+=("$2")
}

need_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' ||
    need_packages+=("$1")
}

install_needed() {
  if [ ${#need_packages[@]} -eq 0 ]; then
    return 0
  fi
  echo "$script_name: installing ${need_packages[*]}"
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" \
    "${need_packages[@]}"
  need_packages=()
}

build_folder() {
  local folder=${BUILD_DIR:-build}$1
  case $folder in
  /*) echo "$folder" ;;
  *) echo "$repo/$folder" ;;
  esac
}
