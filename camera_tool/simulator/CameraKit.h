#pragma once
// What the project's two cameras share: the libgphoto2 driver (SimulatedCamera.cpp) and the PTP/IP camera
// (camera_tool/ptpip_camera). Both keep their card in a folder of the same layout, read the same settings file
// and take the same photo-like pictures, so a test can run one table of cases against either camera.
//
// Folder layout: <folder>/config (the settings below), <folder>/DCIM/100ZMBRK/IMG_nnnn.JPG (the card), and
// <folder>/.zembrak-simcam (the file counter, the rendered picture and thumbnail per size, and full_reads, the
// number of whole files the camera has sent).
//
// Settings: one "key = value" per line; "#" starts a comment; unknown keys are ignored.
//   width = 1200, height = 800   size of the pictures taken (6000 x 4000 for benchmarks)
//   quality = 90                 JPEG quality of the pictures taken
//   serial = SIM0001             serial number the camera reports; empty (the default): none
//   image_format = jpeg          the files of a press: jpeg (IMG_nnnn.JPG), raw (IMG_nnnn.DNG) or raw+jpeg
//                                (IMG_nnnn.DNG and then IMG_nnnn.JPG, two file-added events); the camera's
//                                "imageformat" setting (Exposure::format) changes it, as on a real camera
//   raw = no                     yes: image_format = raw+jpeg (the driver); the PTP/IP camera writes a stand-in
//                                IMG_nnnn.RAW and then IMG_nnnn.JPG
//   card = yes                   no: no memory card (the driver only)
//   partial_reads = yes          no: reading part of a file is refused (readers must download it whole)
//   capture_delay_ms = 0         time from the capture request until its files are announced
//   download_pause_ms = 0        (the driver only) a download delivers half the file, then waits this long
//                                before the rest; the file <folder>/.zembrak-simcam/download-paused stands while
//                                it waits, and removing it ends the wait
//   record = no                  (the driver only) yes: each picture it makes is recorded in the private folder's
//                                file "made" (see RecordMadePicture below)
//   clock = host                 the camera's clock: the computer's (host), or a date "YYYY:MM:DD HH:MM:SS" at
//                                which it stands still, so every picture bears the same date
//   clock_offset = 0             seconds added to that clock (negative: the camera is behind)
//   clock_step_back = 0          seconds the clock goes back, once, after clock_step_after pictures, as when a
//   clock_step_after = 1         camera on local time leaves daylight-saving time: the dates of that stretch
//                                come again (pictures are counted in the private folder, from the first one)
//   busy_ms = 1000               how long the PTP/IP camera stays busy with the "busy" fault
//   battery = 100                the battery level in percent (0 to 100) the camera tells; none: it tells none
//   scene_ev = 13                the light of the scene the camera looks at, in EV at ISO 100 (13: hazy sun;
//                                15 bright sun, 8 a lit room, 0 a scene under the full moon); the environment
//                                variable ZEMBRAK_SIMCAM_SCENE_EV, where set to a number, comes before the file
//   faults = a, b, ...           faults switched on; each camera's own header lists the ones it knows
//   scene_day = none             a day's light in place of scene_ev, on the scene clock below: sunset (day, then
//                                the sun sets, then night for good), sunrise (night, then day), sunset-sunrise
//                                (day, sunset, night, sunrise, day for good)
//   day_ev = 15, night_ev = -1   its light by day and by night (EV at ISO 100)
//   day_minutes = 10             the day before a sunset (and after a sunrise)
//   sunset_minutes = 90          how long the sun takes to set, and to rise: a smooth S from day to night
//   sunrise_minutes = 90
//   night_minutes = 30           the night between them (before a sunrise alone)
//   clouds = no                  yes: clouds pass over the day's light, each for 20 to 60 s of the scene clock
//                                and up to a stop dark at its middle, about one every five minutes; the same on
//                                every run (the nth five minutes of the clock always has the same cloud or none)
//   clock_rate = 1               how fast the scene clock runs against the computer's: 60 shoots a 90-minute
//                                sunset in 90 seconds. The scene clock starts when a picture first needs it (the
//                                moment is kept in the private folder, file scene-clock, so it goes on across
//                                sessions; removing the file starts the day again); with clock = host, the
//                                camera's own clock (the pictures' dates) runs at the same rate from that moment
//   scene_motion = no            yes: clouds drift over the sky with the scene clock and dim the light by up to
//                                0.7 stop as they pass over the sun, so that pictures and live view frames
//                                follow each other as outdoors (LiveScene.h); no: a still scene
//   live_view = yes              no: the camera has no live view (its preview is refused as not supported)
//   live_view_width = 960        the live view's frames (the driver only): their size and how many a second
//   live_view_height = 640
//   live_view_fps = 20
//
// Exposure. The camera's exposure settings (Exposure below) are kept in <folder>/.zembrak-simcam/exposure, so
// they last across sessions as a camera's do, and are read for each picture. The picture's brightness follows
// them: its linear light is the scene's times 2^(scene_ev - EV), EV = log2(N^2/t) - log2(ISO/100) - compensation,
// with t, N and ISO the exact third stops that the texts round (1/125 is 2^-7 s, f/8 is 2^3), the compensation
// only in the auto modes (P, A, S; in M it only moves the meter), ISO "Auto" the third stop from 100 to 25600
// that brings EV nearest the scene, and "bulb" 30 s. At EV = scene_ev the picture's mean linear light is 0.18
// (middle grey); it is clipped at white and written in sRGB. The EXIF block carries ExposureTime, FNumber,
// ISOSpeedRatings, ExposureBiasValue and ExposureProgram.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace simcam {

