#!/usr/bin/env bash
# The Printer Application as another machine sees it. The test makes a network namespace of its
# own joined to this one by a veth pair with private addresses; the server listens on the host
# end (-o listen-hostname), and every client (ipptool, curl) runs inside the namespace, so the
# server sees a remote peer. Two local accounts with passwords are made for the run (nologin
# shells): one in lpadmin, one outside it.
#
# Run A, the default admin group (lpadmin): logins, TLS and redirects; the admin operations of
# IPP and the web interface refused to anonymous clients, to a wrong password and to the account
# outside the group, done for the member; anonymous printing; other users' jobs; a job's PIN.
# Run B, -o admin-group=GROUP over the state file of run A: the option decides. Run C, an admin
# group that does not exist: nobody of the two may administer, and the log says why.
#
#   network_test.sh APP FAKE_PRINTER PRNVIEW WORK_FOLDER
# Needs root and `ip netns`; skipped (exit 77) without them.
set -euo pipefail
app=$1 fake_printer=$2 prnview=$3 work=$4

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the network test needs root (a network namespace, test accounts, /run/NAME.sock)"
command -v ip >/dev/null 2>&1 && ip netns list >/dev/null 2>&1 || skip "ip netns is unavailable (Debian package iproute2)"
for tool in ipptool curl useradd userdel groupadd groupdel chpasswd gs; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed"; exit 1; }
done
getent group lpadmin >/dev/null || { echo "FAILED: no group lpadmin here (Debian's cups-daemon makes it)"; exit 1; }

lib="$(cd "$(dirname "$0")/../../scripts/lib" && pwd)/servers.sh"
source "$lib"

rm -rf "$work"
mkdir -p "$work/printer" "$work/spool" "$work/tmp" "$work/home" "$work/tests"
cd "$work"

# Names of this run: the pid is unique among running tests; the namespace's name carries the
# subnet index, and `ip netns add` is what reserves it, so parallel runs cannot share one.
run=$$
name="kvapp-net-$run"
outsider="kvout$run" member="kvadm$run" group="kvgrp$run" missing_group="kvnogrp$run"
pw_outsider="Out-$RANDOM$RANDOM-pw" pw_member="Adm-$RANDOM$RANDOM-pw"
ns="" veth="" made_users=() made_group=""
pids=()

