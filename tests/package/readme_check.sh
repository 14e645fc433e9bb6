#!/usr/bin/env bash
# Follows the README as a newcomer would: in a fresh clone of the current commit, runs every
# command of its sections from "Quick start" to "Debian packages" in order, exactly as written,
# and checks after each section what it should have left: a printed demo page, an installation,
# nothing after uninstalling, and nothing after purging the packages.
# Usage: readme_check.sh <source folder> [folder to keep the packages in]
# The packages that the README's "scripts/package" built are copied to the second folder, so the
# package test can check them without building them again.
# Needs root; installs system-wide, so it runs on its own (not beside other tests).
set -euo pipefail
KV_CHECK_NAME="README check"
src=$(realpath "$1")
source "$src/tests/package/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "README check: skipped (needs root: it installs the driver)"; exit 0; }
readonly SECTIONS=("Quick start" "Installing what the demo built" "Building by hand" "Uninstalling" "Debian packages")
readonly PACKAGES=(printer-driver-kelvane kelvane-printer-app)
# Every folder under model/ is a model that the installation must hold.
mapfile -t MODELS < <(cd "$src/model" && for folder in */; do echo "${folder%/}"; done)
clear_or_refuse_installed_driver

work=$(mktemp -d /tmp/kvreadme_XXXXXX)
chmod 755 "$work"  # the scheduler's helpers run as lp and must reach its folders
clone=$work/clone
cupsd_dir=$work/cupsd
# Processes that run in the clone (their folder is in it), zombies aside.
processes_of_clone() {
  local proc cwd
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    cwd=${cwd% (deleted)}
    [[ "$cwd" == "$clone" || "$cwd" == "$clone"/* ]] || continue
    [[ "$(ps -o stat= -p "${proc#/proc/}" 2>/dev/null)" == Z* ]] && continue
    echo "${proc#/proc/}"
  done
}
cleanup() {
  local pid
  for pid in $(processes_of_clone); do kill "$pid" 2>/dev/null || true; done
  [ ! -e "$cupsd_dir/cupsd.pid" ] || "$src/tests/tools/private-cupsd" stop "$cupsd_dir" >/dev/null 2>&1 || true
  # Leave the machine as it was, whatever failed.
  if [ -f "$clone/build/install_manifest.txt" ]; then xargs -d '\n' rm -f -- < "$clone/build/install_manifest.txt"; fi
  for model in "${MODELS[@]}"; do rm -rf "/opt/kelvane/$model"; done
  rmdir /opt/kelvane /usr/share/ppd/kelvane 2>/dev/null || true
  for package in "${PACKAGES[@]}"; do
    if package_present "$package"; then DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$package" >/dev/null 2>&1 || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The commands of one "## " section: the lines of its indented code blocks.
section_commands() {
  awk -v want="$1" '
    /^## / { inside = (substr($0, 4) == want); next }
    inside && /^    scripts\/test/ { next }  # the test command itself, which is running this check
    inside && /^    [^ ]/ { print substr($0, 5) }
  ' "$clone/README.md"
}

# Runs one README command in the clone; its output goes to the log, shown when it fails.
run_command() {
  local command=$1
  echo "   \$ $command"
  (cd "$clone" && bash -euo pipefail -c "$command") >> "$work/commands.log" 2>&1 \
    || { tail -n 30 "$work/commands.log" >&2; fail "README command failed: $command"; }
}

check_section() {
  case "$1" in
    "Quick start")
      [ -s "$clone/build/demo/job.prn" ] || fail "the demo printed no job"
      ls "$clone"/build/demo/page-*.png >/dev/null 2>&1 || fail "the demo wrote no page images"
      [ -s "$clone/build/demo/job-app.prn" ] || fail "the demo printed nothing through the Printer Application"
      local left
      left=$(processes_of_clone)
      [ -z "$left" ] || fail "the demo left processes running: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")" ;;
    "Installing what the demo built" | "Building by hand")
      local bin model
      for model in "${MODELS[@]}"; do
        bin=/opt/kelvane/$model/bin
        [ -x "$bin/printfilter" ] && [ -x "$bin/kvrender" ] && [ -L "$bin/kvprintconf_$model" ] && [ -f "$bin/inf/kv${model}rc" ] || fail "no model folder for $model"
        grep -qxF "*KVModelFolder: \"$bin\"" "/usr/share/ppd/kelvane/$model.ppd" || fail "no PPD for $model naming $bin"
      done
      [ -x /usr/local/bin/prnview ] && [ -x /usr/local/bin/kelvane-printer-app ] || fail "prnview or the Printer Application missing"
      [ -x /usr/lib/cups/filter/pdftokelvane ] || fail "no CUPS filter"
      [ -f /usr/local/share/man/man1/kvprintconf.1 ] || fail "no manual pages" ;;
    "Uninstalling" | "Debian packages")
      for package in "${PACKAGES[@]}"; do ! package_present "$package" || fail "$package is still installed"; done
      expect_nothing_added "$work/before.txt" ;;
  esac
}

list_system_files > "$work/before.txt"
step "git clone of the current commit"
git clone -q "$src" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"

# The packages section asks CUPS for its models: a scheduler of our own stands in for the system's.
export CUPS_SERVER=127.0.0.1:$("$src/tests/tools/private-cupsd" start "$cupsd_dir")

for section in "${SECTIONS[@]}"; do
  step "$section"
  mapfile -t commands < <(section_commands "$section")
  [ ${#commands[@]} -gt 0 ] || fail "the README has no commands under \"## $section\""
  for command in "${commands[@]}"; do
    run_command "$command"
    if [[ "$command" == scripts/package* && $# -ge 2 ]]; then
      mkdir -p "$2" && cp "$clone"/build-deb/*.deb "$2/"
    fi
  done
  check_section "$section"
done
echo "README check passed (${SECTIONS[*]}; ${SECONDS}s)"
