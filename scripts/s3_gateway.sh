#!/usr/bin/env bash
# The local S3 server of the tests and benchmarks: Ceph's RADOS Gateway on loopback, backed by one monitor and
# one OSD (BlueStore on a sparse file). It checks signature-version-2 signatures and enforces public-read, as
# S3 does.
#
#   scripts/s3_gateway.sh start STATE_DIR   start a fresh gateway with all its state under STATE_DIR, wait until
#                                           it answers, write STATE_DIR/env and print it
#   scripts/s3_gateway.sh stop STATE_DIR    stop every daemon started there, by pid, and remove STATE_DIR
#   scripts/s3_gateway.sh env STATE_DIR     print STATE_DIR/env of a running gateway
#
# Ports: S3GW_MON_PORT (monitor) and S3GW_PORT (gateway) choose them; each one not set is a free loopback port
# picked at start, so several gateways (tests, the sanitizer build, a developer's own) can run side by side.
# The OSD takes free ports of Ceph's usual range by itself.
#
# STATE_DIR/env holds one NAME=value line per variable, readable by a shell (`. STATE_DIR/env`) and by a test:
#   S3GW_ENDPOINT     endpoint for bucket_courier's BUCKET_COURIER_ENDPOINT, http://s3.localhost:PORT
#   S3GW_HOST         s3.localhost: buckets live at BUCKET.s3.localhost (libcurl resolves *.localhost itself)
#   S3GW_PORT         the gateway's port on 127.0.0.1
#   S3GW_MON_PORT     the monitor's port on 127.0.0.1
#   S3GW_ACCESS_KEY   access ("shared") key of the test user
#   S3GW_SECRET_KEY   its secret key
#   S3GW_BUCKET       a bucket owned by that user, for the upload tool's tests
#   S3GW_BUCKET_APP   a second bucket of the same user, for the app's end-to-end test
#   S3GW_STATE_DIR    STATE_DIR itself
# The keys are made fresh at every start; they guard nothing but this throw-away server.
#
# Exit status 0 when the command did what it says; on a failed start the daemons' logs are in STATE_DIR/log and
# whatever was started is stopped again. S3GW_START_TIMEOUT (seconds, default 180) bounds the wait for the
# gateway's first answer; S3GW_KEEP_STATE=1 makes stop leave STATE_DIR (logs included) for a look afterwards.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop|env STATE_DIR" >&2
    exit 2
}

[ $# -eq 2 ] || usage
case "$1" in start | stop | env) ;; *) usage ;; esac
command=$1
state_dir=$2
[ -n "$state_dir" ] || usage
if [ "$command" = start ]; then
    mkdir -p "$state_dir"
elif [ ! -d "$state_dir" ]; then
    [ "$command" = stop ] && exit 0
    echo "s3_gateway: no gateway runs in $state_dir" >&2
    exit 1
fi
state_dir=$(cd "$state_dir" && pwd)
conf=$state_dir/ceph.conf
env_file=$state_dir/env
start_timeout=${S3GW_START_TIMEOUT:-180}

log() { echo "s3_gateway: $*" >&2; }

ensure_packages() {
    local missing=() p status
    for p in ceph-mon ceph-osd radosgw ceph-common curl openssl python3; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [ "$status" = installed ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        log "needs these Debian packages: ${missing[*]}"
        log "install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}"
        exit 1
    fi
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$state_dir/apt.log" 2>&1; then
        apt-get update -qq >>"$state_dir/apt.log" 2>&1
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$state_dir/apt.log" 2>&1 || {
            cat "$state_dir/apt.log" >&2
            exit 1
        }
    fi
}