inline constexpr const char* kDcimFolder = "DCIM";
inline constexpr const char* kFirstSubfolder = "100ZMBRK";
inline constexpr const char* kPrivateFolder = ".zembrak-simcam";

struct Settings {
    int width = 1200;
    int height = 800;
    int quality = 90;
    std::string serial;
    bool raw = false;
    std::string imageFormat = "jpeg"; // "jpeg", "raw" or "raw+jpeg"
    bool card = true;
    bool partialReads = true;
    int captureDelayMs = 0;
    int downloadPauseMs = 0;
    bool record = false;
    std::string clock = "host";
    long long clockOffset = 0;
    long long clockStepBack = 0;
    long long clockStepAfter = 1;
    int busyMs = 1000;
    int battery = 100; // -1: none
    double sceneEv = 13;
    std::string sceneDay = "none";
    double dayEv = 15, nightEv = -1;
    double dayMinutes = 10, sunsetMinutes = 90, sunriseMinutes = 90, nightMinutes = 30;
    bool clouds = false;
    bool sceneMotion = false;
    bool liveView = true;
    int liveViewWidth = 960, liveViewHeight = 640;
    double liveViewFps = 20;
    double clockRate = 1;
    std::set<std::string> faults;
    bool fault(const char* name) const { return faults.count(name) != 0; }
};

// The settings in <folder>/config; the defaults when there is none.
Settings ReadSettings(const std::string& folder);

// The exposure settings, each one of its choices below.
struct Exposure {
    std::string shutter = "1/125";
    std::string aperture = "f/8";
    std::string iso = "100";
    std::string compensation = "0";
    std::string program = "M";
    std::string format = "Large Fine JPEG"; // "RAW": RAW alone, "RAW + ...": RAW+JPEG, whatever the settings say
    std::string whiteBalance = "Auto";
    std::string focusMode = "AF-S";
    int contrast = 0;            // -3 to 3
    bool noiseReduction = false; // long-exposure noise reduction
};
// 30 s to 1/8000 s in third stops, then "bulb".
const std::vector<std::string>& ShutterChoices();
// f/1.4 to f/22 in third stops.
const std::vector<std::string>& ApertureChoices();
// "Auto", then 100 to 25600 in third stops.
const std::vector<std::string>& IsoChoices();
// -5 to +5 EV in third stops: "-5", "-4 2/3", ..., "-1/3", "0", "+1/3", ..., "+5".
const std::vector<std::string>& CompensationChoices();
const std::vector<std::string>& ProgramChoices();
const std::vector<std::string>& FormatChoices();
const std::vector<std::string>& WhiteBalanceChoices();
const std::vector<std::string>& FocusModeChoices();
inline constexpr int kContrastMin = -3, kContrastMax = 3;

// The exposure kept in the folder; the defaults (format RAW+JPEG when `raw` is set) where none is kept.
Exposure ReadExposure(const std::string& folder, const Settings& settings);
bool WriteExposure(const std::string& folder, const Exposure& exposure);
// Whether the exposure's image format is RAW+JPEG.
bool RawAndJpeg(const Exposure& exposure);
// Whether it is RAW alone.
bool RawOnly(const Exposure& exposure);
// The exposure's EV (above), the ISO it uses (Auto resolved) and the picture's linear gain 2^(scene_ev - EV).
struct ExposureValue {
    double ev = 0;
    int iso = 100;
    double gain = 1;
};
ExposureValue Evaluate(const Exposure& exposure, const Settings& settings);
// The scene's light now: scene_ev, or the day's light at the scene clock's time (seconds since it started).
double SceneEv(const std::string& folder, const Settings& settings);
double DayLight(const Settings& settings, double seconds);
// Seconds on the scene clock (see clock_rate), started now when it has not started yet.
double SceneClock(const std::string& folder, const Settings& settings);

