#!/bin/bash
# The checks of scripts/package_check.sh, run inside the fresh Debian root: as root it installs
# the package (and, for one check each, man-db, bash-completion, zsh and the gdk-pixbuf
# thumbnailer), runs the checks as an ordinary user, then purges the package and checks what
# remains.
#   package_check_in_root.sh PACKAGE.deb     as root
#   package_check_in_root.sh --user          the user's part (called by the root part)
set -euo pipefail
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive

fail() {
  echo "package check: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }
trap 'echo "package check: FAILED at line $LINENO: $BASH_COMMAND" >&2' ERR

# GET /info on 127.0.0.1:$1 through bash's /dev/tcp (the root has no HTTP client).
answers_info() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /info HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  reply=$(timeout 5 cat <&3) || true
  exec 3<&-
  [[ $reply == *'{"ack":true}'* ]]
}

# The server's list on 127.0.0.1:$1 as a List call's binary answer, into the file $2: the
# request is one empty message frame (a zero flag and a zero length).
list_answer() {
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'POST /Service/List HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/grpc-web+proto\r\nContent-Length: 5\r\n\r\n\0\0\0\0\0' >&3
  timeout 5 cat <&3 >"$2" || true
  exec 3<&-
}

# The value of a numeric field of a one-line JSON object.
json_number() { grep -o "\"$2\":[0-9]*" <<<"$1" | cut -d: -f2; }