# A loopback TCP port that nothing listens on right now.
free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Whether nothing listens on a loopback port.
port_free() {
    python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

# The pid in a pid file, when that process is still one of this gateway's daemons.
live_pid() {
    local file=$1 pid
    [ -f "$file" ] || return 1
    pid=$(cat "$file" 2>/dev/null) || return 1
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    [ -r "/proc/$pid/cmdline" ] || return 1
    # Guard against a recycled pid: the daemon was started with this state folder's configuration.
    local cmdline
    cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    [[ "$cmdline" == *"$conf"* ]] || return 1
    echo "$pid"
}

# Stops the daemons in the order that lets each shut down cleanly and at once: the gateway while the cluster
# still answers it, then the OSD, then the monitor. One that does not end within 5 s is killed.
stop_daemons() {
    local name pid i
    for name in rgw osd mon; do
        pid=$(live_pid "$state_dir/run/$name.pid") || continue
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            { [ -e "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; } || break
            sleep 0.05
        done
        [ $i -lt 100 ] || kill -KILL "$pid" 2>/dev/null || true
    done
}

# Whether this gateway's monitor listens on its port. The port was picked free a moment before the monitor
# binds it; a second gateway starting at the same moment can take the same one, and this gateway's commands
# would then reach the other cluster's monitor.
mon_owns_port() {
    local pid i
    for ((i = 0; i < 200; i++)); do
        if pid=$(live_pid "$state_dir/run/mon.pid") &&
            ss -ltnpH "sport = :$mon_port" 2>/dev/null | grep -q "pid=$pid,"; then
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Runs a cluster command against this gateway's monitor, bounded in time.
ceph_cmd() {
    timeout 60 ceph -c "$conf" --connect-timeout 30 "$@"
}

# A signature-version-2 request of a bucket's root with curl, virtual-hosted: signed_bucket_request METHOD BUCKET.
# Prints the HTTP status.
signed_bucket_request() {
    local method=$1 bucket=$2
    local resource="/$bucket/"
    local date signature
    date=$(LC_ALL=C date -R)
    signature=$(printf '%s\n\n\n%s\n%s' "$method" "$date" "$resource" |
        openssl dgst -sha1 -hmac "$secret_key" -binary | openssl base64 -A)
    curl -s -o /dev/null -w '%{http_code}' -X "$method" \
        -H "Date: $date" -H "Authorization: AWS $access_key:$signature" \
        "http://$bucket.s3.localhost:$rgw_port/"
}

start() {
    ensure_packages
    if [ -f "$env_file" ] && live_pid "$state_dir/run/rgw.pid" >/dev/null; then
        log "a gateway already runs in $state_dir"
        cat "$env_file"
        return 0
    fi
    stop_daemons
    rm -rf "${state_dir:?}"/{mon,osd,rgw,run,log,env,ceph.conf,monmap}
    mkdir -p "$state_dir"/{mon/ceph-a,osd/ceph-0,rgw,run,log}

    mon_port=${S3GW_MON_PORT:-$(free_port)}
    rgw_port=${S3GW_PORT:-$(free_port)}
    [ "$rgw_port" != "$mon_port" ] || rgw_port=$(free_port)
    local port
    for port in "$mon_port" "$rgw_port"; do
        if ! port_free "$port"; then
            log "port $port on 127.0.0.1 is taken"
            return 1
        fi
    done
    # Unix socket paths are limited to 107 bytes: a deep state folder gets no admin sockets (nothing here needs
    # them; they serve a developer's `ceph daemon` queries).
    local admin_socket="$state_dir/run/\$name.asok"
    [ ${#state_dir} -le 80 ] || admin_socket=""
    local fsid osd_uuid
    fsid=$(cat /proc/sys/kernel/random/uuid)
    osd_uuid=$(cat /proc/sys/kernel/random/uuid)
    access_key=$(tr -dc 'A-Z0-9' </dev/urandom | head -c 20 || true)
    secret_key=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 40 || true)

    cat >"$conf" <<EOF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$mon_port
public addr = 127.0.0.1
ms bind msgr2 = false
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
run dir = $state_dir/run
admin socket = $admin_socket
log file = $state_dir/log/\$name.log
log to stderr = false
err to stderr = true
mon cluster log file = $state_dir/log/cluster.log
crash dir = $state_dir/log
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
mon data avail warn = 2
mon data avail crit = 1
# Map changes are proposed at once instead of being batched for a second: the gateway's first start makes a
# dozen pools one after another, each waiting for a new map.
paxos propose interval = 0.05
paxos min wait = 0.01

[mon]
mon data = $state_dir/mon/ceph-\$id
pid file = $state_dir/run/mon.pid

[osd]
osd data = $state_dir/osd/ceph-\$id
pid file = $state_dir/run/osd.pid
osd objectstore = bluestore
bluestore block create = true
bluestore block size = 21474836480
bluestore fsck on mount = false
osd memory target = 1073741824
bluestore cache autotune = false
bluestore cache size = 134217728
osd op num shards = 1
osd op num threads per shard = 2

[client.rgw.a]
pid file = $state_dir/run/rgw.pid
rgw data = $state_dir/rgw
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
rgw dns name = s3.localhost
# Replaced and deleted objects give their space back within seconds, not after the usual hour, so that
# repeated large uploads (the benchmark) never fill the OSD.
rgw gc obj min wait = 0
rgw gc processor period = 10
rgw thread pool size = 64
rgw enable usage log = false
EOF

    local t0=$SECONDS
    monmaptool --create --addv a "[v1:127.0.0.1:$mon_port]" --fsid "$fsid" "$state_dir/monmap" >"$state_dir/log/setup.log" 2>&1
    ceph-mon -c "$conf" --mkfs -i a --monmap "$state_dir/monmap" >>"$state_dir/log/setup.log" 2>&1
    ceph-mon -c "$conf" -i a >>"$state_dir/log/setup.log" 2>&1
    mon_owns_port || { log "the monitor could not take port $mon_port (another gateway starting?)"; return 1; }

    local osd_id
    osd_id=$(ceph_cmd osd new "$osd_uuid" 2>>"$state_dir/log/setup.log")
    [ "$osd_id" = 0 ] || { log "unexpected OSD id '$osd_id'"; return 1; }
    ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >>"$state_dir/log/setup.log" 2>&1
    ceph-osd -c "$conf" -i 0 >>"$state_dir/log/setup.log" 2>&1

    radosgw -c "$conf" -n client.rgw.a >>"$state_dir/log/setup.log" 2>&1

    # The gateway creates its pools on first start, which needs the OSD up; it answers once they exist.
    local code=000
    while [ $((SECONDS - t0)) -lt "$start_timeout" ]; do
        code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://127.0.0.1:$rgw_port/" || true)
        [ "$code" = 200 ] && break
        if ! live_pid "$state_dir/run/rgw.pid" >/dev/null && [ $((SECONDS - t0)) -gt 20 ]; then
            break
        fi
        sleep 0.5
    done
    if [ "$code" != 200 ]; then
        log "the gateway did not answer within ${start_timeout} s (last status $code)"
        return 1
    fi

    timeout 120 radosgw-admin -c "$conf" user create --uid=zembrak-test \
        --display-name="Zembrak tests" --access-key="$access_key" --secret-key="$secret_key" \
        >>"$state_dir/log/setup.log" 2>&1

    local bucket
    for bucket in zembrak-test zembrak-app; do
        code=$(signed_bucket_request PUT "$bucket")
        if [ "$code" != 200 ]; then
            log "creating bucket $bucket answered $code"
            return 1
        fi
    done

    cat >"$env_file.tmp" <<EOF
S3GW_ENDPOINT=http://s3.localhost:$rgw_port
S3GW_HOST=s3.localhost
S3GW_PORT=$rgw_port
S3GW_MON_PORT=$mon_port
S3GW_ACCESS_KEY=$access_key
S3GW_SECRET_KEY=$secret_key
S3GW_BUCKET=zembrak-test
S3GW_BUCKET_APP=zembrak-app
S3GW_STATE_DIR=$state_dir
EOF
    chmod 600 "$env_file.tmp"
    mv "$env_file.tmp" "$env_file"
    log "started in $((SECONDS - t0)) s"
    cat "$env_file"
}

case "$command" in
    start)
        # Any failing step ends the script (set -e); whatever was started by then is stopped again.
        trap 'status=$?; [ $status -eq 0 ] || { log "start failed; logs in $state_dir/log";
              tail -n 20 "$state_dir/log/setup.log" >&2 2>/dev/null; stop_daemons; }' EXIT
        start
        ;;
    stop)
        stop_daemons
        if [ -z "${S3GW_KEEP_STATE:-}" ]; then
            rm -rf "${state_dir:?}"/{mon,osd,rgw,run,env,ceph.conf,monmap,apt.log}
            rm -rf "${state_dir:?}/log"
            rmdir "$state_dir" 2>/dev/null || true
        fi
        ;;
    env)
        if [ -f "$env_file" ] && live_pid "$state_dir/run/rgw.pid" >/dev/null; then
            cat "$env_file"
        else
            log "no gateway runs in $state_dir"
            exit 1
        fi
        ;;
    *) usage ;;
esac
