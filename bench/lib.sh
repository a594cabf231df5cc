# shellcheck shell=bash
# Shared by the benchmark scripts. Source it from the checkout's top folder: `. bench/lib.sh`.

# bench_work_with_gateway NAME: makes a fresh work folder, $work (named after NAME and removed on exit), and sets
# $env_file to the env file of a local S3 gateway: the one S3GW_ENV_FILE names when it is set, else one of its own
# started under $work/s3gw (on the cores BENCH_GATEWAY_CPUS names, for taskset -c, when set) and stopped on exit.
# Sets the EXIT trap.
# shellcheck disable=SC2034 # work and env_file are for the script that sources this
bench_work_with_gateway() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/zembrak-bench-$1-XXXXXX")
    bench_own_gateway=""
    trap bench_cleanup EXIT
    if [ -n "${S3GW_ENV_FILE:-}" ]; then
        env_file=$S3GW_ENV_FILE
    else
        bench_own_gateway=1
        echo "starting the local S3 gateway..."
        if [ -n "${BENCH_GATEWAY_CPUS:-}" ]; then
            taskset -c "$BENCH_GATEWAY_CPUS" scripts/s3_gateway.sh start "$work/s3gw" >/dev/null
        else
            scripts/s3_gateway.sh start "$work/s3gw" >/dev/null
        fi
        env_file=$work/s3gw/env
    fi
}

bench_cleanup() {
    if [ -n "${bench_own_gateway:-}" ]; then
        scripts/s3_gateway.sh stop "$work/s3gw" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