user_part() {
  cd "$HOME"
  mkdir photos
  cp /tmp/corpus/* photos/
  local json line

  step "core compress, plain, into a folder"
  core compress photos -out out-plain -json >plain.json || fail "plain compress: exit $?"
  [ "$(grep -c '"status":"compressed"' plain.json)" -ge 2 ] || fail "plain compress: $(cat plain.json)"
  grep -q '"status":"failed"' plain.json && fail "plain compress: $(cat plain.json)"
  for f in out-plain/*; do [ -s "$f" ] || fail "empty output $f"; done

  step "core compress -target"
  core compress photos/photo.jpg -out out-target -target 40k -json >target.json ||
    fail "target compress: $(cat target.json)"
  line=$(head -n1 target.json)
  [ "$(json_number "$line" compressedSize)" -le 40960 ] || fail "target compress: $line"

  step "core compress -target -width -height (the scaling library)"
  core compress photos/photo.jpg -out out-scaled -target 100k -width 320 -height 240 -json \
    >scaled.json || fail "scaled compress: $(cat scaled.json)"
  json=$(core info out-scaled/photo.jpg -json) || fail "info: $json"
  [ "$(json_number "$json" width)" -le 320 ] && [ "$(json_number "$json" height)" -le 240 ] ||
    fail "scaled compress: $json"

  step "core compress in place, core restore"
  cp photos/photo.jpg inplace.jpg
  core compress inplace.jpg -quiet || fail "in-place compress: exit $?"
  cmp -s inplace.jpg photos/photo.jpg && fail "in-place compress changed nothing"
  [ -n "$(ls "$HOME/.local/share/core/backup")" ] || fail "no backup in ~/.local/share/core"
  core restore inplace.jpg -quiet || fail "restore: exit $?"
  cmp inplace.jpg photos/photo.jpg || fail "restore did not put the original back"
  core compress inplace.jpg -quiet || fail "second in-place compress: exit $?"

  step "core info"
  core info photos/photo.jpg | grep -q 'format' || fail "info: $(core info photos/photo.jpg)"

  step "core compress -avif, the result opened through gdk-pixbuf"
  core compress photos/photo.jpg -out out-avif -avif -json >avif.json ||
    fail "avif compress: $(cat avif.json)"
  json=$(core info out-avif/photo.jpg.avif -json) || fail "info: $json"
  [[ $json == *'"format":"avif"'* ]] || fail "info of the AVIF result: $json"
  gdk-pixbuf-thumbnailer -s 64 out-avif/photo.jpg.avif avif-thumb.png ||
    fail "gdk-pixbuf does not open the AVIF result"
  [ "$(head -c 4 avif-thumb.png | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
    fail "gdk-pixbuf made no PNG of the AVIF result"

  step "core open, without a desktop"
  local out
  out=$(core open -port 8091 2>open.err) || fail "open: $(cat open.err)"
  [ "$out" = "Open http://127.0.0.1:8091/ in a browser" ] || fail "open printed: $out"
  answers_info 8091 || fail "the server that open started does not answer"
  grep -q 'started the server' open.err || fail "open: $(cat open.err)"
  [ -s "$HOME/.local/state/core/core.log" ] || fail "no log in ~/.local/state/core"
  out=$(core open -port 8091 2>open.err) || fail "second open: $(cat open.err)"
  [ "$out" = "Open http://127.0.0.1:8091/ in a browser" ] || fail "second open printed: $out"
  grep -q 'started the server' open.err && fail "second open started another server"

  step "core open FILE FILE, as a file manager runs it from the menu entry"
  (cd photos && core open -port 8091 photo.jpg "$HOME/photos/photo.png") >open.out 2>open.err ||
    fail "open with files: $(cat open.err)"
  grep -qE '^Open http://127\.0\.0\.1:8091/#instance=[^&]+&select=[0-9]+,[0-9]+ in a browser$' open.out ||
    fail "open with files printed: $(cat open.out)"
  list_answer 8091 list.bin
  for f in photo.jpg photo.png; do
    grep -aqF "$HOME/photos/$f" list.bin || fail "List does not hold $f: $(tr -c '[:print:]' ' ' <list.bin)"
  done

  step "core open on a port that another user's server holds"
  if core open -port 8092 >open.out 2>open.err; then fail "open used another user's server"; fi
  grep -q 'held by another program' open.err || fail "open: $(cat open.err)"

  step "the unit's ExecStart"
  local exec_start
  exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/core.service)
  [ "$exec_start" = "/usr/bin/core open -serve" ] || fail "ExecStart=$exec_start"
  # Another port, so the server that open started keeps its own.
  $exec_start -port 8093 >serve.log 2>&1 &
  local serve=$!
  for _ in $(seq 100); do answers_info 8093 2>/dev/null && break; sleep 0.1; done
  answers_info 8093 || fail "the unit's server does not answer: $(cat serve.log)"
  kill "$serve"
  wait "$serve" || true
}

if [ "${1:-}" = "--user" ]; then
  user_part
  exit 0
fi

deb=$1
step "apt install $deb"
apt-get update -q >/dev/null
dpkg-query -W -f '${Package}\n' | sort >/tmp/before.txt
apt-get install -y -q "$deb" >/tmp/apt.log || { cat /tmp/apt.log; fail "apt install"; }
dpkg-query -W -f '${Package}\n' | sort >/tmp/after.txt
added=$(comm -13 /tmp/before.txt /tmp/after.txt | tr '\n' ' ')
echo "brought in: $added"
for p in $added; do
  case $p in
    # (cpp, the C preprocessor, is no compiler: xrdb needs it, which xdg-utils recommends.)
    gcc* | g++* | clang* | llvm* | make | cmake* | nodejs* | npm | chromium* | firefox* | *-dev)
      fail "the package brought in $p" ;;
  esac
done
# Nothing of a build machine, whatever brought it in.
for p in gcc g++ nodejs npm chromium; do
  if dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    fail "$p is installed"
  fi
done
for c in gcc g++ cc c++ node chromium; do
  if command -v "$c" >/dev/null; then fail "$c is installed: $(command -v "$c")"; fi
done
echo "Depends: $(dpkg-query -W -f '${Depends}' core)"
dpkg-query -W -f '${Status}' libavif-gdk-pixbuf 2>/dev/null | grep -q 'install ok installed' ||
  fail "the recommended AVIF loader was not installed"
dpkg -L core | sort >/tmp/core.files

step "man -w 1 core, the completions"
# gdk-pixbuf's thumbnailer opens an AVIF result as a desktop viewer would.
apt-get install -y -q --no-install-recommends man-db bash-completion zsh libgdk-pixbuf2.0-bin \
  >/tmp/apt-check.log ||
  { cat /tmp/apt-check.log; fail "apt install man-db bash-completion zsh libgdk-pixbuf2.0-bin"; }
[ "$(man -w 1 core)" = /usr/share/man/man1/core.1.gz ] || fail "man -w 1 core: $(man -w 1 core)"
man 1 core 2>/dev/null | grep -q 'core compress' || fail "man 1 core shows no compress"
words=$(bash -c 'source /usr/share/bash-completion/bash_completion
  source /usr/share/bash-completion/completions/core
  COMP_WORDS=(core compress -we); COMP_CWORD=2; _core; echo "${COMPREPLY[*]}"')
[ "$words" = "-webp" ] || fail "bash completes 'core compress -we' to '$words'"
words=$(bash -c 'source /usr/share/bash-completion/completions/core
  COMP_WORDS=(core compress -webp l); COMP_CWORD=3; _core; echo "${COMPREPLY[*]}"')
[ "$words" = "lossy lossless" ] || fail "bash completes 'core compress -webp l' to '$words'"
# Every _core in a folder of zsh's own fpath (the glob qualifier N drops the missing ones).
found=$(zsh -fc 'print -l -- $^fpath/_core(N)')
[ -n "$found" ] || fail "_core is not on zsh's fpath"
echo "zsh: $found"

step "the checks of an ordinary user"
useradd -m checker
# Another user's server holds port 8092: the user's `core open` must not use it.
mkdir -p /tmp/root-cache
core -port 8092 -cacheDir /tmp/root-cache >/tmp/root-server.log 2>&1 &
root_server=$!
for _ in $(seq 100); do answers_info 8092 2>/dev/null && break; sleep 0.1; done
setpriv --reuid=checker --regid=checker --init-groups \
  env -i HOME=/home/checker PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
  /bin/bash "$0" --user || fail "the user's checks"
kill "$root_server"

step "apt purge core"
data_before=$(cd /home/checker/.local/share/core && find . -type f -exec sha256sum {} + | sort)
# The servers that `core open` started for the user go first: the package is going away.
for p in /proc/[0-9]*; do
  if [ "$(stat -c %U "$p" 2>/dev/null)" = checker ]; then kill "${p#/proc/}" 2>/dev/null || true; fi
done
apt-get purge -y -q core >/dev/null
left=""
while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && ! [ -L "$f" ] && continue  # shared folders such as /usr/share stay
  left+="$f "
done </tmp/core.files
[ -z "$left" ] || fail "purge left $left"
[ ! -e /usr/lib/core ] || fail "purge left /usr/lib/core"
data_after=$(cd /home/checker/.local/share/core && find . -type f -exec sha256sum {} + | sort)
[ -n "$data_before" ] && [ "$data_before" = "$data_after" ] || fail "purge touched the user's backups"
echo "package check: all passed"