// The scene the cameras look at, in sRGB before any exposure: sky, horizon and land with sensor-like noise, so
// that it compresses about as a real photo does; with clouds `drift` picture widths along (LiveScene.h), none
// where `drift` is negative.
std::vector<unsigned char> RenderScene(int width, int height, double drift = -1);

bool ReadWholeFile(const std::string& path, std::string& out);
// Writes through a temporary file and a rename, so a reader never sees half a file.
bool WriteWholeFile(const std::string& path, const std::string& data);

// A JPEG file as a camera writes it: an EXIF block (make, `model`, the three dates, an image id of its own, the
// size, the exposure and, unless `thumbnail` is false, a 160-pixel-wide thumbnail) before a photo-like picture of
// the settings' size and quality, exposed as the folder's exposure settings say.
// The rendered picture is kept per size and brightness in the folder's private folder (the last few of them), so
// only the first picture of a size and brightness costs its encoding.
bool MakePictureFile(const std::string& folder, const Settings& settings, const std::string& model,
                     const std::string& dateTime, bool thumbnail, std::string& out);
// The same file in two parts, so that a camera writing it to its card copies the picture's bytes file to file
// instead of through memory: `header` (SOI and the EXIF block), then `size` bytes of `renderedPath` from `from`
// (or `body`, where the rendered picture could not be kept in the private folder).
struct PictureParts {
    std::string header;
    std::string renderedPath;
    std::uint64_t from = 0;
    std::uint64_t size = 0;
    std::string body;
};
bool PictureFileParts(const std::string& folder, const Settings& settings, const std::string& model,
                      const std::string& dateTime, bool thumbnail, PictureParts& out);
// Writes the parts to `path` as WriteWholeFile does (a temporary file and a rename, not flushed).
bool WritePictureFile(const std::string& path, const PictureParts& parts);
// A stand-in for a RAW file: a header and the picture's data, about the size a RAW file has.
std::string MakeRawFile(const std::string& jpeg);
// The DNG of the press whose JPEG is `jpeg` (DngWriter.h): its picture developed as that JPEG shows it, with the
// JPEG's make, model, date and exposure, and an image id of its own (`imageId`, from the same counter as the
// JPEGs'). False when the JPEG cannot be read or the DNG made.
bool MakeDngOfPicture(const std::string& folder, const std::string& jpeg, std::string& out, std::string& imageId);
// The EXIF block of a JPEG file and the thumbnail inside it (empty when there is none); false without EXIF.
bool ExifOf(const std::string& bytes, std::string& exif, std::string& thumbnail);

// The camera clock's date for the next picture, as EXIF writes it ("YYYY:MM:DD HH:MM:SS"): see clock,
// clock_offset and clock_step_back above.
std::string CameraDateTime(const std::string& folder, const Settings& settings);
// Where the next picture goes, as a camera numbers its pictures: `subfolder` is the newest of the camera's
// folders below DCIM ("100ZMBRK" when there is none yet; made when missing), `base` the name "IMG_nnnn" of the
// next number that is free there (no .JPG, .DNG or .RAW of it on the card), counted on from the last number given (kept
// in the private folder, so names are not reused after deletes). A folder without a free number is full:
// the picture goes to a new folder numbered one above ("101ZMBRK"). False when folder 999 is full too.
bool NextPictureName(const std::string& folder, std::string& subfolder, std::string& base);
// Appends one line for the picture `bytes`, made as `cameraPath` ("/DCIM/100ZMBRK/IMG_0001.JPG"), to
// <folder>/.zembrak-simcam/made: "<its EXIF ImageUniqueID> <the SHA-256 of its bytes, in hex> <cameraPath>", flushed
// to the disk before it returns, so that a test can account for every picture the camera made. The image ids come
// from a counter in the private folder, kept across processes and independent of the camera's clock, so no two
// lines share one. False when the picture has no image id or the line could not be written.
bool RecordMadePicture(const std::string& folder, const std::string& cameraPath, const std::string& bytes);
// The same line for a file whose image id the caller knows (a DNG, whose EXIF lies in its TIFF structure).
bool RecordMadeFile(const std::string& folder, const std::string& cameraPath, const std::string& bytes,
                    const std::string& imageId);
// Counts one whole file sent to the host, in <folder>/.zembrak-simcam/full_reads.
void CountFullRead(const std::string& folder);

} // namespace simcam
