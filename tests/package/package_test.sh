#!/usr/bin/env bash
# Builds the Debian packages, installs them on this machine with apt-get, checks their files,
# prints a job through a CUPS queue made from the packaged PPD, upgrades them with a changed rc
# file, removes and purges them and checks that nothing of them is left.
# Usage: package_test.sh <source folder> <fake_printer program> [folder with the packages]
# Without the third argument it builds the packages with scripts/package first.
# Needs root; installs system-wide, so it runs on its own (not beside other tests).
set -euo pipefail
KV_CHECK_NAME="package test"
src=$(realpath "$1")
fake_printer=$(realpath "$2")
source "$src/tests/package/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "package test: skipped (needs root: it installs packages)"; exit 0; }
[ -x "$fake_printer" ] || fail "no fake printer at $fake_printer"

readonly DRIVER=printer-driver-kelvane
readonly APP=kelvane-printer-app
readonly MODEL_BIN=/usr/lib/kelvane/kc350/bin
readonly CONFFILE=/etc/kelvane/kc350/kvkc350rc
readonly PPD=/usr/share/ppd/kelvane/kc350.ppd
clear_or_refuse_installed_driver

work=$(mktemp -d /tmp/kvpackage_XXXXXX)
chmod 755 "$work"  # the scheduler's helpers run as lp and must reach its folders
cupsd_dir=$work/cupsd
printer_pid=""
app_pid=""
cleanup() {
  [ -z "$app_pid" ] || { kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; } || true
  [ -z "$printer_pid" ] || { kill "$printer_pid" 2>/dev/null; wait "$printer_pid" 2>/dev/null; } || true
  [ ! -e "$cupsd_dir/cupsd.pid" ] || "$src/tests/tools/private-cupsd" stop "$cupsd_dir" >/dev/null 2>&1 || true
  # Never leave the packages on the machine, whatever failed.
  local installed=()
  for package in "$DRIVER" "$APP"; do package_present "$package" && installed+=("$package"); done
  [ ${#installed[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${installed[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@" > "$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2; fail "apt-get $*"; }
}

list_system_files > "$work/before.txt"

if [ $# -ge 3 ]; then
  mkdir -p "$work/debs"
  cp "$3"/*.deb "$work/debs/" || fail "no packages in $3"
else
  step "scripts/package"
  "$src/scripts/package" --output "$work/debs" > "$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "scripts/package"; }
fi
debs=("$work"/debs/*.deb)
driver_deb=$(ls "$work"/debs/${DRIVER}_*.deb)
app_deb=$(ls "$work"/debs/${APP}_*.deb 2>/dev/null || true)

step "apt-get install ./*.deb"
apt_get install "${debs[@]}"
[ "$(dpkg-query -W -f='${Status}' "$DRIVER")" = "install ok installed" ] || fail "$DRIVER is not installed"

step "files and relations"
dpkg -L "$DRIVER" > "$work/driver-files.txt"
for path in "$MODEL_BIN/printfilter" "$MODEL_BIN/kvprintconf" "$MODEL_BIN/kvprintconf_kc350" \
            "$MODEL_BIN/inf/paperinfij2" "$MODEL_BIN/inf/ImagingArea" "$MODEL_BIN/inf/PaperDimension" \
            "$MODEL_BIN/inf/kvkc350func" "$MODEL_BIN/inf/kvkc350rc" "$CONFFILE" \
            /usr/bin/kvprintconf_kc350 /usr/bin/prnview /usr/lib/cups/filter/pdftokelvane "$PPD" \
            /usr/share/man/man1/printfilter.1.gz /usr/share/man/man1/kvprintconf.1.gz \
            /usr/share/man/man1/prnview.1.gz /usr/share/doc/$DRIVER/copyright; do
  grep -qxF "$path" "$work/driver-files.txt" || fail "$DRIVER does not contain $path"
  [ -e "$path" ] || fail "$path is not on the machine"
done
if [ -f "$src/man/pdftokelvane.8" ]; then
  grep -qxF /usr/share/man/man8/pdftokelvane.8.gz "$work/driver-files.txt" || fail "no manual page for pdftokelvane"
fi
! grep -q '^/opt' "$work/driver-files.txt" || fail "files in /opt"
# Programs, PPD and manual pages all name the package's model folder, none the default one.
named_opt=$( { cat "$work/driver-files.txt"; [ -z "$app_deb" ] || dpkg -L "$APP"; } | while read -r path; do
  [ -f "$path" ] && [ ! -L "$path" ] && zgrep -qa /opt/kelvane "$path" && echo "$path"; done || true)
[ -z "$named_opt" ] || fail "these files name /opt/kelvane: $named_opt"
if [ -n "$app_deb" ]; then
  for path in /usr/bin/$APP /usr/share/man/man1/$APP.1.gz /lib/systemd/system/$APP.service; do
    dpkg -L "$APP" | grep -qxF "$path" || fail "$APP does not contain $path"
  done
fi
[ "$(readlink "$MODEL_BIN/inf/kvkc350rc")" = "$CONFFILE" ] || fail "the model's rc file does not link to $CONFFILE"
dpkg-query -W -f='${Conffiles}\n' "$DRIVER" | grep -q "^ $CONFFILE " || fail "$CONFFILE is not a conffile"
depends=$(dpkg-query -W -f='${Depends}' "$DRIVER")
for needed in ghostscript cups-filters libcups2 zlib1g libpng16-16; do
  [[ ",$depends" == *", $needed"* || "$depends" == "$needed"* ]] || fail "$DRIVER does not depend on $needed ($depends)"
done
grep -qxF "*KVModelFolder: \"$MODEL_BIN\"" "$PPD" || fail "the PPD does not name $MODEL_BIN"
cupstestppd -q "$PPD" || fail "cupstestppd refuses the packaged PPD"

step "kvprintconf_kc350 from PATH changes the configuration file"
(cd / && kvprintconf_kc350) | grep -q '^Usage on kc350:$' || fail "kvprintconf_kc350 usage"
kvprintconf_kc350 -md Thick -brit 5 || fail "kvprintconf_kc350 could not store new defaults"
grep -qx 'MediaType=Thick' "$CONFFILE" && grep -qx 'Brightness=5' "$CONFFILE" || fail "the configuration file was not rewritten"
[ -L "$MODEL_BIN/inf/kvkc350rc" ] || fail "kvprintconf replaced the link with a file"
[ -z "$(ls /etc/kelvane/kc350 | grep -vx kvkc350rc)" ] || fail "kvprintconf left files: $(ls /etc/kelvane/kc350)"
# The configuration file belongs to root: another user is told so and changes nothing.
if setpriv --reuid=nobody --regid=nogroup --clear-groups kvprintconf_kc350 -copies 5 2> "$work/user.err"; then
  fail "an unprivileged user changed the printer's defaults"
fi
grep -q 'administrator rights' "$work/user.err" || fail "no plain message for an unprivileged user: $(cat "$work/user.err")"
grep -qx 'Copies=1' "$CONFFILE" || fail "an unprivileged user's run changed the configuration file"

step "lpinfo -m and a job through a queue with the packaged PPD"
port=$("$src/tests/tools/private-cupsd" start "$cupsd_dir") || fail "private cupsd did not start"
export CUPS_SERVER=127.0.0.1:$port
lpinfo -m > "$work/models.txt" || fail "lpinfo -m failed"
ppd_name=$(awk '$1 ~ /kc350\.ppd$/ { print $1; exit }' "$work/models.txt")
[ -n "$ppd_name" ] || fail "lpinfo -m does not list the model"
mkdir -p "$work/printer"
"$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" &
printer_pid=$!
wait_for_file "$work/printer.port" 10 || fail "the fake printer did not start"
lpadmin -p kc350 -E -v "socket://127.0.0.1:$(cat "$work/printer.port")" -m "$ppd_name" 2>/dev/null || fail "lpadmin"
make_pdf 216 360 "$work/page.pdf"  # 3 x 5 inches
lp -d kc350 -o PageSize=Kv3x5 -t "package test" "$work/page.pdf" >/dev/null || fail "lp"
wait_for_file "$work/printer/job-1.prn" 90 || fail "no job reached the printer: $(tail -n 5 "$cupsd_dir/log/error_log")"
prnview "$work/printer/job-1.prn" > "$work/report.txt" || fail "prnview refuses the printed job"
grep -q '1 page(s)' "$work/report.txt" && grep -q 'page 1: 1800 x 3000 pixels' "$work/report.txt" \
  || fail "unexpected job: $(cat "$work/report.txt")"
# No job or queue choice for the media type: the default stored with kvprintconf applies.
grep -qE '^ +Media type +THICK$' "$work/report.txt" || fail "the queue's job did not use the stored defaults: $(cat "$work/report.txt")"
"$src/tests/tools/private-cupsd" stop "$cupsd_dir" >/dev/null
kill "$printer_pid"; wait "$printer_pid" || true; printer_pid=""
unset CUPS_SERVER

if [ -n "$app_deb" ]; then
  step "the Printer Application as its service runs it"
  unit=/lib/systemd/system/$APP.service
  [ -f "$unit" ] || fail "no unit $unit"
  [ -L "/etc/systemd/system/multi-user.target.wants/$APP.service" ] || fail "the service is not enabled"
  systemd-analyze verify "$unit" > "$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
  # No systemd here: start the unit's command line the way it would, state folder included.
  read -r -a exec_start <<< "$(sed -n 's/^ExecStart=//p' "$unit")"
  [[ " ${exec_start[*]} " == *" listen-hostname=localhost "* ]] || fail "the service does not listen on localhost only"
  app_port=$(printf '%s\n' "${exec_start[@]}" | sed -n 's/^server-port=//p')
  [ -n "$app_port" ] || fail "the service names no port"
  mkdir -p -m 0700 /var/lib/$APP
  mkdir -p "$work/app-printer"
  "$fake_printer" --dir "$work/app-printer" --port-file "$work/app-printer.port" &
  printer_pid=$!
  setsid "${exec_start[@]}" > "$work/app.log" 2>&1 &
  app_pid=$!
  wait_for_printer_app "$app_pid" "$APP" "$app_port" || fail "the service does not answer on localhost:$app_port: $(tail -n 5 "$work/app.log")"
  ss -Hltn "sport = :$app_port" | awk '{ print $4 }' | grep -v -E "^(127\.0\.0\.1|\[::1\]):$app_port\$" \
    && fail "the service listens beyond the loopback interface"
  wait_for_file "$work/app-printer.port" 10 || fail "the fake printer did not start"
  $APP add -d packaged -m kc350 -v "socket://127.0.0.1:$(cat "$work/app-printer.port")" || fail "adding a printer"
  $APP submit -d packaged "$work/page.pdf" >/dev/null || fail "submitting a job"
  wait_for_file "$work/app-printer/job-1.prn" 90 || fail "no job from the service: $(tail -n 5 "$work/app.log")"
  prnview "$work/app-printer/job-1.prn" | grep -q '1 page(s)' || fail "the service's job is not one page"
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""
  rm -f /run/$APP.sock
  kill "$printer_pid"; wait "$printer_pid" || true; printer_pid=""
  [ -f /var/lib/$APP/$APP.state ] || fail "the service kept no state in /var/lib/$APP"
fi

step "upgrade keeps the stored settings"
# The next version: the same packages with a higher version number.
new_debs=()
for deb in "${debs[@]}"; do
  [[ "$deb" == *-dbgsym_* ]] && continue
  old_version=$(dpkg-deb -f "$deb" Version)
  new_version=$old_version+upgrade1
  unpacked=$work/unpacked/$(basename "$deb" .deb)
  rm -rf "$unpacked"; mkdir -p "$(dirname "$unpacked")"
  dpkg-deb -R "$deb" "$unpacked"
  sed -i -e "s/^Version: .*/Version: $new_version/" -e "s/(= $old_version)/(= $new_version)/g" "$unpacked/DEBIAN/control"
  new_debs+=("$work/$(basename "$deb" .deb)+upgrade1.deb")
  dpkg-deb -b "$unpacked" "${new_debs[-1]}" >/dev/null
done
apt_get install "${new_debs[@]}"
[ "$(dpkg-query -W -f='${Version}' "$DRIVER")" = "$new_version" ] || fail "the upgrade did not happen"
grep -qx 'MediaType=Thick' "$CONFFILE" && grep -qx 'Brightness=5' "$CONFFILE" || fail "the upgrade overwrote the stored settings"
[ -z "$(ls /etc/kelvane/kc350 | grep -vx kvkc350rc)" ] || fail "the upgrade left files: $(ls /etc/kelvane/kc350)"

step "remove keeps only the configuration"
installed=("$DRIVER"); [ -z "$app_deb" ] || installed+=("$APP")
cat "$work/driver-files.txt" > "$work/all-files.txt"
[ -z "$app_deb" ] || dpkg -L "$APP" >> "$work/all-files.txt"
apt_get remove "${installed[@]}"
[ "$(dpkg-query -W -f='${Status}' "$DRIVER")" = "deinstall ok config-files" ] || fail "$DRIVER not removed"
while read -r path; do
  [ -d "$path" ] && continue   # folders shared with the system (/lib is a link to one)
  case "$path" in /etc/*) continue ;; esac
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
done < "$work/all-files.txt"
grep -qx 'Brightness=5' "$CONFFILE" || fail "removal lost the stored settings"

step "purge removes everything"
touch "$CONFFILE.old" "$CONFFILE.Xy12Zw"  # what an interrupted kvprintconf run leaves behind
apt_get purge "${installed[@]}"
package_present "$DRIVER" && fail "$DRIVER is still known to dpkg after purge"
[ ! -e /etc/kelvane ] || fail "/etc/kelvane is left after purge: $(find /etc/kelvane)"
expect_nothing_added "$work/before.txt"
echo "package test passed (${SECONDS}s)"
