# Shared by the Printer Application's shell tests: a server of the test's own, on a free port,
# with one printer on the printer emulator. Before sourcing, set app, fake_printer, work and name
# (the server's process name, which also names its control socket in /run); pids collects every
# process the test starts.
pids=()

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/servers.sh"

# Starts the emulator (saving into $work/printer; listening on ADDRESS, a loopback address, when
# given) and the server, waits until both serve, then adds printer PRINTER of model MODEL on
# socket://ADDRESS:PORT. Sets port (the server's) and server (its pid).
start_server_with_printer() {
  local printer=$1 model=$2 address=${3:-}
  local where=()
  [ -z "$address" ] || where=(--address "$address")
  "$fake_printer" --dir "$work/printer" --port-file "$work/printer.port" "${where[@]}" &
  pids+=($!)
  wait_for_file "$work/printer.port" 10 || return 1
  port=$(free_port)
  TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" server -o server-port="$port" \
    -o listen-hostname=localhost -o spool-directory="$work/spool" -o log-file="$work/server.log" -o log-level=info &
  server=$!
  pids+=("$server")
  wait_for_printer_app "$server" "$name" "$port" || return 1
  TMPDIR="$work/tmp" bash -c "exec -a $name \"\$0\" \"\$@\"" "$app" add -d "$printer" -m "$model" \
    -v "socket://${address:-127.0.0.1}:$(cat "$work/printer.port")"
}

# install_puppeteer WEB_SOURCE_FOLDER NODE_FOLDER: puppeteer-core at the version pinned in
# WEB_SOURCE_FOLDER's package-lock.json, in NODE_FOLDER (no browser download), installed again
# only when the lock file changed; one test at a time installs, the others wait for it.
install_puppeteer() {
  local web_source=$1 node_folder=$2
  mkdir -p "$node_folder"
  (
    flock 9
    if ! cmp -s "$web_source/package-lock.json" "$node_folder/package-lock.json" || [ ! -d "$node_folder/node_modules/puppeteer-core" ]; then
      cp "$web_source/package.json" "$web_source/package-lock.json" "$node_folder/"
      cd "$node_folder" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
    fi
  ) 9>"$node_folder.lock"
}

# Ends every process the test started and removes the server's control socket.
stop_test_processes() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "/run/$name.sock"
}
