#!/usr/bin/python3
"""The soak: Zembrak headless for many pictures, with uploads, while the harness disturbs it.

The real app (`zembrak --headless --upload`), the real tools, the simulated camera and a local S3 gateway of the
soak's own (scripts/s3_gateway.sh), picture interval 0.5 s. At moments drawn from a seed (printed; SOAK_SEED or
--seed runs the same again) the harness switches on each of the simulated camera's faults for a few takes, kills
the gateway and starts it again, steps the camera's clock back, kills the camera tool in the middle of a
download, and nearly fills the save folder's disk (a tmpfs of the soak's own; without the right to mount one the
disturbance is left out, with a line saying so) and frees it again.

At the end it checks and prints:
  - every picture the camera made, by its identity: the simulated camera (record = yes) appends to its folder's
    .zembrak-simcam/made a line for each picture it makes, its EXIF ImageUniqueID (unique across the run: a counter
    in that folder, kept across runs of the camera tool and independent of the camera's clock) and the SHA-256 of
    its bytes. The harness reads the ImageUniqueID of every file on the card, in the save and upload folders and in
    the bucket (every picture read back), and checks that each picture made is on disk exactly once, with its
    thumbnail, its bytes the camera's; in the bucket once, same bytes, when it was moved out of the upload folder
    (one still waiting may be there already: uploaded as the app ended, before it was moved); its thumbnail in the
    bucket the same as on disk (by the gateway's MD5 of it); and no longer on the camera. A picture still on the
    camera is a failure unless the run ended while it was on its way: the app, asked to stop, finishes the take
    and the fetch of a left-over picture on their way before it ends, so only an app that ended otherwise can have
    one, and then only the picture whose card file is newer than the start of the take its log ends in, or whose
    date is that of the left-over picture its log ends fetching. A file with an image id the camera never made, or
    with none, one picture under two names, and files that belong to no picture are failures too. Each failure
    names the picture's id, what is wrong, where it was found and, for one left on the camera, what the app said of
    the take that made it;
  - the samples (every --sample-seconds) of the app's resident memory, its own open file descriptors and threads
    and those of its tool runs, its child processes, the size of the camera tool's state folder, of the temporary
    folder and of the app's list of pictures left on the camera, and the files waiting in the upload folder, with
    each slope per 1,000 pictures against its bound (each value's floor over four samples, after the first
    quarter of the run). Each change of the app's descriptors between samples goes to descriptors.log.

The harness waits for things (log lines, files, processes' ends) with generous deadlines that say what they
waited for; only the sampling is on the clock. --keep (or SOAK_KEEP=1; a failed run always) keeps the soak's folder
and says where: the save folder (copied off its small file system), a copy of the bucket, the camera's card and
record, the app's log, descriptors.log and the gateway's logs. Exit status 0: every check passed; 1: a check
failed; 77: the soak cannot run here (no gateway), which ctest counts as skipped.
"""

import argparse
import hashlib
import http.client
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CAMERA_NAME = "Zembrak Simulated Camera"
FAULTS = ["capture-refused", "store-full", "no-event", "event-error", "download-fails", "no-thumbnail",
          "delete-fails", "camera-gone", "busy-after-capture"]
# Generous deadline for anything the harness waits for; a run that needs longer has hung.
DEADLINE = 300.0
# The margin the app keeps free on the save folder's disk beyond three pictures (DiskSpaceGuard::kMarginBytes).
GUARD_MARGIN = 16 * 1024 * 1024


def say(text):
    print("soak: " + text, flush=True)


class Failure(Exception):
    pass


def wait_until(done, what, seconds=DEADLINE, poll=0.05):
    """Waits until done() holds; a failure naming `what` after `seconds`."""
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            raise Failure("waited %.0f s for %s" % (seconds, what))
        time.sleep(poll)


