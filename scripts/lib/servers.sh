# Servers of a test or a demo of their own: a free port, and waiting for the real thing (an IPP
# request a server answers, not a port that accepts or a command that exits 0 either way; a
# file that is there). The IPP waits need ipptool (Debian package cups-ipp-utils).

# A loopback TCP port that nothing listens on (the kernel's listening sockets, as /proc shows
# them), below the kernel's range for outgoing connections (32768 and up by default), so no
# client socket holds it. Another process could still take it before the server binds it.
free_port() {
  local port hex
  while true; do
    port=$((20000 + RANDOM % 12000))
    printf -v hex '%04X' "$port"
    grep -q ":$hex 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}

# ipp_answers URI OPERATION [STATUS...]: true when the server at URI answers OPERATION with
# one of the given statuses (successful-ok when none is given). ipptool's exit status is the
# test's result: a refused connection, a timeout or another answer are all "no". URI may name
# a local socket: ipp://%2Frun%2Fname.sock/ipp/system.
ipp_answers() {
  local uri=$1 operation=$2
  shift 2
  local statuses=("$@") test status
  [ ${#statuses[@]} -gt 0 ] || statuses=(successful-ok)
  test=$(mktemp /tmp/ipp_answers_XXXXXX)
  {
    echo "{"
    echo "  NAME \"$operation answers\""
    echo "  OPERATION $operation"
    echo "  GROUP operation-attributes-tag"
    echo "  ATTR charset attributes-charset utf-8"
    echo "  ATTR naturalLanguage attributes-natural-language en"
    case "$operation" in
      Get-System-Attributes) echo "  ATTR uri system-uri \$uri" ;;
      Get-Printer-Attributes) echo "  ATTR uri printer-uri \$uri" ;;
    esac
    for status in "${statuses[@]}"; do echo "  STATUS $status"; done
    echo "}"
  } > "$test"
  local result=0
  ipptool -q -T 5 "$uri" "$test" >/dev/null 2>&1 || result=1
  rm -f "$test"
  return $result
}

# wait_for_ipp SECONDS PID URI OPERATION [STATUS...]: waits until ipp_answers is true, while
# process PID (the server) lives. Says why on standard error and returns 1 when it died or the
# time ran out.
wait_for_ipp() {
  local seconds=$1 pid=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  command -v ipptool >/dev/null || { echo "ipptool is not installed (Debian package cups-ipp-utils)" >&2; return 1; }
  while true; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the server (pid $pid) ended before it answered $1" >&2
      return 1
    fi
    ipp_answers "$@" && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "no answer from $1 within $seconds s" >&2
      return 1
    fi
    sleep 0.05
  done
}

# wait_for_up_time URI [IPPTOOL]: waits (up to 10 s) until the printer at URI reports a
# printer-up-time above 0, which IPP test suites require (PAPPL reports 0 in its first second).
# IPPTOOL is the ipptool to ask with (Debian's unless given).
wait_for_up_time() {
  local uri=$1 ipptool=${2:-ipptool} deadline=$((SECONDS + 10)) test
  test=$(mktemp /tmp/up_time_XXXXXX)
  cat > "$test" <<'EOF'
{
	NAME "printer-up-time is above 0"
	OPERATION Get-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword requested-attributes printer-up-time
	STATUS successful-ok
	EXPECT printer-up-time WITH-VALUE >0
}
EOF
  until "$ipptool" -q -T 5 "$uri" "$test" </dev/null >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "printer-up-time of $uri stayed 0 for 10 s" >&2
      rm -f "$test"
      return 1
    fi
    sleep 0.1
  done
  rm -f "$test"
}

# wait_for_printer_app PID NAME PORT: waits until kelvane-printer-app server PID, run as NAME
# on PORT, serves. Its control socket is what its own sub-commands (add, submit, ...) use, and
# PAPPL opens it last; a sub-command that finds no server there starts a server of its own. So
# the control socket must answer, then the TCP port. For a server run as root, whose control
# socket is /run/NAME.sock.
wait_for_printer_app() {
  local pid=$1 name=$2 port=$3
  wait_for_ipp 30 "$pid" "ipp://%2Frun%2F$name.sock/ipp/system" Get-System-Attributes &&
    wait_for_ipp 30 "$pid" "ipp://localhost:$port/ipp/system" Get-System-Attributes
}

# wait_for_file FILE SECONDS: waits until FILE exists; returns 1 when the time ran out. For files
# that are written whole and then renamed into place.
wait_for_file() {
  local file=$1 seconds=$2
  local deadline=$((SECONDS + seconds))
  until [ -e "$file" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
