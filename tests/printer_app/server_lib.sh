# Shared by the Printer Application's shell tests: a server of the test's own, on a free port,
# with one printer on the printer emulator. Before sourcing, set app, fake_printer, work and name
# (the server's process name, which also names its control socket in /run); pids collects every
# process the test starts.
pids=()

# A TCP port nothing listens on (the kernel's listening sockets, as /proc shows them).
free_port() {
  local port hex
  while true; do
    port=$((20000 + RANDOM % 12000))
    printf -v hex '%04X' "$port"
    grep -q ":$hex 00000000:0000 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
  done
  echo "$port"
}

# Starts the emulator (saving into $work/printer) and the server, waits until both listen, then
# adds printer PRINTER of model MODEL. Sets port (the server's) and server (its pid).
start_server_with_printer() {
  local printer=$1 model=$2
  "$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/printer.port" ] && break; sleep 0.05; done
  port=$(free_port)
  TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" server -o server-port="$port" \
    -o listen-hostname=localhost -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info &
  server=$!
  pids+=("$server")
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" add -d "$printer" -m "$model" \
    -v "socket://127.0.0.1:$(cat "$work/printer.port")"
}

# Ends every process the test started and removes the server's control socket.
stop_test_processes() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "/run/$name.sock"
}