class App:
    """zembrak --headless --upload as a child; its standard error read line by line as it comes."""

    def __init__(self, program, env, log_path):
        self.lines = []
        self.cond = threading.Condition()
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([program, "--headless", "--upload"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.log.write(line)
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        self.log.flush()
        with self.cond:
            self.cond.notify_all()

    def count(self, part):
        with self.cond:
            return sum(1 for line in self.lines if part in line)

    def wait_for(self, done, what, seconds=DEADLINE):
        end = time.monotonic() + seconds
        with self.cond:
            while not done():
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("waited %.0f s for %s" % (seconds, what))
                # The app may end between the check above and this one, with what was waited for logged last.
                if self.proc.poll() is not None and not self.reader.is_alive() and not done():
                    raise Failure("the app ended (status %s) while waiting for %s" % (self.proc.returncode, what))
                self.cond.wait(min(left, 1.0))

    def saved(self):
        return self.count(" Saved ")

    def takes(self):
        return self.count("capture: Taking pic...")


class Gateway:
    """The soak's own S3 gateway; kill() and restart() act on its radosgw daemon alone, so the bucket stays."""

    def __init__(self, state_dir):
        self.dir = state_dir
        r = subprocess.run([os.path.join(SOURCE, "scripts/s3_gateway.sh"), "start", state_dir],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            print(r.stdout)
            raise Failure("the S3 gateway did not start")
        self.env = {}
        with open(os.path.join(state_dir, "env")) as f:
            for line in f:
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    self.env[k] = v
        self.conf = os.path.join(state_dir, "ceph.conf")
        self.pid_file = os.path.join(state_dir, "run/rgw.pid")
        self.connection = None

    def pid(self):
        with open(self.pid_file) as f:
            return int(f.read().strip())

    def kill(self):
        pid = self.pid()
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not os.path.exists("/proc/%d" % pid) or " Z " in open("/proc/%d/stat" % pid).read()
                   or "(Z)" in open("/proc/%d/stat" % pid).read(), "the killed gateway's end")

    def answers(self):
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                            "http://127.0.0.1:%s/" % self.env["S3GW_PORT"]], stdout=subprocess.PIPE, text=True)
        return r.stdout.strip() == "200"

    def restart(self):
        log = open(os.path.join(self.dir, "log/setup.log"), "a")
        proc = subprocess.Popen(["setsid", "radosgw", "-f", "-c", self.conf, "-n", "client.rgw.a"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        with open(self.pid_file, "w") as f:
            f.write("%d\n" % proc.pid)
        wait_until(self.answers, "the restarted gateway's first answer", poll=0.2)

    def objects(self, bucket):
        r = subprocess.run(["radosgw-admin", "-c", self.conf, "bucket", "list", "--bucket=" + bucket,
                            "--max-entries=1000000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if r.returncode != 0:
            raise Failure("could not list the bucket")
        found = {}
        for entry in json.loads(r.stdout):
            name = entry["name"]
            found.setdefault(name, []).append(entry.get("meta", {}).get("etag", "").strip('"'))
        return found

    def get_private(self, bucket, key, build):
        """A private object's bytes (the rig's status objects), read with the keys through the upload tool; None
        when it cannot be had."""
        got = subprocess.run([os.path.join(build, "bin/bucket_courier"), "--shared-key", self.env["S3GW_ACCESS_KEY"],
                              "--get", "--remote-bucket-name", bucket, "--remote-path", "/" + key, "--local-path", "-"],
                             env=dict(os.environ, BUCKET_COURIER_SECRET_KEY=self.env["S3GW_SECRET_KEY"],
                                      BUCKET_COURIER_ENDPOINT=self.env["S3GW_ENDPOINT"]),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return got.stdout if got.returncode == 0 else None

    def get(self, bucket, key):
        """The object's bytes, None when it cannot be had. One connection for all (a tool started per object
        takes longer than the soak's checks may on a busy machine, at thousands of objects)."""
        for attempt in range(2):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", int(self.env["S3GW_PORT"]), timeout=60)
                self.connection.request("GET", "/" + urllib.parse.quote(key),
                                        headers={"Host": "%s.%s:%s" % (bucket, self.env["S3GW_HOST"],
                                                                       self.env["S3GW_PORT"])})
                response = self.connection.getresponse()
                body = response.read()
                return body if response.status == 200 else None
            except (OSError, http.client.HTTPException):
                self.connection.close()
                self.connection = None  # the gateway closed it: once more on a new one
        return None

    def stop(self):
        subprocess.run([os.path.join(SOURCE, "scripts/s3_gateway.sh"), "stop", self.dir],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Camera:
    """The simulated camera's folder: its config file is read at every run of the camera tool."""

    def __init__(self, folder):
        self.folder = folder
        self.settings = {"width": "300", "height": "200", "record": "yes"}
        os.makedirs(folder, exist_ok=True)
        self.write()

    def write(self):
        tmp = os.path.join(self.folder, "config.new")
        with open(tmp, "w") as f:
            for k, v in self.settings.items():
                f.write("%s = %s\n" % (k, v))
        os.rename(tmp, os.path.join(self.folder, "config"))

    def set(self, **values):
        for k, v in values.items():
            if v is None:
                self.settings.pop(k, None)
            else:
                self.settings[k] = str(v)
        self.write()

    def made(self):
        """The camera's own record of each picture it made: (image id, SHA-256 of its bytes, its camera path)."""
        try:
            with open(os.path.join(self.folder, ".zembrak-simcam/made")) as f:
                return [tuple(line.split()) for line in f if len(line.split()) == 3]
        except FileNotFoundError:
            return []

    def pictures(self):
        out = []
        for root, _, files in os.walk(os.path.join(self.folder, "DCIM")):
            out += [os.path.join(root, f) for f in files if f.upper().endswith(".JPG")]
        return out


def exif_image_id(data):
    """The EXIF ImageUniqueID of a JPEG file's bytes; None when it has none (or no readable EXIF block)."""
    try:
        if data[:2] != b"\xff\xd8":
            return None
        at = 2
        while at + 4 <= len(data) and data[at] == 0xFF:
            marker = data[at + 1]
            if marker in (0xD9, 0xDA):  # the end, or the picture's data: no EXIF block came before
                return None
            length = int.from_bytes(data[at + 2:at + 4], "big")
            if marker == 0xE1 and data[at + 4:at + 10] == b"Exif\0\0":
                return tiff_image_id(data[at + 10:at + 2 + length])
            at += 2 + length
    except (IndexError, ValueError):
        pass
    return None


def tiff_image_id(tiff):
    """ImageUniqueID (tag 0xA420, in the Exif IFD that IFD0's tag 0x8769 points to) of an EXIF block's TIFF data."""
    order = {b"II": "little", b"MM": "big"}.get(tiff[:2])
    if order is None or int.from_bytes(tiff[2:4], order) != 42:
        return None

    def number(at, size):
        if at + size > len(tiff):
            raise ValueError("past the block's end")
        return int.from_bytes(tiff[at:at + size], order)

    def entries(ifd):
        for i in range(number(ifd, 2)):
            at = ifd + 2 + 12 * i
            yield number(at, 2), number(at + 2, 2), number(at + 4, 4), at + 8

    for tag, _, _, value in entries(number(4, 4)):
        if tag == 0x8769:
            for tag2, kind, count, value2 in entries(number(value, 4)):
                if tag2 == 0xA420 and kind == 2:  # ASCII, in the entry itself when it fits in four bytes
                    at = value2 if count <= 4 else number(value2, 4)
                    return tiff[at:at + count].split(b"\0")[0].decode("ascii", "replace")
    return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def log_time(line):
    """The time of one of the app's log lines ("2027-01-04 17:04:56.715 zembrak[…] …"), in seconds; None without."""
    m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) ", line)
    if not m:
        return None
    return time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")) + int(m.group(2)) / 1000.0


TAKE_STARTS = "capture: Taking pic..."
FETCH_STARTS = re.compile(r"(Fetching left-over|Deleting saved) pic \d+ \((pic_[^)]*)\) from camera ")


def on_its_way(lines, clean_end):
    """What was on its way when the app ended: (the time the take in flight began or None, the date part of the
    name of the picture being fetched or None). An app asked to stop finishes the take and the fetch on their way
    before it ends, so an app that ended by itself (status 0, after "capture: Stopped") had nothing on its way;
    otherwise its log ends inside a take (its last "Taking pic..." has no "Waiting..." or "Stopped" after it) or
    inside a fetch (its last "Fetching left-over pic"/"Deleting saved pic" line has neither the fetch's outcome nor
    a take after it: the cycle holds its ticks while a fetch runs)."""
    if clean_end:
        return None, None
    take, fetch = None, None
    for line in lines:
        m = FETCH_STARTS.search(line)
        if line.endswith(TAKE_STARTS):
            take, fetch = log_time(line), None
        elif m:
            fetch = re.sub(r"(-\d+)?\.\w+$", "", m.group(2)[len("pic_"):])
        elif re.search(r"capture: (Waiting|Stopped)", line):
            take = None
        elif fetch and re.search(r" Saved pic_|not fetched|not deleted|is no longer on camera|Deleted saved pic|"
                                 r"Delete pic \(.*\) failed", line):
            fetch = None
    return take, fetch


def take_of(lines, made_at):
    """The app's lines of the take that began last before `made_at` (a picture's time on the card), up to the next
    take: what the app said of the picture."""
    start = None
    for i, line in enumerate(lines):
        t = log_time(line) if line.endswith(TAKE_STARTS) else None
        if t is not None and t <= made_at + 0.002:
            start = i
    if start is None:
        return []
    end = next((j for j in range(start + 1, len(lines)) if lines[j].endswith(TAKE_STARTS)), len(lines))
    return [re.sub(r"^\S+ \S+ \S+ ", "", l) for l in lines[start:end]
            if " capture: " not in l and "Upload" not in l and "Stored " not in l and "uploading" not in l]


def exif_date_name(data):
    """A card file's EXIF date as the app's picture names write it ("2027-01-04_17-04-56"); None without."""
    m = re.search(rb"(\d{4}):(\d\d):(\d\d) (\d\d):(\d\d):(\d\d)\0", data[:65536])
    return "%s-%s-%s_%s-%s-%s" % tuple(g.decode() for g in m.groups()) if m else None


def account(camera, save, upload_dir, gateway, bucket, lines, clean_end, bucket_copy, read_private=None):
    """Every picture the camera made, by its image id, against what is on the card, on disk and in the bucket at the
    end: the failures, each naming the picture and where it was found. `bucket_copy`: a folder to copy the bucket's
    objects into, or None; `read_private(key)`: a private object's bytes (the rig's status objects)."""
    failures = []
    made = {}
    for image_id, digest, path in camera.made():
        if image_id in made:
            failures.append("the camera made two pictures with image id %s (%s and %s)"
                            % (image_id, made[image_id][1], path))
        made[image_id] = (digest, path)
    found = {}  # image id: [(place, name, digest of its bytes)]
    unnamed = []

    def place(data, where, name):
        image_id = exif_image_id(data)
        if image_id is None:
            unnamed.append("%s %s" % (where, name))
        else:
            found.setdefault(image_id, []).append((where, name, hashlib.sha256(data).hexdigest()))

    # The card: each file's time and date, to tell what the app did with a picture left there.
    card = {}
    for path in camera.pictures():
        data = read_bytes(path)
        name = "/" + os.path.relpath(path, camera.folder)
        card[name] = (os.stat(path).st_mtime, exif_date_name(data))
        place(data, "camera", name)
    # The save folder and the upload folder. With uploading on, both files of a picture go to the upload folder;
    # each one uploaded is moved into the save folder.
    thumbs, others = {}, []
    for where, folder in (("save folder", save), ("upload folder", upload_dir)):
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if f.startswith("pic_"):
                place(read_bytes(os.path.join(folder, f)), where, f)
            elif f.startswith("thum_"):
                thumbs.setdefault(f, []).append((where, os.path.join(folder, f)))
            elif not (where == "save folder" and f == "zembrak_upload"):
                others.append(("zembrak_upload/" if where == "upload folder" else "") + f)
    if others:
        failures.append("files that belong to no picture: %s" % ", ".join(others[:5]))
    # The bucket: each picture read back (its image id is in its bytes), each thumbnail by the MD5 the gateway
    # computed of what it stored (a single-part upload's ETag), or read back where it has none such.
    objects = gateway.objects(bucket)
    # The rig's status objects replace themselves beside the pictures; they are no picture's copy. What stands
    # there must be whole: the status a JSON object with its time, the thumbnail a JPEG.
    for key in [k for k in objects if k.startswith("soak/.zembrak/")]:
        del objects[key]
        body = (read_private(key) if read_private else gateway.get(bucket, key)) or b""
        if key.endswith("status.json"):
            try:
                whole = "written" in json.loads(body)
            except ValueError:
                whole = False
        else:
            whole = body[:2] == b"\xff\xd8" and body[-2:] == b"\xff\xd9"
        if not whole:
            failures.append("%s in the bucket is not whole" % key)
    thumb_objects = {}
    for key in sorted(objects):
        if len(objects[key]) != 1:
            failures.append("%s is %d times in the bucket" % (key, len(objects[key])))
        name = key[len("soak/"):]
        data = None
        if name.startswith("pic_") or bucket_copy or not re.fullmatch(r"[0-9a-f]{32}", objects[key][0]):
            data = gateway.get(bucket, key)
            if data is None:
                failures.append("%s is listed in the bucket but cannot be read" % key)
                continue
            if bucket_copy:
                os.makedirs(os.path.dirname(os.path.join(bucket_copy, key)), exist_ok=True)
                with open(os.path.join(bucket_copy, key), "wb") as f:
                    f.write(data)
        if name.startswith("pic_"):
            place(data, "bucket", key)
        elif name.startswith("thum_"):
            thumb_objects[name] = hashlib.md5(data).hexdigest() if data is not None else objects[key][0]
        else:
            failures.append("%s in the bucket belongs to no picture" % key)
    for where in unnamed:
        failures.append("a picture without an image id: %s" % where)

    take_started, fetched_date = on_its_way(lines, clean_end)
    counts = {"disk": 0, "uploaded": 0, "bucket": 0, "camera": 0, "on its way": 0}
    thumbs_of_pictures = set()
    for image_id in sorted(made):
        digest, made_as = made[image_id]
        places = found.pop(image_id, [])
        at = lambda *kinds: [p for p in places if p[0] in kinds]
        disk, in_bucket, on_camera = at("save folder", "upload folder"), at("bucket"), at("camera")
        problems = ["its bytes in the %s (%s) are not the camera's" % (w, n) for w, n, d in places if d != digest]
        if len(disk) > 1:
            problems.append("it is %d times on disk" % len(disk))
        if len(in_bucket) > 1:
            problems.append("it is %d times in the bucket" % len(in_bucket))
        if len(on_camera) > 1:
            problems.append("it is %d times on the camera" % len(on_camera))
        if disk:
            counts["disk"] += 1
            where, name = disk[0][:2]
            thumb = "thum_" + name[len("pic_"):]
            thumbs_of_pictures.add(thumb)
            if len(thumbs.get(thumb, [])) != 1:
                problems.append("its thumbnail %s is %d times on disk" % (thumb, len(thumbs.get(thumb, []))))
            elif thumb in thumb_objects:
                if hashlib.md5(read_bytes(thumbs[thumb][0][1])).hexdigest() != thumb_objects[thumb]:
                    problems.append("its thumbnail in the bucket differs from the one on disk")
            elif thumbs[thumb][0][0] == "save folder":
                problems.append("its thumbnail was moved out of the upload folder but is not in the bucket")
            if where == "save folder":
                counts["uploaded"] += 1
                if not in_bucket:
                    problems.append("it was moved out of the upload folder but is not in the bucket")
            # One waiting in the upload folder may be in the bucket already: uploaded as the app ended, before it
            # was moved (the next run sends it again, to the same key).
            if in_bucket and in_bucket[0][1] != "soak/" + name:
                problems.append("it is in the bucket under another name than on disk")
        if in_bucket:
            counts["bucket"] += 1
        if on_camera:
            counts["camera"] += 1
            mtime, date = card.get(on_camera[0][1], (0, None))
            if (take_started is not None and mtime >= take_started - 0.002) or (date and date == fetched_date):
                counts["on its way"] += 1
            else:
                said = take_of(lines, mtime)
                problems.append("it is still on the camera%s (what the app said of the take that made it: %s)"
                                % ("" if disk or in_bucket else " and nowhere else",
                                   " / ".join(said) if said else "nothing"))
        if not disk and in_bucket:
            problems.append("it is in the bucket but not on disk")
        elif not disk and not on_camera:
            problems.append("it is nowhere: not on disk, not in the bucket, not on the camera")
        if problems:
            failures.append("picture %s (made as %s): %s; found: %s"
                            % (image_id, made_as, "; ".join(problems),
                               ", ".join("%s %s" % (w, n) for w, n, _ in places) or "nowhere"))
    for image_id, places in sorted(found.items()):
        failures.append("picture %s, which the camera never made: %s"
                        % (image_id, ", ".join("%s %s" % (w, n) for w, n, _ in places)))
    for thumb in sorted(set(thumbs) - thumbs_of_pictures):
        failures.append("thumbnail %s on disk (%s) has no picture" % (thumb, thumbs[thumb][0][0]))
    for thumb in sorted(set(thumb_objects) - set(thumbs)):
        failures.append("soak/%s is in the bucket, but no copy is kept" % thumb)
    say("the camera made %d pictures (each with an image id of its own): %d on disk with their thumbnails (%d "
        "uploaded and moved, %d waiting in the upload folder), %d in the bucket, %d still on the camera (%d of "
        "them on their way as the app ended)" % (len(made), counts["disk"], counts["uploaded"],
                                                 counts["disk"] - counts["uploaded"], counts["bucket"],
                                                 counts["camera"], counts["on its way"]))
    return failures


def folder_bytes(path):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(root, f)).st_size
            except FileNotFoundError:
                pass
    return total


def children_of(pid):
    """The processes below `pid`, all generations."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
            except (FileNotFoundError, ProcessLookupError, ValueError):
                pass
    below, frontier = set(), {pid}
    while frontier:
        frontier = {p for p, pp in parents.items() if pp in frontier and p not in below}
        below |= frontier
    return below


def children_below(pid):
    """The processes below `pid`, all generations, from the kernel's lists of each thread's children (quick: a
    look at the whole process table takes long enough on a busy machine for several tool runs to come and go).
    A kernel without those lists gets the look at the whole table."""
    if not os.path.exists("/proc/%d/task/%d/children" % (pid, pid)):
        return children_of(pid)
    below, frontier = set(), [pid]
    while frontier:
        p = frontier.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    kids = {int(k) for k in f.read().split()}
            except FileNotFoundError:
                continue
            frontier += [k for k in kids if k not in below]
            below |= kids
    return below


def descriptors_of(pid):
    """The open descriptors of `pid`: number to what it names (a path, "socket:[…]", "anon_inode:[eventfd]")."""
    out = {}
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            out[int(fd)] = os.readlink(os.path.join(folder, fd))
        except FileNotFoundError:
            pass  # closed between the listing and the look
    return out


def thread_names(pid):
    """The names of the threads of `pid` (/proc/<pid>/task/*/comm)."""
    names = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.append(f.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended between the listing and the look
    return names


def descriptor_kind(target, root):
    """What a descriptor is, without what changes from one to the next: "socket", "pipe", a path in the soak's
    folder as <soak>/..."""
    m = re.match(r"(socket|pipe):\[\d+\]$", target)
    if m:
        return m.group(1)
    return target.replace(root, "<soak>", 1) if target.startswith(root) else target


def kind_floor(samples, root):
    """How many descriptors of each kind every one of `samples` had."""
    counts = []
    for targets in samples:
        c = {}
        for t in targets:
            k = descriptor_kind(t, root)
            c[k] = c.get(k, 0) + 1
        counts.append(c)
    kinds = set().union(*counts) if counts else set()
    return {k: min(c.get(k, 0) for c in counts) for k in kinds}


class Sampler(threading.Thread):
    """Samples the app every `seconds`: the one part of the soak on the clock."""

    # fds and threads are the app's own; run_fds and pool_threads are those of its tool runs: the two pipes a run
    # in flight shares with its tool, each with its reader's wake-up eventfd, and the threads of the runner's
    # cache ("tool-io"), which it starts as runs first need them and ends after a minute idle. children are the
    # tool processes alive (runs in flight), the rest sizes in bytes, and the files waiting in the upload folder.
    COLUMNS = ["pictures", "rss_kb", "fds", "run_fds", "threads", "pool_threads", "children", "state_bytes",
               "tmp_bytes", "leftover_bytes", "upload_files"]

    def __init__(self, app, seconds, state_dir, tmp_dir, leftover_list, upload_dir, trace_path):
        super().__init__(daemon=True)
        self.app, self.seconds, self.state_dir, self.tmp_dir = app, seconds, state_dir, tmp_dir
        self.leftover_list, self.upload_dir = leftover_list, upload_dir
        self.rows = []
        # The app's descriptors at each sample, and each change of them in a file, as it was seen; beside rows, the
        # targets of the app's own ones (without the pipes of runs in flight).
        self.descriptors = []
        self.own = []
        self.trace_file = open(trace_path, "w")
        self.stopping = threading.Event()

    def trace(self, targets):
        before = self.descriptors[-1] if self.descriptors else {}
        changes = ["-%d %s" % (fd, t) for fd, t in sorted(before.items()) if targets.get(fd) != t]
        changes += ["+%d %s" % (fd, t) for fd, t in sorted(targets.items()) if before.get(fd) != t]
        if changes:
            self.trace_file.write("picture %d, %d descriptors: %s\n" % (self.app.saved(), len(targets),
                                                                          "  ".join(changes)))
            self.trace_file.flush()
        self.descriptors.append(targets)

    def sample(self):
        pid = self.app.proc.pid
        # The app's descriptors, its tools' pipes, the app's again: the descriptors of the app's own are those open
        # in both looks and shared with no tool, so that a run that starts or ends meanwhile counts as a run's. A
        # pipe whose tool has ended is the app's own: a read end kept after its run is a leak. Each run's two read
        # ends have an eventfd each to wake their readers: as many eventfds as runs' pipes seen in both looks are
        # counted as runs'.
        try:
            before = descriptors_of(pid)
            children = children_below(pid)
            shared = set()
            for child in children:
                # A run's tool holds its pipes as its standard output and error. Only those: a child between its
                # start and its program's holds a copy of every descriptor of the app.
                for fd in (1, 2):
                    try:
                        target = os.readlink("/proc/%d/fd/%d" % (child, fd))
                    except (FileNotFoundError, ProcessLookupError):
                        continue
                    if target.startswith("pipe:"):
                        shared.add(target)
            targets = descriptors_of(pid)
            status = open("/proc/%d/status" % pid).read()
            rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
            names = thread_names(pid)
        except (FileNotFoundError, ProcessLookupError, AttributeError):
            return
        own = [t for fd, t in targets.items() if before.get(fd) == t and t not in shared]
        run_pipes = {t for fd, t in targets.items() if t in shared and before.get(fd) == t}
        wake = min(own.count("anon_inode:[eventfd]"), len(run_pipes))
        fds = len(own) - wake
        run_fds = len(targets) - fds
        pool = names.count("tool-io")
        self.trace(targets)
        self.own.append(own)
        self.rows.append([self.app.saved(), rss, fds, run_fds, len(names) - pool, pool,
                          len(children), folder_bytes(self.state_dir), folder_bytes(self.tmp_dir),
                          os.path.getsize(self.leftover_list) if os.path.exists(self.leftover_list) else 0,
                          len(os.listdir(self.upload_dir)) if os.path.isdir(self.upload_dir) else 0])

    def run(self):
        while not self.stopping.is_set():
            self.sample()
            self.stopping.wait(self.seconds)


def slope_per_1000(rows, column):
    """Least-squares slope of `column` against pictures, per 1,000 pictures."""
    xs = [r[0] for r in rows]
    ys = [r[Sampler.COLUMNS.index(column)] for r in rows]
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    if sxx == 0:
        return 0.0
    return 1000.0 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build folder (bin/zembrak, bin/shutter_agent)")
    ap.add_argument("--pictures", type=int, default=int(os.environ.get("SOAK_PICTURES", "3000")))
    ap.add_argument("--seed", type=int, default=int(os.environ["SOAK_SEED"]) if os.environ.get("SOAK_SEED") else None)
    ap.add_argument("--sample-seconds", type=float, default=30.0)
    ap.add_argument("--keep", action="store_true", default=os.environ.get("SOAK_KEEP") == "1",
                    help="leave the soak's folder for a look afterwards")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2 ** 31)
    rng = random.Random(seed)
    say("%d pictures, seed %d (SOAK_SEED=%d runs the same disturbances again)" % (args.pictures, seed, seed))

    zembrak = os.path.join(args.build, "bin/zembrak")
    if not os.access(zembrak, os.X_OK):
        say("no %s: build first" % zembrak)
        return 1
    root = tempfile.mkdtemp(prefix="zembrak-soak-")
    say("folder " + root)
    gateway = None
    mounted = False
    app = None
    try:
        try:
            gateway = Gateway(os.path.join(root, "s3gw"))
        except Failure as e:
            say("skipped: %s" % e)
            return 77
        home = os.path.join(root, "home")
        config = os.path.join(home, ".config/Zembrak")
        state = os.path.join(root, "state")
        tmp = os.path.join(root, "tmp")
        disk = os.path.join(root, "disk")
        for d in (config, state, tmp, disk):
            os.makedirs(d)
        # The save folder's disk: a small file system of the soak's own, so that it can be filled.
        if os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=160m,mode=0700", "tmpfs",
                                                 disk], stderr=subprocess.DEVNULL).returncode == 0:
            mounted = True
        else:
            say("no small file system could be mounted (needs root): the full disk is left out of this run")
        save = os.path.join(disk, "pictures")
        os.makedirs(save)
        camera = Camera(os.path.join(root, "cam"))
        bucket = gateway.env["S3GW_BUCKET"]
        with open(os.path.join(config, "Zembrak.ini"), "w") as f:
            f.write("[General]\n"
                    "camera%%20name=%s\ncamera%%20shown%%20name=%s\nsave%%20directory=%s\n"
                    "picture%%20interval=0.5\nimagenamepat=%%i_%%d.%%e\nthumnamepat=%%i_%%d.%%e\nthumpct=10\n"
                    "azs3bucket=%s\nazs3remotepath=/soak\nazs3sharedkey=%s\nazs3accesskey=public\n"
                    "azs3deleteafter=0\nfirstrun=1\n"
                    % (CAMERA_NAME, CAMERA_NAME, save, bucket, gateway.env["S3GW_ACCESS_KEY"]))
        fd = os.open(os.path.join(config, "azs3secretkey"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, gateway.env["S3GW_SECRET_KEY"].encode())
        os.close(fd)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                            "RUNTIME_DIRECTORY")}
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_STATE_HOME": state,
                    "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
                    "TMPDIR": tmp, "SHUTTER_AGENT_SIMULATOR": camera.folder,
                    "BUCKET_COURIER_ENDPOINT": gateway.env["S3GW_ENDPOINT"]})

        # The disturbances, at pictures drawn from the seed, a few pictures apart.
        kinds = ["fault:" + f for f in FAULTS] + ["gateway"] * 2 + ["clock"] + ["kill-download"] * 2
        if mounted:
            kinds.append("disk")
        if args.pictures < 1000:
            # A picture that never comes costs the whole take time-out (150 s): only the long soak has time.
            kinds.remove("fault:no-event")
            say("the short soak leaves out the no-event fault (each such take waits out the 150 s time-out)")
        kinds *= max(1, args.pictures // 600)
        rng.shuffle(kinds)
        first, last = 5, args.pictures - 10
        step = max(4, (last - first) // max(1, len(kinds)))
        plan = []
        for i, kind in enumerate(kinds):
            at = first + i * step + rng.randrange(0, max(1, step - 3))
            if at < last:
                plan.append((at, kind))
        say("plan: " + ", ".join("%s at %d" % (k, a) for a, k in plan))

        app = App(zembrak, env, os.path.join(root, "app.log"))
        # The camera tool's state folder, the temporary folder, and the app's list of pictures left on the camera.
        sampler = Sampler(app, args.sample_seconds, os.path.join(state, "zembrak"), tmp,
                          os.path.join(config, "leftover-pictures.json"), os.path.join(save, "zembrak_upload"),
                          os.path.join(root, "descriptors.log"))
        sampler.start()
        app.wait_for(lambda: app.saved() >= 1 or app.proc.poll() is not None, "the first picture saved")

        def takes_after(n):
            start = app.takes()
            app.wait_for(lambda: app.takes() >= start + n, "%d more takes" % n)

        for at, kind in plan:
            app.wait_for(lambda: app.saved() >= at, "picture %d" % at)
            say("picture %d: %s" % (app.saved(), kind))
            if kind.startswith("fault:"):
                fault = kind[6:]
                camera.set(faults=fault)
                # Two takes of refused deletes: the app tries a refused delete again after the pictures saved next,
                # three times at most, so a third take of the fault could meet the first picture's last try too.
                takes_after({"no-event": 1, "delete-fails": 2}.get(fault, 3))
                camera.set(faults=None)

            elif kind == "gateway":
                gateway.kill()
                before = app.saved()
                app.wait_for(lambda: app.saved() >= before + 3, "pictures while the gateway is down")
                gateway.restart()
            elif kind == "clock":
                camera.set(clock_step_back=3600, clock_step_after=0)
                takes_after(3)
                camera.set(clock_step_back=None, clock_step_after=None)
            elif kind == "kill-download":
                paused = os.path.join(camera.folder, ".zembrak-simcam/download-paused")
                camera.set(download_pause_ms=120000)
                wait_until(lambda: os.path.exists(paused), "a download paused halfway")
                agents = [p for p in children_of(app.proc.pid)
                          if b"--download-image" in open("/proc/%d/cmdline" % p, "rb").read()]
                camera.set(download_pause_ms=None)
                for p in agents:
                    os.kill(p, signal.SIGKILL)
                say("  killed the camera tool (%s) halfway through a download" % ",".join(map(str, agents)))
                try:
                    os.unlink(paused)
                except FileNotFoundError:
                    pass
                takes_after(1)
            elif kind == "disk":
                st = os.statvfs(disk)
                free = st.f_bavail * st.f_frsize
                filler = os.path.join(disk, "filler")
                full_before = app.count("The save folder's disk is full: ")
                room_before = app.count("The save folder's disk has room again: ")
                with open(filler, "wb") as f:
                    f.write(b"\0" * max(0, free - GUARD_MARGIN // 2))
                app.wait_for(lambda: app.count("The save folder's disk is full: ") > full_before,
                             "the disk guard's line")
                os.unlink(filler)
                app.wait_for(lambda: app.count("The save folder's disk has room again: ") > room_before,
                             "capture going on once there is room")
                with app.cond:
                    lines = list(app.lines)
                full_at = max(i for i, l in enumerate(lines) if "The save folder's disk is full: " in l)
                room_at = max(i for i, l in enumerate(lines) if "The save folder's disk has room again: " in l)
                if any("capture: Taking pic..." in l for l in lines[full_at:room_at]):
                    raise Failure("a picture was taken while the save folder's disk was full")

        app.wait_for(lambda: app.saved() >= args.pictures, "picture %d" % args.pictures)
        app.proc.send_signal(signal.SIGTERM)
        app.wait_for(lambda: app.proc.poll() is not None, "the app's end after SIGTERM")
        sampler.stopping.set()
        sampler.join()
        app.reader.join()
        failures = []
        if app.proc.returncode != 0:
            failures.append("the app exited with status %s" % app.proc.returncode)

        # ---- Where every picture is
        upload_dir = os.path.join(save, "zembrak_upload")
        bucket_copy = os.path.join(root, "bucket") if args.keep else None
        failures += account(camera, save, upload_dir, gateway, bucket, app.lines,
                            app.proc.returncode == 0 and any(l.endswith("capture: Stopped") for l in app.lines),
                            bucket_copy, lambda key: gateway.get_private(bucket, key, args.build))
        leftovers = os.listdir(tmp)
        say("temporary folder at the end: %d entries (%s)" % (len(leftovers), ", ".join(sorted(leftovers)[:5])))

        # ---- Growth over the run
        rows = sampler.rows
        widths = [max(9, len(c) + 2) for c in Sampler.COLUMNS]
        print("\n  " + "".join("%*s" % (w, c) for w, c in zip(widths, Sampler.COLUMNS)))
        for r in rows:
            print("  " + "".join("%*d" % (w, v) for w, v in zip(widths, r)))
        # The first quarter of the run is warm-up (caches, the first uploads, the gateway's first answers).
        steady = [i for i, r in enumerate(rows) if r[0] >= args.pictures // 4]
        # run_fds is left unbound: a run's descriptors end with it, and a run that never ends holds a child.
        bounds = {"rss_kb": 1024, "fds": 2, "threads": 2, "pool_threads": 2, "children": 2, "state_bytes": 65536,
                  "tmp_bytes": 65536, "leftover_bytes": 65536, "upload_files": 10}
        if args.pictures < 1000:
            # Over 150 pictures a slope is a few samples' worth: one descriptor or thread of the app's own more
            # from the middle of the run on is 13 per 1,000, two fail. Tool runs in flight depend on how busy the
            # machine is (on 2 busy cores an upload and a take may be under way at every sample of a stretch),
            # and the runner's cache starts its threads as runs first overlap: their bounds still catch one more
            # every 20 pictures.
            bounds = {"rss_kb": 8192, "fds": 20, "threads": 20, "pool_threads": 50, "children": 50,
                      "state_bytes": 524288, "tmp_bytes": 524288, "leftover_bytes": 524288, "upload_files": 50}
        print()
        if len(steady) < 3:
            failures.append("only %d samples after the warm-up: too few for a slope" % len(steady))
        else:
            # Each value's floor over a few samples: what comes and goes (a run that ends just after its tool did,
            # the tool's own files, a backlog of uploads) is gone from one of them; what leaks raises the floor.
            group = 4
            chunks = [steady[i:i + group] for i in range(0, len(steady) - group + 1, group)] or [[i] for i in steady]
            floors = [[sum(rows[i][0] for i in chunk) / len(chunk)] +
                      [min(rows[i][c] for i in chunk) for c in range(1, len(Sampler.COLUMNS))] for chunk in chunks]
            for column, bound in bounds.items():
                slope = slope_per_1000(floors if len(floors) >= 3 else [rows[i] for i in steady], column)
                ok = slope < bound
                say("slope of %-14s %+10.1f per 1,000 pictures (bound %d): %s"
                    % (column, slope, bound, "flat" if ok else "GROWS"))
                if not ok:
                    failures.append("%s grows by %.1f per 1,000 pictures" % (column, slope))
                if not ok and column == "fds":
                    first = kind_floor([sampler.own[i] for i in chunks[0]], root)
                    last = kind_floor([sampler.own[i] for i in chunks[-1]], root)
                    more = ["%d more %s" % (n - first.get(k, 0), k) for k, n in sorted(last.items())
                            if n > first.get(k, 0)]
                    say("  the app's own descriptors at the end, beyond those after the warm-up: %s (each change: %s)"
                        % (", ".join(more) or "none", os.path.join(root, "descriptors.log")))
        say("the log: %d lines, written to standard error as they come; the headless app keeps none of them "
            "(its memory is rss_kb above)" % len(app.lines))

        print()
        if failures:
            for f in failures[:50]:
                say("FAILED: " + f)
            say("%d checks failed (seed %d)" % (len(failures), seed))
            args.keep = True
            return 1
        say("passed (seed %d)" % seed)
        return 0
    except Failure as e:
        say("FAILED: %s (seed %d)" % (e, seed))
        args.keep = True
        return 1
    finally:
        if app and app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait()
        if args.keep:
            keep(root, gateway)
        if gateway:
            gateway.stop()
        if mounted:
            subprocess.run(["umount", "-l", os.path.join(root, "disk")])
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


def keep(root, gateway):
    """Keeps the run's folders for a look: the save folder copied off its small file system (which goes at the end),
    the bucket's objects (when the accounting did not copy them already) and the gateway's logs."""
    save = os.path.join(root, "disk/pictures")
    pictures = os.path.join(root, "pictures")
    if os.path.isdir(save):
        shutil.copytree(save, pictures)
    bucket = os.path.join(root, "bucket")
    if gateway and not os.path.isdir(bucket):
        try:
            for key in gateway.objects(gateway.env["S3GW_BUCKET"]):
                data = gateway.get(gateway.env["S3GW_BUCKET"], key)
                if data is not None:
                    os.makedirs(os.path.dirname(os.path.join(bucket, key)), exist_ok=True)
                    with open(os.path.join(bucket, key), "wb") as f:
                        f.write(data)
        except Failure as e:
            say("the bucket could not be copied: %s" % e)
    if gateway and os.path.isdir(os.path.join(gateway.dir, "log")):
        shutil.copytree(os.path.join(gateway.dir, "log"), os.path.join(root, "gateway-log"))
    say("kept in %s: pictures/ (the save folder, its upload folder inside), bucket/ (the bucket's objects), cam/ (the "
        "camera's card and, in cam/.zembrak-simcam/made, its record of each picture it made), app.log, "
        "descriptors.log, gateway-log/" % root)


if __name__ == "__main__":
    sys.exit(main())