# Ends PID: SIGTERM, then SIGKILL if it is still there after 30 s (PAPPL waits for jobs).
stop_pid() {
  local pid=$1 deadline=$((SECONDS + 30))
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  set +e
  local pid user
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -f "/run/$name.sock"
  [ -z "$veth" ] || ip link del "$veth" 2>/dev/null
  [ -z "$ns" ] || ip netns del "$ns" 2>/dev/null
  for user in "${made_users[@]}"; do userdel "$user" 2>/dev/null; done
  [ -z "$made_group" ] || groupdel "$made_group" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Standard error, so that a failure inside $(...) is seen too.
fail() {
  {
    echo "FAILED: $*"
    [ ! -f server.log ] || { echo "--- end of the server log"; tail -n 30 server.log; }
  } >&2
  exit 1
}

# The namespace and the veth pair: index i picks 10.200.(i/64).(4*(i%64))/30, .1 on the host
# end (the server's address), .2 in the namespace.
i=$((run % 16384))
for _ in $(seq 1 64); do
  a=$((i / 64)) b=$((i % 64 * 4))
  if err=$(ip netns add "kvnet-$i" 2>&1); then
    if [ -z "$(ip -4 -o addr show to "10.200.$a.$b/30")" ]; then
      ns="kvnet-$i"
      break
    fi
    ip netns del "kvnet-$i"
  elif [ ! -e "/run/netns/kvnet-$i" ]; then
    skip "cannot make a network namespace: $err"
  fi
  i=$(((i + 1) % 16384))
done
[ -n "$ns" ] || fail "no free test subnet in 10.200.0.0/16"
host_addr="10.200.$a.$((b + 1))" ns_addr="10.200.$a.$((b + 2))"
veth="kvh$i"
ip link add "$veth" type veth peer name "kvn$i" 2>/dev/null || skip "cannot make a veth pair"
ip link set "kvn$i" netns "$ns"
ip addr add "$host_addr/30" dev "$veth"
ip link set "$veth" up
ip netns exec "$ns" ip addr add "$ns_addr/30" dev "kvn$i"
ip netns exec "$ns" ip link set "kvn$i" up
ip netns exec "$ns" ip link set lo up

# The accounts: removed by the trap whatever happens.
groupadd "$group"
made_group=$group
useradd -M -s /usr/sbin/nologin -G "$group" "$outsider"
made_users+=("$outsider")
useradd -M -s /usr/sbin/nologin -G lpadmin "$member"
made_users+=("$member")
printf '%s:%s\n%s:%s\n' "$outsider" "$pw_outsider" "$member" "$pw_member" | chpasswd
outsider_login="$outsider:$pw_outsider" member_login="$member:$pw_member"

# A client inside the namespace.
nsx() { ip netns exec "$ns" env HOME="$work/home" "$@"; }

"$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" &
pids+=($!)
wait_for_file "$work/printer.port" 10 || fail "the printer emulator did not start"
port=$(free_port)

# start_server [-o OPTION]...: the server on the host end of the pair, with a fresh log; sets
# server. umask 077 as in the systemd unit: TLS keys it makes are for root alone.
start_server() {
  rm -f server.log
  ( umask 077
    exec env TMPDIR="$work/tmp" bash -c 'exec -a "$0" "$@"' "$name" "$app" server -o server-port="$port" \
      -o listen-hostname="$host_addr" -o spool-directory="$work/spool" -o state-file="$work/app.state" \
      -o log-file="$work/server.log" -o log-level=info "$@" ) &
  server=$!
  pids+=("$server")
  wait_for_ipp 30 "$server" "ipp://%2Frun%2F$name.sock/ipp/system" Get-System-Attributes ||
    fail "the server's control socket did not answer"
  nsx bash -c 'source "$0"; wait_for_ipp 30 "$1" "$2" Get-System-Attributes' "$lib" "$server" \
    "ipp://$host_addr:$port/ipp/system" || fail "the server did not answer from the namespace"
}
stop_server() {
  stop_pid "$server"
  rm -f "/run/$name.sock"
}

# ipp_case STATUS SCHEME LOGIN RESOURCE OPERATION [LINE]...: sends OPERATION from the namespace
# to SCHEME://[LOGIN@]host:port/RESOURCE (LOGIN "-" for none) as requesting-user-name $as,
# with the test file's LINEs (attributes, EXPECTs), and fails unless the answer is STATUS.
as=mallory
ncase=0
ipp_case() {
  local status=$1 scheme=$2 login=$3 resource=$4 operation=$5
  shift 5
  local file="tests/case-$((++ncase)).test" target=printer-uri userinfo=""
  [ "$resource" != /ipp/system ] || target=system-uri
  [ "$login" = - ] || userinfo="$login@"
  {
    echo "{"
    echo "  NAME \"$operation as ${login%%:*} over $scheme\""
    echo "  OPERATION $operation"
    echo "  GROUP operation-attributes-tag"
    echo "  ATTR charset attributes-charset utf-8"
    echo "  ATTR naturalLanguage attributes-natural-language en"
    echo "  ATTR uri $target \$uri"
    echo "  ATTR name requesting-user-name $as"
    local line
    for line in "$@"; do echo "  $line"; done
    echo "  STATUS $status"
    echo "}"
  } > "$file"
  # ipptool also ends with 0 on a test file it cannot read, so a pass must say so. A refusal
  # at the HTTP level (401, 403) has no IPP body: ipptool fails the test and names the status
  # libcups made of it.
  { nsx ipptool -T 20 -tv "$scheme://$userinfo$host_addr:$port$resource" "$file" > "$file.out" 2>&1 &&
      grep -q '\[PASS\]$' "$file.out"; } ||
    { [ "$status" != successful-ok ] && grep -q "^ *IPP request failed with status $status (" "$file.out"; } ||
    { cat "$file" "$file.out"; fail "$operation as ${login%%:*} over $scheme did not answer $status"; }
}

# http_case CODE URL [CURL OPTION]...: fails unless curl from the namespace gets HTTP CODE.
http_case() {
  local code=$1 url=$2
  shift 2
  local got
  got=$(nsx curl -sk -o "$work/page.html" -w '%{http_code}' "$@" "$url") || true
  [ "$got" = "$code" ] || fail "$url answered $got, not $code ($*)"
}

# job_id FILE: the job-id in an ipptool -tv report.
job_id() { sed -n 's/^ *job-id (integer) = \([0-9]*\)$/\1/p' "$1" | head -n 1; }

# wait_job JOB STATE: until the admin reads job-state STATE (60 s, while the server lives).
wait_job() {
  local job=$1 state=$2 deadline=$((SECONDS + 60))
  local file="tests/wait-$job-$state.test" value
  case "$state" in
    pending-held) value=4 ;;
    canceled) value=7 ;;
    completed) value=9 ;;
    *) fail "wait_job: unknown state $state" ;;
  esac
  cat > "$file" <<TEST
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $job
  ATTR keyword requested-attributes job-state
  STATUS successful-ok
  EXPECT job-state WITH-VALUE $value
}
TEST
  until nsx ipptool -t -T 10 "ipps://$member_login@$host_addr:$port/ipp/print/tiny" "$file" > "$file.out" 2>&1 &&
    grep -q '\[PASS\]$' "$file.out"; do
    kill -0 "$server" 2>/dev/null || fail "the server ended while job $job should become $state"
    [ $SECONDS -lt $deadline ] || fail "job $job did not become $state within 60 s"
    sleep 0.1
  done
}

