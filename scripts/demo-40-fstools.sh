#!/usr/bin/env bash
# fsprobe and fsdrop against a file-server daemon (the test bed's fsd) on a demo host: starts
# the daemon, stores a file under a cookie, probes it, drops it, probes again, stops the daemon.
# The demo host is a UTS and mount namespace with the name "fsdemo" at 127.0.0.2 and a private
# /tmp (so its trace /tmp/dbg stays apart); where namespaces are refused it runs on this host.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the folder of the built programs}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat > "$work/demo.sh" <<'INNER'
set -euo pipefail
BIN_DIR=$1 port=$2 host=$3 address=$4 store=$5
export FILESERVER=$store/fileserver.ini
mkdir -p "$store/root1" "$store/temp"
printf '[Directories]\nNumFileRoots=1\nFileroot1=%s/root1\nTempDir=%s/temp\n' "$store" "$store" > "$FILESERVER"
"$BIN_DIR/fsd" "$port" "$address" > "$store/fsd.out" &
daemon=$!
for _ in $(seq 50); do grep -q listening "$store/fsd.out" 2>/dev/null && break; sleep 0.1; done
echo "fsd $port $address: $(cat "$store/fsd.out")"
# Cookie ABC lives at <root>/dab/fc.
mkdir -p "$store/root1/dab" && echo "stored document" > "$store/root1/dab/fc"
echo "stored a file under cookie ABC: $store/root1/dab/fc"
show() { local out rc=0; out=$("$BIN_DIR/$1" "${@:2}") || rc=$?; echo "\$ $1 $(printf '%q ' "${@:2}")"; echo "$out   (exit status $rc)"; }
show fsprobe "$port" "$host" C ABC
show fsprobe "$port" "$host" F "$store/root1/dab/fc"
show fsdrop "$port" "$host" C ABC
show fsprobe "$port" "$host" C ABC
show fsdrop "$port" "$host" C ABC
show fsprobe "" "$host" C ABC
kill -TERM "$daemon"; wait "$daemon" && echo "fsd stopped"
INNER

if unshare --uts --mount true 2>/dev/null; then
    printf '127.0.0.1 localhost\n127.0.0.2 fsdemo\n' > "$work/hosts"
    printf 'hosts: files\n' > "$work/nsswitch.conf"
    # The programs and the demo's script stay in reach under the private /tmp.
    mkdir -p "$work/tmp/bin"
    cp "$work/demo.sh" "$work/tmp/demo.sh"
    unshare --uts --mount --propagation private bash -c '
        mount --bind "$1/hosts" /etc/hosts && mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf &&
        mount --bind "$2" "$1/tmp/bin" && mount --rbind "$1/tmp" /tmp && hostname fsdemo &&
        exec bash /tmp/demo.sh /tmp/bin "${@:3}"' \
        bash "$work" "$BIN_DIR" "$port" fsdemo 127.0.0.2 /tmp/fsdemo
    echo "trace lines of the daemon and the tools: $(wc -l < "$work/tmp/dbg")"
else
    name=$(hostname)
    address=$(getent hosts "$name" | awk '{print $1; exit}')
    case "$address" in
        127.*) bash "$work/demo.sh" "$BIN_DIR" "$port" "$name" "$address" "$work/store" ;;
        *) echo "skipped: namespaces refused and host name $name is not a loopback address" ;;
    esac
fi
