#!/usr/bin/env bash
# One picture by hand with the two tools, the same steps the app takes: take, name the files from the picture's
# date, download with a 10 % thumbnail and delete from the camera, then upload the picture and the thumbnail (never
# replacing an object, with progress lines, as the app asks) and move each into the save folder. Prints two times in nanoseconds from the start: until both files are saved
# (the app then shows the picture) and until the last upload is done.
#   bench/app/by_hand.sh TOOL_DIR CAMERA_HANDLE SAVE_DIR BUCKET REMOTE_FOLDER SHARED_KEY
# The secret key comes in BUCKET_COURIER_SECRET_KEY, the endpoint in BUCKET_COURIER_ENDPOINT, the simulated camera
# in SHUTTER_AGENT_SIMULATOR.
set -euo pipefail
tools=$1 camera=$2 save=$3 bucket=$4 remote=$5 key=$6
t0=$(date +%s%N)
json=$("$tools/shutter_agent" --take-picture "$camera")
pic=$(grep -o '"icao":[0-9]*' <<<"$json" | head -n 1 | cut -d: -f2)
date=$(grep -o '"9003":"[^"]*"' <<<"$json" | head -n 1 | cut -d'"' -f4)
# Two pictures by hand can fall in the same second; the app gives the second one the next counter, the hand its
# own process number, so that no upload finds its name taken.
name=$(tr ': ' '-_' <<<"$date")_$$
up=$save/zembrak_upload
mkdir -p "$up"
"$tools/shutter_agent" --download-image "$pic" --file-name "$up/pic_$name.jpg" --thum-file-name "$up/thum_$name.jpg" \
    --thum-percent 0.100000 --delete-image --force-delete
t1=$(date +%s%N)
for kind in pic thum; do
    "$tools/bucket_courier" --upload-file --local-path "$up/${kind}_$name.jpg" --remote-path "$remote/${kind}_$name.jpg" \
        --remote-access-control public --shared-key "$key" --remote-bucket-name "$bucket" --no-replace --progress \
        >/dev/null
    mv -f "$up/${kind}_$name.jpg" "$save/"
done
t2=$(date +%s%N)
echo "$((t1 - t0)) $((t2 - t0))"
