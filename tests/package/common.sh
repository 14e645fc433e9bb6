# Helpers shared by the package test and the README check (sourced, not run).
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/servers.sh"

fail() {
  echo "${KV_CHECK_NAME:-check}: FAILED: $*" >&2
  exit 1
}

step() {
  echo "-- [${SECONDS}s] $*"
}

# Lists every path below the folders a package or an installation may touch, so that two
# listings taken before and after show what was left behind. dpkg's and apt's own records and
# caches change with every installation and are not ours.
list_system_files() {
  find /etc /usr /opt /var/lib /var/spool /var/log -xdev \
       \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log/apt \
          -o -path /var/log/dpkg.log -o -path /var/lib/ucf -o -path /var/log/journal \) -prune \
       -o -print 2>/dev/null | LC_ALL=C sort
}

# Fails with the paths that exist now but did not exist in the listing $1. Empty folders of
# the /usr/local hierarchy (man1 ...) may stay: they belong to the system's layout.
expect_nothing_added() {
  local before=$1 after path added=""
  after=$(mktemp)
  list_system_files > "$after"
  while read -r path; do
    [[ "$path" == /usr/local/* && -d "$path" && -z "$(ls -A "$path")" ]] && continue
    added+="$path"$'\n'
  done < <(LC_ALL=C comm -13 "$before" "$after")
  rm -f "$after"
  [ -z "$added" ] || fail "left behind: $(echo "$added" | head -n 20 | tr '\n' ' ')"
}

# Writes a one-page PDF of the given size in points, filled with one colour, to $3.
make_pdf() {
  local width=$1 height=$2 out=$3
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS="$width" \
     -dDEVICEHEIGHTPOINTS="$height" -dFIXEDMEDIA -sOutputFile="$out" \
     -c "0.2 0.4 0.8 setrgbcolor 18 18 $((width - 36)) $((height - 36)) rectfill showpage" \
    || fail "Ghostscript could not make $out"
}

# Is the Debian package $1 installed or left with its configuration files?
package_present() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q -E 'installed|config-files'
}

# A driver installed on this machine would be replaced and then removed by the checks. On a
# developer's machine that is refused; in CI (CI=true) the leftover of an earlier manual test
# is cleared first, so that one stray installation cannot fail every later run.
clear_or_refuse_installed_driver() {
  local found=() package
  [ ! -e /opt/kelvane ] || found+=(/opt/kelvane)
  for package in printer-driver-kelvane kelvane-printer-app; do
    if package_present "$package"; then found+=("$package"); fi
  done
  [ ${#found[@]} -eq 0 ] && return 0
  [ "${CI:-}" = true ] || fail "the driver is installed on this machine (${found[*]}); remove it before running this check"
  echo "${KV_CHECK_NAME:-check}: clearing an earlier installation: ${found[*]}"
  for package in printer-driver-kelvane kelvane-printer-app; do
    if package_present "$package"; then DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null; fi
  done
  rm -rf /opt/kelvane
}
