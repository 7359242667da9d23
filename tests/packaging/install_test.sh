#!/usr/bin/env bash
# Installs the Debian packages zorvan and zorvan-server on this machine with
# dpkg, starts the installed server with its systemd unit's command line (the
# options of /etc/default/zorvan-server, moved to free loopback ports), runs
# the installed client offscreen against it until the server logs the client's
# connection, then purges both packages and checks that nothing of them is
# left.
#
#   install_test.sh [PACKAGE_DIR]
#
# PACKAGE_DIR (or $ZORVAN_PACKAGE_DIR) holds zorvan_*.deb and
# zorvan-server_*.deb; without it the packages are built with the preset
# `package` in $ZORVAN_PACKAGE_BUILD_DIR (default <source>/build-pkg).
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no dpkg or CPack, or
# one of the packages is installed already and is left alone).
set -uo pipefail

SKIP=77
source_dir="${ZORVAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
package_dir="${1:-${ZORVAN_PACKAGE_DIR:-}}"
build_dir="${ZORVAN_PACKAGE_BUILD_DIR:-$source_dir/build-pkg}"
# The unprivileged account the server and the client run as (the unit's
# DynamicUser= gives the server an account of its own in the same way).
run_user="${ZORVAN_TEST_USER:-nobody}"

skip() { echo "SKIPPED: $*"; exit "$SKIP"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || skip "installing packages needs root (run the test as root)"
for tool in dpkg dpkg-deb dpkg-query setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done
if [ -z "$package_dir" ]; then
  for tool in cmake cpack dpkg-shlibdeps fakeroot; do
    command -v "$tool" >/dev/null || skip "$tool is not available to build the packages (scripts/setup --packaging)"
  done
fi
id "$run_user" >/dev/null 2>&1 || skip "no account $run_user to run the programs as"
run_group="$(id -gn "$run_user")"
for pkg in zorvan zorvan-server; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qv "not-installed"; then
    skip "package $pkg is installed on this machine already; the test leaves it alone"
  fi
done
# What the packages and the test create must not be there before.
owned_paths=(
  /usr/lib/zorvan /usr/bin/zorvan /etc/zorvan /usr/share/doc/zorvan /usr/share/applications/zorvan.desktop
  /usr/sbin/zorvan-server /etc/default/zorvan-server /lib/systemd/system/zorvan-server.service
  /usr/share/doc/zorvan-server /var/lib/zorvan-server /var/lib/private/zorvan-server
)
for path in "${owned_paths[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    skip "$path exists on this machine already; the test leaves it alone"
  fi
done

work="$(mktemp -d /tmp/zorvan-packaging.XXXXXX)"
chmod 755 "$work"
server_pid=""
client_pid=""
installed=0
created_private=0
private_mode=""
[ -d /var/lib/private ] || created_private=1

# The processes the client of this test started (its node, the embedded
# browser's helpers): those whose environment carries this test's home folder.
our_processes() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid="${env#/proc/}"; pid="${pid%/environ}"
    { tr '\0' '\n' < "$env"; } 2>/dev/null | grep -qx "HOME=$work/home" && echo "$pid"
  done
}

