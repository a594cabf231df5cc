#!/usr/bin/python3
"""The power-cut table: `zembrak --headless --upload` with both tools, the simulated camera and the local S3
gateway, the power cut once at each flush point of a run, then the app started again on the same folders; at the
end every picture the camera took is in exactly one place, by its identity (the image id in its EXIF block).

A run: a picture taken, downloaded and uploaded; a download that fails (the camera's download-fails fault, for one
take), so that the picture stays on the camera and goes to the list of left-over pictures, then is fetched; more
pictures until the upload folder is empty; STOP (SIGTERM). One clean run under the shim (powercut_shim.c) names the
flush points; a row cuts the power at one of them: the flush not made, every program of the run ended, the save,
upload, settings and state folders rolled back to what was flushed (the camera's card is another device and stays
as it is). The app then runs again without the shim until nothing is left to do: the list of left-over pictures
empty, the upload folder empty, two more pictures saved. Then, for each picture taken:
  - on disk once: a whole JPEG in the save folder or the upload folder (not both), with its thumbnail of the same
    counter; and in the bucket once, with the same bytes, once uploaded (with delete-after-upload: in the bucket
    once, and not on disk);
  - or still on the camera and in the list of left-over pictures (none, once the app has run again);
  - never twice, nowhere a partial file under a final name, nothing in the folders that belongs to no picture.

Rows: a point is a flush site (the program, the call, and the path with its numbers left out) and its occurrence
in the run (the first, the second, ...), so that a row cuts at the same point of the run whichever order the
programs' flushes come in. The table cuts once at every point of the first picture's take, download and upload,
of the failed download and the fetch of the left-over picture, and once at each further site the run has (its first
occurrence); later occurrences of a site the run already had are the same step again and are left out. Run with
--list to see the points of a clean run, --only SITE,OCCURRENCE for one row.

Exit status 0: every row passed; 1: a row failed; 77: no gateway (ctest counts it as skipped)."""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "soak"))
import powercut  # noqa: E402
import soak  # noqa: E402

CAMERA_NAME = "Zembrak Simulated Camera"
DEADLINE = 120.0  # for anything waited for; a run that needs longer has hung
# While the upload folder drains the camera takes this long for each picture, so that the uploads catch up however
# loaded the machine is (a loaded machine slows the uploads, not the camera's own time).
SLOW_CAMERA_MS = "8000"


Failure = soak.Failure


class App(soak.App):
    """The soak's app (zembrak --headless --upload as a child, its standard error read as it comes), whose waits
    the power cut ends."""

    def wait_for(self, done, what, also=lambda: False, progress=None):
        """Waits until done() holds; False when also() holds first (the power went) or the app has ended. With
        `progress`, the deadline counts from the last change of what it returns."""
        end = time.monotonic() + DEADLINE
        last = progress() if progress else None
        with self.cond:
            while not done():
                if progress and progress() != last:
                    last = progress()
                    end = time.monotonic() + DEADLINE
                if also():
                    return False
                if self.proc.poll() is not None and not self.reader.is_alive():
                    # Looked at again: the app may have ended, and its last line come, since done() was asked.
                    if done():
                        return True
                    if also():
                        return False
                    raise Failure("the app ended (status %s) while waiting for %s" % (self.proc.returncode, what))
                if time.monotonic() > end:
                    raise Failure("waited %.0f s for %s" % (DEADLINE, what))
                # Lines wake the wait; the files and the power's end are looked at every 50 ms.
                self.cond.wait(0.05)
        return True


