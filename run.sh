#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on 127.0.0.1:8080 with the tool
# folder and the folder of backups under the user's data directory. Further flags pass through
# (a later flag wins, so "./run.sh -port 9000" moves the port). Once the server answers on
# its port, the address of the web page is printed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target core epeg
# The backups are the user's data: $XDG_DATA_HOME/core (else ~/.local/share/core), the folder
# the command line uses too. An earlier version's folder under the cache directory moves there
# once; when it cannot move (another file system) it stays in use, so no backup is lost.
cache="${XDG_DATA_HOME:-$HOME/.local/share}/core"
old_cache="${XDG_CACHE_HOME:-$HOME/.cache}/core"
if [ ! -e "$cache" ] && [ -d "$old_cache" ]; then
  mkdir -p "$(dirname "$cache")"
  # A rename only, never a copy across file systems that could stop half-way.
  if [ "$(stat -c %d "$old_cache")" = "$(stat -c %d "$(dirname "$cache")")" ] &&
    mv -T "$old_cache" "$cache" 2>/dev/null; then
    echo "run.sh: moved the backups from $old_cache to $cache"
  else
    cache=$old_cache
  fi
fi
mkdir -p "$cache"

# The port the server will listen on: the last -port/--port flag, as the server reads it.
port=8080
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --) break ;;
    -port | --port) port="${args[i + 1]:-$port}" ;;
    -port=* | --port=*) port="${args[i]#*=}" ;;
  esac
done

# Whether this server answers GET /info on the port (bash's /dev/tcp: no extra tool needed).
answers() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /info HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  reply="$(timeout 2 cat <&3)" || true
  exec 3<&-
  [[ "$reply" == *'{"ack":true}'* ]]
}

build/default/bin/core -port 8080 -binDir "$PWD/tools/bin" -cacheDir "$cache" "$@" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null' INT TERM
if [[ "$port" =~ ^[0-9]+$ && "$port" != 0 ]]; then
  for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || break
    if answers 2>/dev/null; then
      echo "Open http://127.0.0.1:$port/ in a browser"
      break
    fi
    sleep 0.1
  done
fi
status=0
wait "$server" || status=$?
# A signal interrupts the first wait; the server's own exit status comes from the second.
if kill -0 "$server" 2>/dev/null; then wait "$server" || status=$?; fi
exit "$status"
