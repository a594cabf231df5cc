#!/usr/bin/env bash
# Upload speed and memory of bucket_courier beside curl, on the local S3 gateway, in one run.
#
#   bench/upload/run.sh [BUILD_DIR]      (default: build)
#
# For each file size (1, 20 and 100 MB), the same file is put into the same bucket, alternately by bucket_courier
# and by curl, with both signatures. bucket_courier sends every PUT with the body's MD5 (Content-MD5), so that the
# service refuses a damaged body, and with version 4 also signs the payload's SHA-256; curl is given the same MD5,
# as the S3 tools people trust send it, computed inside the timed command (openssl, the same MD5 code
# bucket_courier uses):
#   - version 4 (BUCKET_COURIER_REGION set) beside `curl --aws-sigv4` with an unsigned payload
#     (x-amz-content-sha256: UNSIGNED-PAYLOAD), which spares curl the SHA-256 and the service its check
#     (goal: at most 1.2);
#   - version 2 (no region) beside curl carrying a hand-made "AWS" header whose signature, over the same
#     Content-MD5, this script computes with openssl, also inside the timed command (goal: at most 1.1).
# Prints each pair, the median of the per-pair time ratios for each size and version, and bucket_courier's peak
# resident memory over every run (goal: under 32 MB whatever the file size).
#
# Settings: BENCH_RUNS (pairs per size and version, default 5), BENCH_SIZES_MB (default "1 20 100"). A gateway
# of its own is started and stopped; set S3GW_ENV_FILE to the env file of one that already runs to use that
# instead. curl reads the keys from a configuration file, never from its argument list.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
tool=$build_dir/bin/bucket_courier
runs=${BENCH_RUNS:-5}
sizes_mb=${BENCH_SIZES_MB:-1 20 100}
region=us-east-1
[ -x "$tool" ] || { echo "bench/upload: $tool is not built" >&2; exit 1; }
for p in curl openssl /usr/bin/time; do
    command -v "$p" >/dev/null || { echo "bench/upload: $p is missing (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. bench/lib.sh
bench_work_with_gateway upload
# shellcheck disable=SC1090
. "$env_file"

content_type=application/octet-stream
curl_config=$work/curl.conf
(umask 077 && printf 'user = "%s:%s"\n' "$S3GW_ACCESS_KEY" "$S3GW_SECRET_KEY" >"$curl_config")
base_url=http://$S3GW_BUCKET.$S3GW_HOST:$S3GW_PORT

now() { echo "${EPOCHREALTIME/[.,]/}"; } # microseconds

# run_courier v2|v4: prints the microseconds; its peak RSS (KB) goes to $work/rss.
run_courier() {
    local version=$1 start end region_setting=""
    [ "$version" = v4 ] && region_setting=$region
    start=$(now)
    BUCKET_COURIER_ENDPOINT=$S3GW_ENDPOINT BUCKET_COURIER_SECRET_KEY=$S3GW_SECRET_KEY \
        BUCKET_COURIER_REGION=$region_setting \
        /usr/bin/time -f '%M' -o "$work/rss" "$tool" --shared-key "$S3GW_ACCESS_KEY" --upload-file \
        --local-path "$file" --remote-bucket-name "$S3GW_BUCKET" --remote-path "/bench/courier-$version.bin"
    end=$(now)
    echo $((end - start))
}

# run_curl v2|v4: the same upload by curl, its Content-MD5 and its signature made inside the timing.
run_curl() {
    local version=$1 start end code md5 key="/bench/curl-$1.bin"
    start=$(now)
    md5=$(openssl dgst -md5 -binary "$file" | openssl base64 -A)
    if [ "$version" = v4 ]; then
        code=$(/usr/bin/time -f '%M' -o "$work/rss-curl" curl -s -o /dev/null -w '%{http_code}' --noproxy '*' \
            -K "$curl_config" --aws-sigv4 "aws:amz:$region:s3" -T "$file" \
            -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" -H "Content-MD5: $md5" -H "Content-Type: $content_type" \
            "$base_url$key")
    else
        local date signature
        date=$(LC_ALL=C date '+%a, %-d %b %Y %H:%M:%S %z')
        signature=$(printf 'PUT\n%s\n%s\n%s\n/%s%s' "$md5" "$content_type" "$date" "$S3GW_BUCKET" "$key" |
            openssl dgst -sha1 -hmac "$S3GW_SECRET_KEY" -binary | openssl base64 -A)
        code=$(/usr/bin/time -f '%M' -o "$work/rss-curl" curl -s -o /dev/null -w '%{http_code}' --noproxy '*' \
            -T "$file" -H "Date: $date" -H "Content-Type: $content_type" -H "Content-MD5: $md5" \
            -H "Authorization: AWS $S3GW_ACCESS_KEY:$signature" "$base_url$key")
    fi
    end=$(now)
    [ "$code" = 200 ] || { echo "bench/upload: curl's $version upload answered $code" >&2; exit 1; }
    echo $((end - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g) ? "met" : "MISSED" }'; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.3f", t / 1e6 }'; }

echo "bucket_courier vs curl on $S3GW_ENDPOINT, $runs pairs per size and signature (alternating order)"
printf '%-7s %-4s %-4s %16s %10s %8s %14s\n' size sig run 'bucket_courier s' 'curl s' ratio 'courier RSS MB'
peak_kb=0
summary=()
for size_mb in $sizes_mb; do
    file=$work/upload-$size_mb.bin
    head -c $((size_mb << 20)) /dev/urandom >"$file"
    for version in v4 v2; do
        goal=1.1
        [ "$version" = v4 ] && goal=1.2
        # One warm-up of each, so that neither pays for the gateway's first allocation of the object.
        run_courier "$version" >/dev/null
        run_curl "$version" >/dev/null
        ratios=()
        for ((i = 1; i <= runs; i++)); do
            if ((i % 2)); then
                t_courier=$(run_courier "$version")
                t_curl=$(run_curl "$version")
            else
                t_curl=$(run_curl "$version")
                t_courier=$(run_courier "$version")
            fi
            rss_kb=$(tail -n 1 "$work/rss")
            ((rss_kb > peak_kb)) && peak_kb=$rss_kb
            ratio=$(awk -v a="$t_courier" -v b="$t_curl" 'BEGIN { printf "%.3f", a / b }')
            ratios+=("$ratio")
            printf '%-7s %-4s %-4s %16s %10s %8s %14.1f\n' "${size_mb}MB" "$version" "$i" "$(seconds "$t_courier")" \
                "$(seconds "$t_curl")" "$ratio" "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"
        done
        m=$(printf '%s\n' "${ratios[@]}" | median)
        summary+=("$(printf '%-7s %-4s median time ratio bucket_courier/curl: %s (goal <= %s: %s)' "${size_mb}MB" \
            "$version" "$m" "$goal" "$(verdict "$m" "$goal")")")
    done
    rm -f "$file"
done

echo
printf '%s\n' "${summary[@]}"
peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
echo "bucket_courier peak RSS over every run: $peak_mb MB (goal < 32 MB: $(verdict "$peak_mb" 31.99))"