class Rig:
    """One row's folders, camera and settings."""

    def __init__(self, args, gateway, root, delete_after):
        self.args = args
        self.gateway = gateway
        self.root = root
        self.config = os.path.join(root, "home/.config/Zembrak")
        self.state = os.path.join(root, "state")
        self.save = os.path.join(root, "save")
        self.upload = os.path.join(self.save, "zembrak_upload")
        self.cam = os.path.join(root, "cam")
        self.tmp = os.path.join(root, "tmp")
        self.prefix = "powercut/" + os.path.basename(root)
        for d in (self.config, self.state, self.save, self.cam, self.tmp):
            os.makedirs(d)
        self.camera(faults=None)
        with open(os.path.join(self.config, "Zembrak.ini"), "w") as f:
            f.write("[General]\n"
                    "camera%%20name=%s\ncamera%%20shown%%20name=%s\nsave%%20directory=%s\n"
                    "picture%%20interval=0.5\nimagenamepat=%%i_%%d.%%e\nthumnamepat=%%i_%%d.%%e\nthumpct=10\n"
                    "azs3bucket=%s\nazs3remotepath=/%s\nazs3sharedkey=%s\nazs3accesskey=public\n"
                    "azs3deleteafter=%d\nfirstrun=1\n"
                    % (CAMERA_NAME, CAMERA_NAME, self.save, gateway["S3GW_BUCKET"], self.prefix,
                       gateway["S3GW_ACCESS_KEY"], int(delete_after)))
        fd = os.open(os.path.join(self.config, "azs3secretkey"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, gateway["S3GW_SECRET_KEY"].encode())
        os.close(fd)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
        env.update({"HOME": os.path.join(root, "home"), "XDG_CONFIG_HOME": os.path.join(root, "home/.config"),
                    "XDG_STATE_HOME": self.state, "TMPDIR": self.tmp, "SHUTTER_AGENT_SIMULATOR": self.cam,
                    "BUCKET_COURIER_ENDPOINT": gateway["S3GW_ENDPOINT"]})
        self.env = env
        self.run = powercut.Run(args.shim, os.path.join(root, "powercut"),
                                [os.path.join(root, "home/.config"), self.state, self.save])

    def camera(self, **values):
        # The clock stands still, so that every picture bears the same date and the names (pic_<date>, then
        # pic_<date>-1, ...) and the renames their collisions bring come the same way in every run.
        settings = {"width": "120", "height": "80", "clock": "2027:01:01 12:00:00"}
        settings.update({k: v for k, v in values.items() if v is not None})
        temp = os.path.join(self.cam, "config.new")
        with open(temp, "w") as f:
            f.write("".join("%s = %s\n" % kv for kv in settings.items()))
        os.rename(temp, os.path.join(self.cam, "config"))

    def app(self, env, log):
        return App(os.path.join(self.args.build, "bin/zembrak"), env, os.path.join(self.root, log))

    def shots(self):
        """The pictures the camera has taken (its image ids count from 1)."""
        try:
            with open(os.path.join(self.cam, ".zembrak-simcam/shots")) as f:
                return int(f.read().strip() or 0)
        except FileNotFoundError:
            return 0

    def upload_waiting(self):
        return [f for f in os.listdir(self.upload)] if os.path.isdir(self.upload) else []

    def leftovers(self):
        try:
            with open(os.path.join(self.config, "leftover-pictures.json")) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return []

    def plan(self, app, cut):
        """The run's steps; False as soon as the power has gone."""
        if not app.wait_for(lambda: app.count("Uploaded thum_") + app.count("Uploaded pic_") >= 2,
                            "the first picture uploaded", cut):
            return False
        # One download that fails: the picture stays on the camera and goes to the list of left-over pictures.
        self.camera(faults="download-fails")
        if not app.wait_for(lambda: self.leftovers(), "a picture left on the camera", cut):
            return False
        self.camera(faults=None)
        if not app.wait_for(lambda: not self.leftovers(), "the left-over picture fetched", cut):
            return False
        saved = app.saved()
        if not app.wait_for(lambda: app.saved() >= saved + 1, "one more picture", cut):
            return False
        if not self.drain(app, cut):
            return False
        app.proc.send_signal(signal.SIGTERM)
        return app.wait_for(lambda: app.proc.poll() is not None, "the app's end after SIGTERM", cut)

    def drain(self, app, cut=lambda: False):
        """The camera slowed down until the upload folder is empty; False as soon as the power has gone."""
        self.camera(capture_delay_ms=SLOW_CAMERA_MS)
        return app.wait_for(lambda: not self.upload_waiting(), "the upload folder empty", cut,
                            progress=lambda: app.count("Uploaded "))

    def settle(self, app):
        """After the cut: the app again, until nothing is left to do."""
        saved = app.saved()
        app.wait_for(lambda: app.saved() >= saved + 2 and not self.leftovers(),
                     "two more pictures and no left-over picture")
        self.drain(app)
        app.proc.send_signal(signal.SIGTERM)
        app.wait_for(lambda: app.proc.poll() is not None, "the app's end after SIGTERM")
        app.reader.join()


def shot_of(data):
    """The picture's identity: the image id the camera wrote into its EXIF block."""
    m = re.search(rb"([0-9a-f]{32})\0", data[:65536])
    return int(m.group(1), 16) if m else None


def whole_jpeg(data):
    return len(data) > 4 and data[:2] == b"\xff\xd8" and data.rstrip(b"\0")[-2:] == b"\xff\xd9"


def objects(gateway, prefix):
    conf = os.path.join(gateway["S3GW_STATE_DIR"], "ceph.conf")
    r = subprocess.run(["radosgw-admin", "-c", conf, "bucket", "list", "--bucket=" + gateway["S3GW_BUCKET"],
                        "--prefix=" + prefix + "/", "--max-entries=100000"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if r.returncode != 0:
        raise Failure("could not list the bucket")
    return {e["name"]: e.get("meta", {}).get("etag", "").strip('"') for e in json.loads(r.stdout)
            if e["name"].startswith(prefix + "/")}


def check(rig, delete_after):
    """Where every picture the camera took is; the problems found, and what is said of the row besides."""
    problems, notes = [], []
    taken = rig.shots()
    places = {shot: [] for shot in range(1, taken + 1)}

    digests = {}

    def place(shot, where, data=b""):
        places.setdefault(shot, []).append(where)
        digests[where] = hashlib.md5(data).hexdigest()

    by_counter = {}  # the files of each name (what follows pic_ or thum_)
    for folder in (rig.save, rig.upload):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                continue
            rel = os.path.relpath(path, rig.save)
            m = re.fullmatch(r"(pic|thum)_(.+)\.jpg", name)
            if not m:
                problems.append("%s belongs to no picture" % rel)
                continue
            with open(path, "rb") as f:
                data = f.read()
            if not whole_jpeg(data):
                problems.append("%s is not a whole JPEG (%d bytes)" % (rel, len(data)))
                continue
            by_counter.setdefault(m.group(2), {}).setdefault(m.group(1), []).append(rel)
            if m.group(1) == "pic":
                shot = shot_of(data)
                if shot is None:
                    problems.append("%s has no image id" % rel)
                else:
                    place(shot, "disk:" + rel, data)
                    if delete_after and folder == rig.save:
                        problems.append("%s is in the save folder, though it is deleted once uploaded" % rel)
    for counter, files in sorted(by_counter.items()):
        if "pic" not in files:
            problems.append("thum_%s.jpg belongs to no picture" % counter)
        elif "thum" not in files:
            problems.append("pic_%s.jpg has no thumbnail" % counter)
        elif len(files["pic"]) > 1 or len(files["thum"]) > 1:
            problems.append("%s is in both folders: %s" % (counter, files))
    for key, etag in sorted(objects(rig.gateway, rig.prefix).items()):
        name = key.rsplit("/", 1)[1]
        if not name.startswith("pic_"):
            continue
        body = subprocess.run(["curl", "-sf", "-H", "Host: %s.%s:%s" % (rig.gateway["S3GW_BUCKET"],
                                                                       rig.gateway["S3GW_HOST"],
                                                                       rig.gateway["S3GW_PORT"]),
                               "http://127.0.0.1:%s/%s" % (rig.gateway["S3GW_PORT"], key)],
                              stdout=subprocess.PIPE).stdout
        shot = shot_of(body)
        if not whole_jpeg(body) or shot is None:
            problems.append("%s in the bucket is not a whole picture" % key)
            continue
        place(shot, "bucket:" + name, body)
    for root, _, files in os.walk(os.path.join(rig.cam, "DCIM")):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                shot = shot_of(f.read())
            place(shot, "camera:" + name)
    for shot, where in sorted(places.items()):
        disk = [w for w in where if w.startswith("disk:")]
        bucket = [w for w in where if w.startswith("bucket:")]
        camera = [w for w in where if w.startswith("camera:")]
        if shot is None or shot > taken:
            problems.append("a picture the camera did not take: %s" % where)
        elif not where:
            problems.append("picture %d is nowhere" % shot)
        elif len(disk) > 1 or len(bucket) > 1 or len(camera) > 1 or (camera and (disk or bucket)):
            problems.append("picture %d is in more than one place: %s" % (shot, ", ".join(where)))
        elif camera:
            problems.append("picture %d is still on the camera, and the app has no left-over picture to fetch" % shot)
        elif not bucket and not disk[0].startswith("disk:zembrak_upload/"):
            problems.append("picture %d is in the save folder but was never uploaded" % shot)
        elif disk and bucket and digests[disk[0]] != digests[bucket[0]]:
            problems.append("picture %d in the bucket differs from the copy kept" % shot)
    return problems, notes


def points(flushes):
    """Each flush as (site, occurrence, number)."""
    seen = {}
    out = []
    for flush in flushes:
        site = flush[4]
        seen[site] = seen.get(site, 0) + 1
        out.append((site, seen[site], flush[0]))
    return out


def one_run(args, gateway, delete_after, cut):
    """A run with the power cut at `cut` ((site, occurrence), or None), the app again, the check."""
    root = tempfile.mkdtemp(prefix="zembrak-powercut-")
    rig = Rig(args, gateway, root, delete_after)
    try:
        rig.run.begin()
        app = rig.app(rig.run.env(rig.env, cut), "app.log")
        finished = rig.plan(app, lambda: rig.run.cut() is not None)
        rig.run.end_programs(reap=[app.proc])
        app.reader.join()
        if cut is None:
            if not finished:
                raise Failure("the power went in a run without a cut")
            problems, notes = check(rig, delete_after)
            return rig, points(rig.run.flushes()), problems + notes, []
        if finished:
            return rig, [], [], ["skipped: the point did not come in this run"]
        rig.run.roll_back()
        # The camera is another device: its card stays as the power left it, its fault is over.
        rig.camera(faults=None)
        app = rig.app(rig.env, "app-again.log")
        rig.settle(app)
        problems, notes = check(rig, delete_after)
        return rig, [], problems, notes
    except Failure as e:
        return rig, [], [str(e)], []


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--gateway-env", required=True, help="the S3 gateway's env file (scripts/s3_gateway.sh)")
    ap.add_argument("--list", action="store_true", help="print the flush points of a clean run and stop")
    ap.add_argument("--only", help="one row: SITE,OCCURRENCE")
    ap.add_argument("--jobs", type=int, default=4, help="rows run side by side")
    ap.add_argument("--mode", choices=("keep", "delete", "both"), default="both",
                    help="after the upload: the files moved to the save folder, or deleted")
    ap.add_argument("--keep", action="store_true", help="keep every row's folder (a failed row's is always kept)")
    args = ap.parse_args()
    try:
        with open(args.gateway_env) as f:
            gateway = dict(line.strip().split("=", 1) for line in f if "=" in line)
    except FileNotFoundError:
        print("powercut: no S3 gateway (%s): skipped" % args.gateway_env)
        return 77

    failed = 0
    for delete_after in {"keep": [False], "delete": [True], "both": [False, True]}[args.mode]:
        mode = "delete after upload" if delete_after else "moved to the save folder after upload"
        rig, clean, problems, _ = one_run(args, gateway, delete_after, None)
        if problems:
            print("FAIL the clean run (%s): %s (its folder: %s)" % (mode, "; ".join(problems), rig.root))
            return 1
        if not args.keep:
            shutil.rmtree(rig.root, ignore_errors=True)
        if args.list:
            print("the flush points of a clean run (%s):" % mode)
            for site, occurrence, number in clean:
                print("  %3d  %s #%d" % (number, site, occurrence))
            continue
        rows = chosen_rows(clean)
        if args.only:
            site, occurrence = args.only.rsplit(",", 1)
            rows = [(site, int(occurrence))]
        print("%s: %d flushes in a clean run, %d rows" % (mode, len(clean), len(rows)), flush=True)

        def row(point):
            return point, one_run(args, gateway, delete_after, point)

        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for point, (rig, _, problems, notes) in pool.map(row, rows):
                print("%s %s #%d%s" % ("ok  " if not problems else "FAIL", point[0], point[1],
                                       "".join(" (%s)" % n for n in notes)), flush=True)
                for p in problems:
                    print("       " + p)
                if problems:
                    failed += 1
                    print("       the row's folder: %s" % rig.root)
                if not problems and not args.keep:
                    shutil.rmtree(rig.root, ignore_errors=True)
    if args.list:
        return 0
    print("%d rows failed" % failed)
    return 1 if failed else 0


def chosen_rows(clean):
    """The first flush at each site; at the sites of the settings folder (the list of left-over pictures: its
    picture added, its try counted, its picture gone), of the camera tool's journal (a line for each take and
    download) and of the upload tool's delete of each file uploaded (the cut there gives the file back, under the
    name it was uploaded as) every flush; and the second at a site whose first was the picture's, since the second
    is its thumbnail's."""
    rows = []
    for site, occurrence, _ in clean:
        if occurrence == 1 or " .config/" in site or "pictures.journal" in site or site.startswith(
                "bucket_courier ") or (occurrence == 2 and site.endswith(("zembrak_upload/(unnamed)", "zembrak_upload"))):
            rows.append((site, occurrence))
    return rows


if __name__ == "__main__":
    sys.exit(main())
