# Shared by the Printer Application's shell tests: a server of the test's own, on a free port,
# with one printer on the printer emulator. Before sourcing, set app, fake_printer, work and name
# (the server's process name, which also names its control socket in /run); pids collects every
# process the test starts.
pids=()

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/servers.sh"

# Starts the emulator (saving into $work/printer) and the server, waits until both serve, then
# adds printer PRINTER of model MODEL. Sets port (the server's) and server (its pid).
start_server_with_printer() {
  local printer=$1 model=$2
  "$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" &
  pids+=($!)
  wait_for_file "$work/printer.port" 10 || return 1
  port=$(free_port)
  TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" server -o server-port="$port" \
    -o listen-hostname=localhost -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info &
  server=$!
  pids+=("$server")
  wait_for_printer_app "$server" "$name" "$port" || return 1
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
