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
# picked at start, so several gateways (tests, the sanitizer build, a developer's own) can run side by side. A
# picked port that another program takes before the daemon binds it is given up for another free one.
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
# Exit status 0 when the command did what it says. A failed start says which step failed and why, with the
# daemon's own error lines; the whole logs are in STATE_DIR/log, and whatever was started is stopped again.
# Every step waits for the thing itself (the monitor's answer, a daemon's end of start-up, the gateway's first
# HTTP answer); S3GW_START_TIMEOUT (seconds, default 180) bounds the whole start, so that a daemon that never
# answers fails the start instead of hanging it. S3GW_KEEP_STATE=1 makes stop leave STATE_DIR (logs included)
# for a look afterwards.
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

# A loopback TCP port that nothing uses right now, picked at random below the kernel's range of ephemeral ports
# (ip_local_port_range): the daemons bind their ports seconds after the pick, and a port of that range can be
# taken in between by any outgoing connection on the machine; below it, only another program that picks a port
# the same way can.
free_port() {
    python3 -c 'import random, socket
low = 32768
try:
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except (OSError, ValueError, IndexError):
    pass
low = max(low, 12000)
for _ in range(200):
    port = random.randrange(10000, low)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
else:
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

# The time left for the start, in whole seconds (at least 1 while any is left).
time_left() {
    echo $((deadline - SECONDS))
}

# The last error lines a daemon wrote to its log (log/NAME.log), for the reason of a failed step. Start-up
# noise of a fresh OSD (no label on a block file that is yet to be made) is left out.
daemon_errors() {
    local file=$state_dir/log/$1.log lines
    [ -f "$file" ] || return 0
    lines=$(grep -E '^[0-9T:.+-]+ [0-9a-f]+ +-1 |ERROR' "$file" 2>/dev/null |
        grep -vE '_read_bdev_label|_read_fsid unparsable|Falling back to public interface|log_to_monitors' |
        tail -n 5 | sed -E 's/^[0-9T:.+-]+ [0-9a-f]+ +-1 +//') || true
    [ -n "$lines" ] || return 0
    log "log/$1.log says:"
    printf '    %s\n' "$lines" >&2
}

# Whether a daemon's failed start-up was a bind on a port that another program holds.
bind_failed() {
    grep -qE 'unable to bind|failed to bind address.*Address already in use' "$state_dir/log/$1.log" 2>/dev/null
}

# Whether this gateway's monitor listens on its port. ceph-mon returns once its child has bound the port and
# started, so this needs no wait; it guards against a port that SO_REUSEADDR let two programs share, which would
# send this gateway's commands to another cluster.
mon_owns_port() {
    local pid
    pid=$(live_pid "$state_dir/run/mon.pid") || return 1
    ss -ltnpH "sport = :$mon_port" 2>/dev/null | grep -q "pid=$pid,"
}

# Runs a cluster command against this gateway's monitor and prints its output.
# A fresh `ceph` client learns the cluster's fsid from the monitor's first answer, but it may send its first
# command before that answer is in; the command then carries an empty fsid and the monitor refuses it with
# EPERM ("problem getting command descriptions from mon.", "wrong fsid"). A busy machine makes that likely. The
# refused command did nothing, so it is sent again, as is one that timed out while the monitor was still coming
# up, until the start's deadline. Any other error, or a monitor that has ended, fails at once.
ceph_cmd() {
    local err=$state_dir/log/ceph_cmd.err out status
    while :; do
        status=0
        out=$(timeout 60 ceph -c "$conf" --connect-timeout 30 "$@" 2>"$err") || status=$?
        cat "$err" >>"$state_dir/log/setup.log"
        if [ $status -eq 0 ]; then
            printf '%s\n' "$out"
            return 0
        fi
        if ! grep -qE 'EPERM|wrong fsid|timed out|error connecting to the cluster' "$err" && [ $status -ne 124 ]; then
            log "'ceph $*' failed: $(tail -n 1 "$err")"
            return 1
        fi
        if ! live_pid "$state_dir/run/mon.pid" >/dev/null; then
            log "the monitor ended while 'ceph $*' waited for it"
            daemon_errors mon.a
            return 1
        fi
        if [ "$(time_left)" -le 0 ]; then
            log "the monitor did not answer 'ceph $*' within ${start_timeout} s: $(tail -n 1 "$err")"
            return 1
        fi
        sleep 0.2
    done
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

# Writes the configuration for the current ports.
write_conf() {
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
# A taken port is given up at once for another free one, instead of being tried again for 10 s.
ms bind retry count = 1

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
# The start places the OSD in the cluster's map itself (see start).
osd crush update on start = false
osd class update on start = false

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
}

# Starts the monitor on a fresh store. A picked port that was taken in the meantime (another gateway starting at
# the same moment) is given up for another free one; a chosen one (S3GW_MON_PORT) fails the start.
start_monitor() {
    local attempt
    for attempt in 1 2 3 4 5; do
        rm -rf "${state_dir:?}/mon" "$state_dir/monmap"
        mkdir -p "$state_dir/mon/ceph-a"
        : >"$state_dir/log/mon.a.log"
        write_conf
        monmaptool --create --addv a "[v1:127.0.0.1:$mon_port]" --fsid "$fsid" "$state_dir/monmap" \
            >>"$state_dir/log/setup.log" 2>&1
        ceph-mon -c "$conf" --mkfs -i a --monmap "$state_dir/monmap" >>"$state_dir/log/setup.log" 2>&1
        if ceph-mon -c "$conf" -i a >>"$state_dir/log/setup.log" 2>&1; then
            mon_owns_port && return 0
            log "monitor port $mon_port is shared with another program"
            stop_daemons
        elif ! bind_failed mon.a; then
            log "the monitor did not start"
            daemon_errors mon.a
            return 1
        fi
        if [ -n "${S3GW_MON_PORT:-}" ]; then
            log "port $mon_port on 127.0.0.1 (S3GW_MON_PORT) is taken"
            return 1
        fi
        log "monitor port $mon_port was taken by another program; trying another"
        mon_port=$(free_port)
        [ "$mon_port" != "$rgw_port" ] || mon_port=$(free_port)
    done
    log "the monitor found no free port in 5 tries"
    return 1
}

# Starts the OSD. ceph-osd returns once its child has finished start-up (or failed it), so this needs no wait.
# A failed start-up is tried again, twice, with the reason logged each time.
start_osd() {
    local attempt
    ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >>"$state_dir/log/setup.log" 2>&1 || {
        log "the OSD's store could not be made"
        daemon_errors osd.0
        return 1
    }
    for attempt in 1 2 3; do
        if ceph-osd -c "$conf" -i 0 >>"$state_dir/log/setup.log" 2>&1; then
            return 0
        fi
        log "the OSD did not start (try $attempt of 3)"
        daemon_errors osd.0
        [ "$(time_left)" -gt 0 ] || return 1
    done
    return 1
}

# Starts the gateway and waits for its first HTTP answer. It creates its pools on first start, which needs the
# OSD up; it answers once they exist. It runs in the foreground of a session of its own (setsid execs it in this
# background job, so $! is its pid), so that its end is seen at once: a gateway that ended on a taken port is
# started again on another free one (a chosen one, S3GW_PORT, fails the start), one that ended otherwise is
# started again, twice, with the reason logged.
start_gateway() {
    local attempt=0 restarts=0 pid code
    while :; do
        attempt=$((attempt + 1))
        write_conf
        : >"$state_dir/log/client.rgw.a.log"
        setsid radosgw -f -c "$conf" -n client.rgw.a </dev/null >>"$state_dir/log/setup.log" 2>&1 &
        pid=$!
        # In the foreground it writes no pid file of its own; stop and env find it by this one.
        echo "$pid" >"$state_dir/run/rgw.pid"
        code=000
        while kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do
            code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://127.0.0.1:$rgw_port/" || true)
            [ "$code" = 200 ] && return 0
            if [ "$(time_left)" -le 0 ]; then
                log "the gateway did not answer within ${start_timeout} s (last status $code)"
                daemon_errors client.rgw.a
                return 1
            fi
            sleep 0.5
        done
        wait "$pid" 2>/dev/null || true
        if bind_failed client.rgw.a; then
            if [ -n "${S3GW_PORT:-}" ]; then
                log "port $rgw_port on 127.0.0.1 (S3GW_PORT) is taken"
                return 1
            fi
            [ $attempt -lt 5 ] || { log "the gateway found no free port in 5 tries"; return 1; }
            log "gateway port $rgw_port was taken by another program; trying another"
            rgw_port=$(free_port)
            [ "$rgw_port" != "$mon_port" ] || rgw_port=$(free_port)
            continue
        fi
        restarts=$((restarts + 1))
        log "the gateway ended during its start-up (try $restarts of 3)"
        daemon_errors client.rgw.a
        [ $restarts -lt 3 ] && [ "$(time_left)" -gt 0 ] || return 1
    done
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
    : >"$state_dir/log/setup.log"

    mon_port=${S3GW_MON_PORT:-$(free_port)}
    rgw_port=${S3GW_PORT:-$(free_port)}
    [ "$rgw_port" != "$mon_port" ] || rgw_port=$(free_port)
    local port
    for port in ${S3GW_MON_PORT:-} ${S3GW_PORT:-}; do
        if ! port_free "$port"; then
            log "port $port on 127.0.0.1 is taken"
            return 1
        fi
    done
    # Unix socket paths are limited to 107 bytes: a deep state folder gets no admin sockets (nothing here needs
    # them; they serve a developer's `ceph daemon` queries).
    admin_socket="$state_dir/run/\$name.asok"
    [ ${#state_dir} -le 80 ] || admin_socket=""
    fsid=$(cat /proc/sys/kernel/random/uuid)
    osd_uuid=$(cat /proc/sys/kernel/random/uuid)
    access_key=$(tr -dc 'A-Z0-9' </dev/urandom | head -c 20 || true)
    secret_key=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 40 || true)

    local t0=$SECONDS
    deadline=$((SECONDS + start_timeout))
    start_monitor

    # The first answer of the monitor; `osd new` with the same uuid gives the same id when it is sent again.
    local osd_id
    osd_id=$(ceph_cmd osd new "$osd_uuid")
    [ "$osd_id" = 0 ] || { log "unexpected OSD id '$osd_id'"; return 1; }
    # The OSD is placed in the cluster's map here rather than by itself at start-up: its own placement commands
    # meet the same empty-fsid refusal as `ceph` does, and it ends on it.
    ceph_cmd osd crush add osd.0 1.0 root=default host=localhost >/dev/null
    start_osd
    start_gateway

    local attempt
    for attempt in 1 2 3; do
        timeout 120 radosgw-admin -c "$conf" user create --uid=zembrak-test \
            --display-name="Zembrak tests" --access-key="$access_key" --secret-key="$secret_key" \
            >>"$state_dir/log/setup.log" 2>&1 && break
        # A try that timed out may have made the user all the same.
        timeout 120 radosgw-admin -c "$conf" user info --uid=zembrak-test >>"$state_dir/log/setup.log" 2>&1 && break
        log "creating the test user failed (try $attempt of 3): $(tail -n 1 "$state_dir/log/setup.log")"
        [ $attempt -lt 3 ] || return 1
    done

    local bucket code
    for bucket in zembrak-test zembrak-app; do
        code=$(signed_bucket_request PUT "$bucket")
        if [ "$code" != 200 ]; then
            log "creating bucket $bucket answered $code"
            daemon_errors client.rgw.a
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
        # Any failing step ends the script (set -e) after saying why; whatever was started by then is stopped.
        trap 'status=$?; [ $status -eq 0 ] || { log "start failed; logs in $state_dir/log";
              grep -vE "_read_bdev_label|_read_fsid unparsable|Falling back to public|log_to_monitors|^$" \
                  "$state_dir/log/setup.log" 2>/dev/null | tail -n 8 >&2; stop_daemons; }' EXIT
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