# PAPPL saves its state when its main loop wakes, and with no request coming that may be 30 s
# later: a look at the state file follows a request, as a client watching the server sends.
poke_server() { ipp_answers "ipp://%2Frun%2F$name.sock/ipp/system" Get-System-Attributes || true; }

# printer_id NAME: the printer's id as the state file keeps it, once PAPPL has saved the printer
# there (30 s). Its printer-id attribute says 0 for a printer made since the server started.
printer_id() {
  local id deadline=$((SECONDS + 30))
  poke_server
  until id=$(sed -n "s/^<Printer .* id=\"\([0-9]*\)\" name=\"$1\" .*/\1/p" app.state 2>/dev/null) && [ -n "$id" ]; do
    [ $SECONDS -lt $deadline ] || fail "the state file was not saved with printer $1"
    sleep 0.1
    poke_server
  done
  echo "$id"
}

# has_number TEXT-FILE NUMBER: NUMBER stands in the file as a number of its own.
has_number() { grep -a -q -E "(^|[^0-9])$2([^0-9]|\$)" "$1"; }

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=doc.pdf -sPAPERSIZE=a4 \
  -c "0 0 0 setrgbcolor clippath fill showpage"
# A PIN is four digits (the printer's panel). A leading 0 keeps it from standing for a pid, a
# job number or a year in the files searched for it.
pin="0$((RANDOM % 900 + 100))"

echo "== Run A: default admin group (lpadmin), server on $host_addr:$port, clients in $ns ($ns_addr)"
start_server
TMPDIR="$work/tmp" bash -c 'exec -a "$0" "$@"' "$name" "$app" add -d tiny -m kctiny \
  -v "socket://127.0.0.1:$(cat printer.port)" || fail "adding the printer over the control socket"

sys=/ipp/system prn=/ipp/print/tiny
create=("ATTR keyword printer-service-type print" "ATTR keyword smi55357-driver kctiny"
        "ATTR uri smi55357-device-uri socket://127.0.0.1:9" "GROUP printer-attributes-tag" "ATTR name printer-name added")
tiny_id=$(printer_id tiny)

