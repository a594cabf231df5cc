#pragma once
// The simulated cameras' moving scene and their live view.
//
// With scene_motion = yes (CameraKit.h) clouds drift over the sky with the scene clock, and the light dims while
// one passes over the sun, so that consecutive pictures and live view frames differ as outdoors; without it the scene
// stands still, and every picture of one size and exposure is the same. The live view is the scene at the camera's
// current exposure (its settings read for each frame, the light on the scene clock), at live_view_fps frames a second
// of live_view_width x live_view_height: each frame waits for its time, as a sensor's does.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CameraKit.h"

namespace simcam {

// How far the clouds have drifted at the scene clock's time, in picture widths (they cross the picture once in
// kCloudCrossingSeconds of the scene clock); 0 without scene_motion.
inline constexpr double kCloudCrossingSeconds = 90;
double CloudDrift(const std::string& folder, const Settings& settings);

// How many stops the drifting clouds take off the scene's light (SceneEv): up to kCloudShadeEv while one passes
// over the sun, which stands at (kSunX, kSunY) of the picture.
inline constexpr double kCloudShadeEv = 0.7;
inline constexpr double kSunX = 0.78, kSunY = 0.12;
double SunShade(double drift);

// How much cloud covers the sky at (fx, fy), each from 0 to 1 across the picture, with the clouds `drift` picture
// widths along: 0 (clear) to 1. The pattern repeats every picture width.
double CloudCover(double fx, double fy, double drift);
// The sky's lower edge (the horizon's height, 0 to 1 from the top) at fx.
double HorizonAt(double fx);
// Blends the cloud's colour into one sky pixel.
void PaintCloud(unsigned char* rgb, double cover);

class LiveViewCamera {
public:
    explicit LiveViewCamera(std::string folder);
    ~LiveViewCamera();
    LiveViewCamera(const LiveViewCamera&) = delete;
    LiveViewCamera& operator=(const LiveViewCamera&) = delete;

    // The next frame, a JPEG, once its time has come.
    bool nextFrame(const Settings& settings, std::string& jpeg);
    // A frame at once (no wait), with the clouds `drift` picture widths along (none where it is negative) and the
    // linear gain `gain` (CameraKit.h, Exposure): for the benchmark.
    bool frameAt(const Settings& settings, double drift, double gain, std::string& jpeg);

private:
    void prepare(const Settings& settings);

    std::string mFolder;
    int mWidth = 0, mHeight = 0;
    std::vector<unsigned char> mScene;   // the still scene, sRGB
    std::vector<unsigned char> mCover;   // cloud cover over one picture width, 0 to 255, rows of the sky only
    std::vector<std::int32_t> mSkyBelow; // per column, the first row that is no longer sky
    int mSkyRows = 0;                    // rows with sky in any column
    double mMeanLinear = 0.18;           // of the still scene
    std::vector<unsigned char> mFrame;   // the frame being made
    void* mCompressor = nullptr;         // libjpeg-turbo's handle, kept from frame to frame
    std::chrono::steady_clock::time_point mNextDue{};
};

} // namespace simcam