stop_pid() {
  local pid="$1" deadline
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  deadline=$((SECONDS + 15))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local pid
  stop_pid "$client_pid"
  for pid in $(our_processes); do stop_pid "$pid"; done
  stop_pid "$server_pid"
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null
  if [ "$installed" -eq 1 ]; then
    dpkg --purge zorvan zorvan-server >/dev/null 2>&1 || true
  fi
  if [ -n "${private_mode:-}" ] && [ -d /var/lib/private ]; then chmod "$private_mode" /var/lib/private; fi
  if [ "$created_private" -eq 1 ]; then rmdir /var/lib/private 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds or the deadline (seconds) passes.
wait_until() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# --- The packages -----------------------------------------------------------
if [ -z "$package_dir" ]; then
  step "building the packages in $build_dir"
  (
    set -e
    cd "$source_dir"
    flock /tmp/zorvan-build-pkg.lock cmake --preset package -B "$build_dir"
    flock /tmp/zorvan-build-pkg.lock cmake --build "$build_dir" -j2
    cd "$build_dir"
    rm -f zorvan_*.deb zorvan-server_*.deb
    flock /tmp/zorvan-build-pkg.lock cpack -G DEB
  ) || fail "the packages could not be built"
  package_dir="$build_dir"
fi
client_deb="$(ls "$package_dir"/zorvan_*.deb 2>/dev/null | head -n 1)"
server_deb="$(ls "$package_dir"/zorvan-server_*.deb 2>/dev/null | head -n 1)"
[ -f "$client_deb" ] || fail "no zorvan_*.deb in $package_dir"
[ -f "$server_deb" ] || fail "no zorvan-server_*.deb in $package_dir"

# --- Installing -------------------------------------------------------------
step "dpkg -i $(basename "$client_deb") $(basename "$server_deb")"
installed=1
dpkg -i "$client_deb" "$server_deb" || fail "dpkg could not install the packages (missing dependencies?)"
for pkg in zorvan zorvan-server; do
  dpkg-query -W -f='${Status}\n' "$pkg" | grep -qx "install ok installed" || fail "$pkg is not installed"
done

for path in /usr/lib/zorvan/Zorvan /usr/lib/zorvan/computer/Zorvan_C /usr/sbin/zorvan-server; do
  [ -x "$path" ] || fail "$path is not an installed program"
done
[ "$(readlink -f /usr/bin/zorvan)" = /usr/lib/zorvan/Zorvan ] || fail "/usr/bin/zorvan does not lead to /usr/lib/zorvan/Zorvan"
for path in computer/pc.dll computer/chubanshe.res quyu.obj help/help.mht help/help.html; do
  [ -s "/usr/lib/zorvan/$path" ] || fail "the installed default $path is missing"
done
[ "$(readlink -f /usr/lib/zorvan/computer/deploy.ini)" = /etc/zorvan/deploy.ini ] \
  || fail "computer/deploy.ini does not lead to /etc/zorvan/deploy.ini"
conffiles="$(dpkg-query -W -f='${Conffiles}\n' zorvan zorvan-server)"
for path in /etc/zorvan/deploy.ini /etc/default/zorvan-server; do
  grep -q " $path " <<<"$conffiles" || fail "$path is not a conffile: $conffiles"
done
desktop=/usr/share/applications/zorvan.desktop
grep -qx 'MimeType=x-scheme-handler/zorvan;' "$desktop" || fail "$desktop does not handle zorvan: links"
grep -qx 'Exec=zorvan %u' "$desktop" || fail "$desktop does not start /usr/bin/zorvan with the link"
grep -qx 'Icon=zorvan' "$desktop" || fail "$desktop names no icon"
for size in 16 32 48 256; do
  png="/usr/share/icons/hicolor/${size}x${size}/apps/zorvan.png"
  [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
done
for page in /usr/share/man/man1/zorvan.1.gz /usr/share/man/man8/zorvan-server.8.gz; do
  gzip -t "$page" 2>/dev/null || fail "$page is not a gzipped manual page"
done

# --- The server, as its unit starts it --------------------------------------
unit=/lib/systemd/system/zorvan-server.service
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
[ -n "$exec_start" ] || fail "$unit has no ExecStart"
grep -qx 'EnvironmentFile=-/etc/default/zorvan-server' "$unit" || fail "$unit does not read /etc/default/zorvan-server"
grep -qx 'DynamicUser=yes' "$unit" || fail "$unit does not run under a dynamic user"
grep -qx 'StateDirectory=zorvan-server' "$unit" || fail "$unit has no state directory"
# shellcheck disable=SC1091
ZORVAN_SERVER_OPTS=""
. /etc/default/zorvan-server
[ -n "$ZORVAN_SERVER_OPTS" ] || fail "/etc/default/zorvan-server sets no ZORVAN_SERVER_OPTS"
# systemd splits an unquoted $VAR at white space, as the shell does here.
read -r -a unit_command <<<"${exec_start//\$ZORVAN_SERVER_OPTS/$ZORVAN_SERVER_OPTS}"
echo "unit command: ${unit_command[*]}"

# StateDirectory= with DynamicUser=yes: /var/lib/zorvan-server links to a
# folder of /var/lib/private that belongs to the service's user. systemd
# opens the 0700 /var/lib/private to the service inside its own mount
# namespace; outside systemd the folder is opened for the test's run only.
install -d -m 0700 /var/lib/private
private_mode="$(stat -c %a /var/lib/private)"
chmod 0711 /var/lib/private
install -d -m 0700 -o "$run_user" -g "$run_group" /var/lib/private/zorvan-server
ln -s private/zorvan-server /var/lib/zorvan-server

server_log="$work/server.log"
start_server() {
  # The default options stay; later options win, so the ports move to free
  # high ones on loopback. UDP needs U, U+1 and U+2.
  local base=$((20000 + RANDOM % 20000))
  tcp_port=$base; udp_port=$((base + 1)); relay_port=$((base + 4)); http_port=$((base + 5))
  : > "$server_log"
  setpriv --reuid="$run_user" --regid="$run_group" --clear-groups -- \
    "${unit_command[@]}" --address 127.0.0.1 --alt-address 127.0.0.2 \
    --tcp-port "$tcp_port" --udp-port "$udp_port" --relay-port "$relay_port" --http-port "$http_port" \
    >"$server_log" 2>&1 &
  server_pid=$!
  server_up() { grep -q '\[server\] ready' "$server_log" || ! kill -0 "$server_pid" 2>/dev/null; }
  wait_until 30 server_up || fail "the server did not get ready: $(tail -n 20 "$server_log")"
  grep -q '\[server\] ready' "$server_log"
}
step "starting the installed server"
started=0
for _ in 1 2 3 4 5; do
  if start_server; then started=1; break; fi
  wait "$server_pid" 2>/dev/null; server_pid=""
done
[ "$started" -eq 1 ] || fail "the server could not start: $(tail -n 20 "$server_log")"
[ -f /var/lib/private/zorvan-server/zorvan-server.db ] || fail "the server keeps no database in /var/lib/zorvan-server"

# --- The client ------------------------------------------------------------
# The machine's deploy.ini names the server, as a school administrator sets it.
cat > /etc/zorvan/deploy.ini <<INI
[server]
address=127.0.0.1
host=localhost
tcp_port=$tcp_port
udp_port=$udp_port

[portal]
url=http://127.0.0.1:$http_port/

[network]
local_addresses=127.0.0.1
INI
install -d -m 0700 -o "$run_user" -g "$run_group" "$work/home" "$work/run"
client_log="$work/client.log"
step "starting the installed client as $run_user, offscreen"
(
  cd "$work/home" || exit 1
  exec setpriv --reuid="$run_user" --regid="$run_group" --clear-groups -- \
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    QT_QPA_PLATFORM=offscreen QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu" LANG=C.UTF-8 \
    /usr/bin/zorvan
) >"$client_log" 2>&1 &
client_pid=$!

# The client reaches the server: its search page loads the server's portal
# at once (the portal logs the search), and its control channel connects
# when it logs in. Which comes first depends on the saved login; either is
# the installed client talking to the installed server.
client_reached() {
  grep -Eq '\[portal\] 127\.0\.0\.1 search ' "$server_log" \
    || grep -Eq '\[control\] 127\.0\.0\.1:[0-9]+ connected' "$server_log"
}
wait_until 90 client_reached || fail "the client never reached the server: server: $(tail -n 20 "$server_log") client: $(tail -n 20 "$client_log")"
kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(tail -n 20 "$client_log")"
echo "server saw the client:"
grep -E '\[(portal|control)\] 127\.0\.0\.1' "$server_log" | head -n 5

# --- Removing ---------------------------------------------------------------
step "stopping the programs"
stop_pid "$client_pid"; client_pid=""
for pid in $(our_processes); do stop_pid "$pid"; done
[ -z "$(our_processes)" ] || fail "processes of the client are still running: $(our_processes)"
kill -TERM "$server_pid"
wait "$server_pid"; status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the server ended with status $status on SIGTERM"

step "dpkg --purge zorvan zorvan-server"
dpkg --purge zorvan zorvan-server || fail "dpkg could not purge the packages"
installed=0
for pkg in zorvan zorvan-server; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -qv "not-installed"; then
    fail "$pkg is still known to dpkg: $(dpkg-query -W -f='${Status}' "$pkg")"
  fi
done
left=()
for path in "${owned_paths[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
# Every file and link of the packages is gone (folders such as /usr/share stay).
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done < <(for deb in "$client_deb" "$server_deb"; do
           dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|'
         done)
[ ${#left[@]} -eq 0 ] || fail "left behind after the purge: ${left[*]}"
echo "PASSED: both packages installed, the client connected to the installed server, nothing left after the purge"