# The web interface: login pages over TLS only, and only for the admin group.
http_case 401 "https://$host_addr:$port/addprinter"
http_case 401 "https://$host_addr:$port/addprinter" -u "$outsider:wrong-$pw_outsider"
http_case 403 "https://$host_addr:$port/addprinter" -u "$outsider_login"
http_case 403 "https://$host_addr:$port/tiny/printing" -u "$outsider_login"
http_case 200 "https://$host_addr:$port/addprinter" -u "$member_login"
http_case 200 "https://$host_addr:$port/tiny/delete" -u "$member_login"
for page in /addprinter /tiny/printing; do
  redirect=$(nsx curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://$host_addr:$port$page")
  [ "$redirect" = "301 https://$host_addr:$port$page" ] || fail "http://...$page answered '$redirect', not a redirect to https"
done
# No login over plain http: the server asks for TLS before it reads credentials.
http_case 301 "http://$host_addr:$port/addprinter" -u "$member_login"

# IPP: Create-Printer refused to anonymous clients over ipp (upgraded to TLS) and ipps, to a
# wrong password and to the account outside the group.
ipp_case client-error-not-authenticated ipp - $sys Create-Printer "${create[@]}"
ipp_case client-error-not-authenticated ipps - $sys Create-Printer "${create[@]}"
ipp_case client-error-not-authenticated ipps "$member:wrong-$pw_member" $sys Create-Printer "${create[@]}"
ipp_case client-error-forbidden ipps "$outsider_login" $sys Create-Printer "${create[@]}"

# Changes to printers, defaults and the system: refused to anonymous and to the outsider.
admin_operations=(
  "$sys|Delete-Printer|ATTR integer printer-id $tiny_id"
  "$sys|Set-System-Attributes|GROUP system-attributes-tag|ATTR integer system-default-printer-id 99"
  "$sys|Set-System-Attributes|GROUP system-attributes-tag|ATTR text system-location moved"
  "$sys|Disable-All-Printers"
  "$sys|Pause-All-Printers"
  "$sys|Shutdown-All-Printers"
  "$sys|0x402b"
  "$sys|0x402c"
  "$prn|Set-Printer-Attributes|GROUP printer-attributes-tag|ATTR text printer-location moved"
  "$prn|Set-Printer-Attributes|GROUP printer-attributes-tag|ATTR keyword print-color-mode-default monochrome"
  "$prn|Pause-Printer"
  "$prn|Disable-Printer"
  "$prn|Hold-New-Jobs"
  "$prn|Cancel-Jobs"
)
for entry in "${admin_operations[@]}"; do
  IFS='|' read -r -a fields <<< "$entry"
  ipp_case client-error-not-authenticated ipp - "${fields[@]}"
  ipp_case client-error-forbidden ipps "$outsider_login" "${fields[@]}"
done
# All of it is as it was: the printer, its default and state, the system's location and default
# printer. (printer-location is no witness: Set-Printer-Attributes does not keep it even for the
# admin.)
ipp_case successful-ok ipp - $prn Get-Printer-Attributes \
  "ATTR keyword requested-attributes print-color-mode-default,printer-state,printer-is-accepting-jobs" \
  "EXPECT print-color-mode-default WITH-VALUE auto" "EXPECT printer-state WITH-VALUE 3" \
  "EXPECT printer-is-accepting-jobs WITH-VALUE true"
ipp_case successful-ok ipp - $sys Get-System-Attributes "ATTR keyword requested-attributes system-default-printer-id,system-location" \
  "EXPECT system-default-printer-id WITH-VALUE $tiny_id" "EXPECT system-location WITH-VALUE \"\""

# The member of lpadmin (through /etc/group, not as primary group) administers: adds a printer
# and deletes it again, changes and restores a setting, disables and enables the printer.
ipp_case successful-ok ipps "$member_login" $sys Create-Printer "${create[@]}"
ipp_case successful-ok ipp - $sys Get-Printers "ATTR keyword requested-attributes printer-name" "EXPECT printer-name WITH-VALUE added"
added_id=$(printer_id added)
ipp_case successful-ok ipps "$member_login" $sys Delete-Printer "ATTR integer printer-id $added_id"
ipp_case successful-ok ipp - $sys Get-Printers "ATTR keyword requested-attributes printer-name" "EXPECT !printer-name WITH-VALUE added"
ipp_case successful-ok ipps "$member_login" $prn Set-Printer-Attributes "GROUP printer-attributes-tag" \
  "ATTR keyword print-color-mode-default monochrome"
ipp_case successful-ok ipp - $prn Get-Printer-Attributes "ATTR keyword requested-attributes print-color-mode-default" \
  "EXPECT print-color-mode-default WITH-VALUE monochrome"
ipp_case successful-ok ipps "$member_login" $prn Set-Printer-Attributes "GROUP printer-attributes-tag" \
  "ATTR keyword print-color-mode-default auto"
ipp_case successful-ok ipps "$member_login" $prn Disable-Printer
ipp_case successful-ok ipp - $prn Get-Printer-Attributes "ATTR keyword requested-attributes printer-is-accepting-jobs" \
  "EXPECT printer-is-accepting-jobs WITH-VALUE false"
ipp_case successful-ok ipps "$member_login" $prn Enable-Printer
ipp_case successful-ok ipp - $prn Get-Printer-Attributes "ATTR keyword requested-attributes printer-is-accepting-jobs,print-color-mode-default" \
  "EXPECT printer-is-accepting-jobs WITH-VALUE true" "EXPECT print-color-mode-default WITH-VALUE auto"

# Anonymous printing: the job prints and the printer gets a whole stream.
as=walter
ipp_case successful-ok ipp - $prn Print-Job "ATTR mimeMediaType document-format application/pdf" "FILE $work/doc.pdf" \
  "EXPECT job-id OF-TYPE integer"
plain_job=$(job_id "tests/case-$ncase.test.out")
wait_job "$plain_job" completed
wait_for_file printer/job-1.prn 30 || fail "the anonymous job did not reach the printer"
"$prnview" printer/job-1.prn > prnview.out 2>&1 || { cat prnview.out; fail "the anonymous job's stream is malformed"; }
grep -q ', 1 page(s):' prnview.out || { cat prnview.out; fail "the anonymous job should have one page"; }

# Other users' jobs: alice's held private job cannot be cancelled or released by anyone else
# (anonymous, whatever name it gives, or the outsider's login), nor by Cancel-My-Jobs in her
# name; the outsider cancels a job of his own.
as=alice
ipp_case successful-ok ipp - $prn Print-Job "ATTR mimeMediaType document-format application/pdf" \
  "GROUP job-attributes-tag" "ATTR keyword job-hold-until indefinite" "ATTR octetString job-password $pin" \
  "FILE $work/doc.pdf" "EXPECT job-id OF-TYPE integer"
pin_job=$(job_id "tests/case-$ncase.test.out")
[ -n "$pin_job" ] || fail "no job-id for the private job"
wait_job "$pin_job" pending-held
for who in mallory alice; do
  as=$who
  ipp_case client-error-not-authenticated ipp - $prn Cancel-Job "ATTR integer job-id $pin_job"
  ipp_case client-error-not-authenticated ipp - $prn Release-Job "ATTR integer job-id $pin_job"
done
as=alice
ipp_case client-error-not-authenticated ipp - $prn Cancel-My-Jobs
as=$outsider
ipp_case client-error-forbidden ipps "$outsider_login" $prn Cancel-Job "ATTR integer job-id $pin_job"
ipp_case client-error-forbidden ipps "$outsider_login" $prn Release-Job "ATTR integer job-id $pin_job"
ipp_case successful-ok ipps "$outsider_login" $prn Print-Job "ATTR mimeMediaType document-format application/pdf" \
  "GROUP job-attributes-tag" "ATTR keyword job-hold-until indefinite" "FILE $work/doc.pdf" "EXPECT job-id OF-TYPE integer"
own_job=$(job_id "tests/case-$ncase.test.out")
ipp_case client-error-forbidden ipps "$outsider_login" $prn Get-Job-Attributes "ATTR integer job-id $pin_job"
ipp_case successful-ok ipps "$outsider_login" $prn Get-Job-Attributes "ATTR integer job-id $own_job" \
  "EXPECT job-originating-user-name WITH-VALUE $outsider"
ipp_case successful-ok ipps "$outsider_login" $prn Cancel-Job "ATTR integer job-id $own_job"
wait_job "$own_job" canceled
wait_job "$pin_job" pending-held

# The PIN: nowhere in what clients read (Get-Jobs to anyone, Get-Job-Attributes to the admin,
# the web pages), the log, the state file or the spool's job files, while the job is held.
state_saved() { [ -f app.state ] && grep -q "^NextJobId $((own_job + 1))\$" app.state; }
deadline=$((SECONDS + 30))
poke_server
until state_saved; do
  [ $SECONDS -lt $deadline ] || fail "the state file was not saved with job $own_job"
  sleep 0.1
  poke_server
done
as=mallory
ipp_case successful-ok ipp - $prn Get-Jobs "ATTR keyword which-jobs all" "ATTR keyword requested-attributes all"
jobs_report="tests/case-$ncase.test.out"
grep -q "^ *job-id (integer) = $pin_job\$" "$jobs_report" || fail "Get-Jobs does not list job $pin_job"
as=alice
ipp_case successful-ok ipps "$member_login" $prn Get-Job-Attributes "ATTR integer job-id $pin_job" \
  "ATTR keyword requested-attributes all" "EXPECT job-state WITH-VALUE 4"
job_report="tests/case-$ncase.test.out"
nsx curl -sk "https://$host_addr:$port/tiny/" > web-printer.html
nsx curl -sk -u "$member_login" "https://$host_addr:$port/tiny/jobs" > web-jobs.html
nsx curl -sk -u "$member_login" "https://$host_addr:$port/logfile.txt" > web-log.txt
grep -q "<td>$pin_job</td>" web-jobs.html && grep -q "<td>alice</td>" web-printer.html ||
  fail "the web pages do not list alice's job $pin_job"
for file in "$jobs_report" "$job_report" web-printer.html web-jobs.html web-log.txt server.log app.state spool/*.ipp; do
  [ -f "$file" ] || fail "$file is missing"
  ! has_number "$file" "$pin" || fail "the PIN is in $file"
done
# The PIN was real: released by the admin, the job gives it to the printer.
ipp_case successful-ok ipps "$member_login" $prn Release-Job "ATTR integer job-id $pin_job"
wait_job "$pin_job" completed
wait_for_file printer/job-2.prn 30 || fail "the private job did not reach the printer"
grep -a -q "^@PJL SET HOLDKEY=$pin\$" printer/job-2.prn || fail "the printer did not get the PIN"
for file in server.log app.state spool/*.ipp; do
  [ -f "$file" ] || continue
  ! has_number "$file" "$pin" || fail "the PIN is in $file after the job printed"
done
stop_server

echo "== Run B: -o admin-group=$group over the state file of run A"
grep -q '^AdminGroup lpadmin$' app.state || fail "run A's state file does not keep its admin group"
start_server -o admin-group="$group"
http_case 200 "https://$host_addr:$port/addprinter" -u "$outsider_login"
http_case 403 "https://$host_addr:$port/addprinter" -u "$member_login"
ipp_case successful-ok ipps "$outsider_login" $sys Set-System-Attributes "GROUP system-attributes-tag" \
  "ATTR text system-location \"by the option's group\""
ipp_case client-error-forbidden ipps "$member_login" $sys Set-System-Attributes "GROUP system-attributes-tag" \
  "ATTR text system-location \"by lpadmin\""
ipp_case client-error-forbidden ipps "$member_login" $prn Set-Printer-Attributes "GROUP printer-attributes-tag" \
  "ATTR keyword print-color-mode-default monochrome"
ipp_case successful-ok ipp - $sys Get-System-Attributes "ATTR keyword requested-attributes system-location" \
  "EXPECT system-location WITH-VALUE \"by the option's group\""
ipp_case successful-ok ipp - $prn Get-Printer-Attributes "ATTR keyword requested-attributes print-color-mode-default" \
  "EXPECT print-color-mode-default WITH-VALUE auto"
stop_server

echo "== Run C: -o admin-group=$missing_group, a group that does not exist"
! getent group "$missing_group" >/dev/null || fail "group $missing_group exists"
start_server -o admin-group="$missing_group"
grep -q "Admin group \"$missing_group\" does not exist: only root may change settings" server.log ||
  fail "the log does not say that the admin group is missing"
for login in "$member_login" "$outsider_login"; do
  http_case 403 "https://$host_addr:$port/addprinter" -u "$login"
  ipp_case client-error-forbidden ipps "$login" $sys Create-Printer "${create[@]}"
done
ipp_case client-error-not-authenticated ipps - $sys Create-Printer "${create[@]}"
ipp_case successful-ok ipp - $prn Print-Job "ATTR mimeMediaType document-format application/pdf" "FILE $work/doc.pdf"
stop_server

echo "network test: $ncase IPP requests and the web pages from namespace $ns, three admin-group setups"
