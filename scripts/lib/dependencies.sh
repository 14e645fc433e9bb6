# The Debian packages the build, the tests and the demo need; installed only when missing.
KV_PACKAGES=(cmake g++ make bc zlib1g-dev libgtest-dev libgmock-dev libcups2-dev libpng-dev ghostscript cups-filters cups cups-client gzip groff-base clang libclang-rt-dev valgrind)

install_missing_packages() {
  local missing=()
  for package in "${KV_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
