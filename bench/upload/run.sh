#!/usr/bin/env bash
# Upload speed and memory of bucket_courier beside curl, on the local S3 gateway.
#
#   bench/upload/run.sh [BUILD_DIR]      (default: build)
#
# The same 200 MB file is put into the same bucket, alternately by bucket_courier and by curl carrying an
# equivalent signature-version-2 PUT whose signature this script computes with openssl. Prints each run, the
# median of the per-pair time ratios (goal: at most 1.1) and bucket_courier's peak resident memory (goal: at most
# the file size plus 32 MB).
#
# Settings: BENCH_RUNS (pairs, default 5), BENCH_SIZE_MB (default 200). A gateway of its own is started and
# stopped; set S3GW_ENV_FILE to the env file of one that already runs to use that instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
tool=$build_dir/bin/bucket_courier
runs=${BENCH_RUNS:-5}
size_mb=${BENCH_SIZE_MB:-200}
[ -x "$tool" ] || { echo "bench/upload: $tool is not built" >&2; exit 1; }
for p in curl openssl /usr/bin/time; do
    command -v "$p" >/dev/null || { echo "bench/upload: $p is missing (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_work_with_gateway upload
# shellcheck disable=SC1090
. "$env_file"

file=$work/upload.bin
head -c $((size_mb << 20)) /dev/urandom >"$file"
file_bytes=$(stat -c %s "$file")
content_type=application/octet-stream

now() { echo "${EPOCHREALTIME/[.,]/}"; } # microseconds

run_courier() {
    local start end
    start=$(now)
    BUCKET_COURIER_ENDPOINT=$S3GW_ENDPOINT BUCKET_COURIER_SECRET_KEY=$S3GW_SECRET_KEY \
        /usr/bin/time -f '%M' -o "$work/rss" "$tool" --shared-key "$S3GW_ACCESS_KEY" --upload-file \
        --local-path "$file" --remote-bucket-name "$S3GW_BUCKET" --remote-path /bench/courier.bin
    end=$(now)
    echo $((end - start))
}

run_curl() {
    local start end date signature code key=/bench/curl.bin
    start=$(now)
    date=$(LC_ALL=C date '+%a, %-d %b %Y %H:%M:%S %z')
    signature=$(printf 'PUT\n\n%s\n%s\n/%s%s' "$content_type" "$date" "$S3GW_BUCKET" "$key" |
        openssl dgst -sha1 -hmac "$S3GW_SECRET_KEY" -binary | openssl base64 -A)
    code=$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' -T "$file" \
        -H "Date: $date" -H "Content-Type: $content_type" \
        -H "Authorization: AWS $S3GW_ACCESS_KEY:$signature" \
        "http://$S3GW_BUCKET.$S3GW_HOST:$S3GW_PORT$key")
    end=$(now)
    [ "$code" = 200 ] || { echo "bench/upload: curl's upload answered $code" >&2; exit 1; }
    echo $((end - start))
}

# One warm-up of each, so that neither pays for the gateway's first allocation of the object.
run_courier >/dev/null
run_curl >/dev/null

echo "bucket_courier vs curl, ${size_mb} MB to $S3GW_ENDPOINT, $runs pairs (alternating order)"
printf '%-5s %14s %10s %8s %12s\n' run bucket_courier curl ratio 'peak RSS MB'
ratios=()
peak_kb=0
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
        t_courier=$(run_courier)
        t_curl=$(run_curl)
    else
        t_curl=$(run_curl)
        t_courier=$(run_courier)
    fi
    rss_kb=$(tail -n 1 "$work/rss")
    ((rss_kb > peak_kb)) && peak_kb=$rss_kb
    ratio=$(awk -v a="$t_courier" -v b="$t_curl" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    printf '%-5s %12.3f s %8.3f s %8s %12.1f\n' "$i" "$(awk -v t="$t_courier" 'BEGIN{print t/1e6}')" \
        "$(awk -v t="$t_curl" 'BEGIN{print t/1e6}')" "$ratio" "$(awk -v k="$rss_kb" 'BEGIN{print k/1024}')"
done

median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
limit_mb=$(awk -v b="$file_bytes" 'BEGIN { printf "%.1f", b / 1048576 + 32 }')
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "MISSED" }'; }
echo "median time ratio bucket_courier/curl: $median (goal <= 1.1: $(verdict "$median" 1.1))"
echo "bucket_courier peak RSS: $peak_mb MB for a $size_mb MB file (goal <= $limit_mb MB: $(verdict "$peak_mb" "$limit_mb"))"
