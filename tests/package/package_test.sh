#!/usr/bin/env bash
# Builds the Debian packages, installs them on this machine with apt-get, checks their files for
# every model, prints a job through a CUPS queue made from each model's packaged PPD and through
# a printer of each model in the Printer Application, upgrades them with changed rc files,
# removes and purges them and checks that nothing of them is left.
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
readonly MODEL_PREFIX=/usr/lib/kelvane
readonly PPD_DIR=/usr/share/ppd/kelvane
# Every folder under model/ is packaged. Per model: settings that kvprintconf_<model> stores, the
# rc lines they give, the line prnview shows for them in a job of the model's queue (no job
# option sets them: the stored defaults apply), a setting the model does not have, and how its
# pages arrive.
declare -A STORE=([kc350]="-md Thick -brit 5" [km200]="-md BOND -inslot Tray3")
declare -A STORED=([kc350]="MediaType=Thick Brightness=5" [km200]="MediaType=BOND InputSlot=Tray3")
declare -A SHOWN=([kc350]="^ +Media type +THICK$" [km200]="^ +Paper source +TRAY3$")
declare -A REFUSED=([kc350]="-inslot Tray3" [km200]="-duplex DuplexTumble")
declare -A PIXELS=([kc350]="24-bit sRGB" [km200]="8-bit sGray")
mapfile -t MODELS < <(cd "$src/model" && for folder in */; do echo "${folder%/}"; done)
[ ${#MODELS[@]} -gt 0 ] || fail "no model folders in $src/model"
for model in "${MODELS[@]}"; do
  [ -n "${STORE[$model]:-}" ] || fail "model/$model has no row in this test's table of models"
done
bin_of() { echo "$MODEL_PREFIX/$1/bin"; }
conffile_of() { echo "/etc/kelvane/$1/kv$1rc"; }
# Fails unless every rc line of the model's stored settings is in its configuration file.
expect_stored() {
  local model=$1 line
  for line in ${STORED[$model]}; do
    grep -qx "$line" "$(conffile_of "$model")" || fail "$2: $model's configuration file has no $line"
  done
}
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

step "files and relations (models: ${MODELS[*]})"
dpkg -L "$DRIVER" > "$work/driver-files.txt"
for path in /usr/bin/prnview /usr/lib/cups/filter/pdftokelvane /usr/share/man/man1/printfilter.1.gz \
            /usr/share/man/man1/kvprintconf.1.gz /usr/share/man/man1/prnview.1.gz /usr/share/doc/$DRIVER/copyright; do
  grep -qxF "$path" "$work/driver-files.txt" || fail "$DRIVER does not contain $path"
  [ -e "$path" ] || fail "$path is not on the machine"
done
[ "$(ls "$MODEL_PREFIX")" = "$(printf '%s\n' "${MODELS[@]}")" ] || fail "the package's models are $(ls "$MODEL_PREFIX" | tr '\n' ' '), not the model folders"
[ "$(ls "$PPD_DIR")" = "$(printf '%s.ppd\n' "${MODELS[@]}")" ] || fail "the package's PPDs are $(ls "$PPD_DIR" | tr '\n' ' ')"
conffiles=$(dpkg-query -W -f='${Conffiles}\n' "$DRIVER")
for model in "${MODELS[@]}"; do
  bin=$(bin_of "$model")
  conffile=$(conffile_of "$model")
  for path in "$bin/printfilter" "$bin/kvrender" "$bin/kvprintconf" "$bin/kvprintconf_$model" "$bin/inf/paperinfij2" "$bin/inf/ImagingArea" \
              "$bin/inf/PaperDimension" "$bin/inf/kv${model}func" "$bin/inf/kv${model}desc" "$bin/inf/kv${model}rc" "$conffile" \
              "/usr/bin/kvprintconf_$model" "/usr/share/man/man1/kvprintconf_$model.1.gz" "$PPD_DIR/$model.ppd"; do
    grep -qxF "$path" "$work/driver-files.txt" || fail "$DRIVER does not contain $path"
    [ -e "$path" ] || fail "$path is not on the machine"
  done
  [ "$(readlink "$bin/inf/kv${model}rc")" = "$conffile" ] || fail "$model's rc file does not link to $conffile"
  grep -q "^ $conffile " <<< "$conffiles" || fail "$conffile is not a conffile"
  grep -qxF "*KVModelFolder: \"$bin\"" "$PPD_DIR/$model.ppd" || fail "the PPD of $model does not name $bin"
  cupstestppd -q "$PPD_DIR/$model.ppd" || fail "cupstestppd refuses the packaged PPD of $model"
done
if [ -f "$src/man/pdftokelvane.8" ]; then
  grep -qxF /usr/share/man/man8/pdftokelvane.8.gz "$work/driver-files.txt" || fail "no manual page for pdftokelvane"
fi
! grep -q '^/opt' "$work/driver-files.txt" || fail "files in /opt"
# Programs, PPDs and manual pages all name the package's model folders, none the default one.
named_opt=$( { cat "$work/driver-files.txt"; [ -z "$app_deb" ] || dpkg -L "$APP"; } | while read -r path; do
  [ -f "$path" ] && [ ! -L "$path" ] && zgrep -qa /opt/kelvane "$path" && echo "$path"; done || true)
[ -z "$named_opt" ] || fail "these files name /opt/kelvane: $named_opt"
zgrep -q "$MODEL_PREFIX/" /usr/share/man/man1/kvprintconf.1.gz || fail "kvprintconf(1) does not name $MODEL_PREFIX"
if [ -n "$app_deb" ]; then
  for path in /usr/bin/$APP /usr/share/man/man1/$APP.1.gz /lib/systemd/system/$APP.service; do
    dpkg -L "$APP" | grep -qxF "$path" || fail "$APP does not contain $path"
  done
fi
depends=$(dpkg-query -W -f='${Depends}' "$DRIVER")
for needed in ghostscript cups-filters libcups2 zlib1g libpng16-16; do
  [[ ",$depends" == *", $needed"* || "$depends" == "$needed"* ]] || fail "$DRIVER does not depend on $needed ($depends)"
done

for model in "${MODELS[@]}"; do
  step "kvprintconf_$model from PATH changes its configuration file"
  bin=$(bin_of "$model")
  conffile=$(conffile_of "$model")
  (cd / && "kvprintconf_$model") | grep -qx "Usage on $model:" || fail "kvprintconf_$model usage"
  # shellcheck disable=SC2086  # the table's settings are switch and value words
  "kvprintconf_$model" ${STORE[$model]} || fail "kvprintconf_$model could not store ${STORE[$model]}"
  expect_stored "$model" "kvprintconf_$model ${STORE[$model]}"
  cp "$conffile" "$work/$model.rc"
  # shellcheck disable=SC2086
  if "kvprintconf_$model" ${REFUSED[$model]} 2> "$work/refused.err"; then
    fail "kvprintconf_$model took ${REFUSED[$model]}, which the model does not have"
  fi
  grep -qx "Error: ${REFUSED[$model]} :prohibited item is selected !!" "$work/refused.err" \
    || fail "kvprintconf_$model ${REFUSED[$model]}: $(cat "$work/refused.err")"
  cmp -s "$conffile" "$work/$model.rc" || fail "a refused setting changed $conffile"
  [ -L "$bin/inf/kv${model}rc" ] || fail "kvprintconf replaced $model's link with a file"
  [ -z "$(ls "/etc/kelvane/$model" | grep -vx "kv${model}rc")" ] || fail "kvprintconf left files: $(ls "/etc/kelvane/$model")"
  # The configuration file belongs to root: another user is told so and changes nothing.
  if setpriv --reuid=nobody --regid=nogroup --clear-groups "kvprintconf_$model" -copies 5 2> "$work/user.err"; then
    fail "an unprivileged user changed the printer's defaults"
  fi
  grep -q 'administrator rights' "$work/user.err" || fail "no plain message for an unprivileged user: $(cat "$work/user.err")"
  cmp -s "$conffile" "$work/$model.rc" || fail "an unprivileged user's run changed $conffile"
done

step "lpinfo -m and a job through a queue with each packaged PPD"
port=$("$src/tests/tools/private-cupsd" start "$cupsd_dir") || fail "private cupsd did not start"
export CUPS_SERVER=127.0.0.1:$port
lpinfo -m > "$work/models.txt" || fail "lpinfo -m failed"
mkdir -p "$work/printer"
"$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" &
printer_pid=$!
wait_for_file "$work/printer.port" 10 || fail "the fake printer did not start"
make_pdf 216 360 "$work/page.pdf"  # 3 x 5 inches
job=0
for model in "${MODELS[@]}"; do
  ppd_name=$(awk -v want="kelvane/$model.ppd" '$1 == want || $1 ~ ("/" want "$") { print $1; exit }' "$work/models.txt")
  [ -n "$ppd_name" ] || fail "lpinfo -m does not list $model: $(cat "$work/models.txt")"
  grep -q "^$ppd_name .*$(sed -n 's/^Description=//p' "$src/model/$model/kv${model}desc")" "$work/models.txt" \
    || fail "lpinfo -m does not name $model's product: $(grep "$ppd_name" "$work/models.txt")"
  lpadmin -p "$model" -E -v "socket://127.0.0.1:$(cat "$work/printer.port")" -m "$ppd_name" 2>/dev/null || fail "lpadmin $model"
  lp -d "$model" -o PageSize=Kv3x5 -t "package test" "$work/page.pdf" >/dev/null || fail "lp to $model"
  job=$((job + 1))
  wait_for_file "$work/printer/job-$job.prn" 90 || fail "no job of $model reached the printer: $(tail -n 5 "$cupsd_dir/log/error_log")"
  prnview "$work/printer/job-$job.prn" > "$work/report.txt" || fail "prnview refuses $model's job"
  grep -q '1 page(s)' "$work/report.txt" && grep -q "page 1: 1800 x 3000 pixels, ${PIXELS[$model]}," "$work/report.txt" \
    || fail "unexpected job of $model: $(cat "$work/report.txt")"
  grep -qE "${SHOWN[$model]}" "$work/report.txt" || fail "$model's queue did not use the stored defaults: $(cat "$work/report.txt")"
done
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
  $APP drivers > "$work/drivers.txt" || fail "listing the drivers"
  job=0
  for model in "${MODELS[@]}"; do
    grep -q "^$model " "$work/drivers.txt" || fail "the service offers no driver $model: $(cat "$work/drivers.txt")"
    $APP add -d "packaged-$model" -m "$model" -v "socket://127.0.0.1:$(cat "$work/app-printer.port")" || fail "adding a $model printer"
    $APP submit -d "packaged-$model" -o media=na_index-3x5_3x5in "$work/page.pdf" >/dev/null || fail "submitting a job to $model"
    job=$((job + 1))
    wait_for_file "$work/app-printer/job-$job.prn" 90 || fail "no job of $model from the service: $(tail -n 5 "$work/app.log")"
    prnview "$work/app-printer/job-$job.prn" > "$work/report.txt" || fail "prnview refuses the service's job for $model"
    grep -q '1 page(s)' "$work/report.txt" && grep -q "page 1: 1800 x 3000 pixels, ${PIXELS[$model]}," "$work/report.txt" \
      || fail "unexpected job of the service for $model: $(cat "$work/report.txt")"
  done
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
for model in "${MODELS[@]}"; do
  expect_stored "$model" "the upgrade"
  [ -z "$(ls "/etc/kelvane/$model" | grep -vx "kv${model}rc")" ] || fail "the upgrade left files: $(ls "/etc/kelvane/$model")"
done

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
for model in "${MODELS[@]}"; do expect_stored "$model" "removal"; done

step "purge removes everything"
for model in "${MODELS[@]}"; do
  conffile=$(conffile_of "$model")
  touch "$conffile.old" "$conffile.Xy12Zw"  # what an interrupted kvprintconf run leaves behind
done
apt_get purge "${installed[@]}"
package_present "$DRIVER" && fail "$DRIVER is still known to dpkg after purge"
[ ! -e /etc/kelvane ] || fail "/etc/kelvane is left after purge: $(find /etc/kelvane)"
expect_nothing_added "$work/before.txt"
echo "package test passed (models ${MODELS[*]}; ${SECONDS}s)"
