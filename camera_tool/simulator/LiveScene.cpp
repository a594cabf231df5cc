/*
 * Makes the live view's JPEG frames from one still scene, and holds the cloud, horizon and sun
 * formulas it uses. Work that depends only on the frame size is done once and kept; each frame
 * then copies the still scene, lays the shifted clouds over its sky, applies the exposure and
 * compresses the result. The paced path sleeps until the frame is due, reads the exposure and the
 * light afresh, and hands the resulting gain to the unpaced one. A camera object reuses its
 * buffers, compressor and due time from call to call, with no locking of its own.
 */
#include "LiveScene.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace simcam {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr int kLiveViewQuality = 75;
constexpr int kCloudColour[3] = {232, 234, 240};

// sRGB to linear light and back, as the pictures are exposed (CameraKit.cpp).
double ToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double ToSrgb(double l) {
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

} // namespace

double CloudDrift(const std::string& folder, const Settings& settings) {
    if (!settings.sceneMotion)
        return 0;
    // Only the fraction of a crossing matters, as the pattern repeats: a clock at 225 s is 2.5
    // widths, so the drift is 0.5.
    const double widths = SceneClock(folder, settings) / kCloudCrossingSeconds;
    return widths - std::floor(widths);
}

double SunShade(double drift) {
    return kCloudShadeEv * CloudCover(kSunX, kSunY, drift);
}

double HorizonAt(double fx) {
    // The two waves add at most 0.12 either way, so the ridge stays between 0.43 and 0.67.
    return 0.55 + 0.08 * std::sin(fx * 9.0) + 0.04 * std::sin(fx * 31.0 + 1.3);
}

double CloudCover(double fx, double fy, double drift) {
    // Whole waves across the picture's width, so that the pattern repeats every width and can drift for ever.
    const double u = fx - drift;
    const double c = 0.5 + 0.3 * std::sin(kTwoPi * 3 * u + 1.7 * std::sin(kTwoPi * 2 * fy + 0.4)) +
                     0.15 * std::sin(kTwoPi * (7 * u + 3 * fy)) + 0.1 * std::sin(kTwoPi * (13 * u - 5 * fy) + 2.1);
    // Sums up to 0.55 are clear sky and those from 0.85 full cloud, with a smooth step between: c
    // = 0.7 gives x = 0.5 and a cover of 0.5 before haze.
    const double x = std::clamp((c - 0.55) / 0.3, 0.0, 1.0);
    // Thinner towards the horizon, where the sky is seen through more haze.
    const double haze = std::clamp(1.2 - fy * 1.6, 0.0, 1.0);
    return x * x * (3 - 2 * x) * haze;
}

void PaintCloud(unsigned char* rgb, double cover) {
    for (int i = 0; i < 3; ++i)
        rgb[i] = (unsigned char)std::lround(rgb[i] + (kCloudColour[i] - rgb[i]) * cover);
}

LiveViewCamera::LiveViewCamera(std::string folder) : mFolder(std::move(folder)) {}

LiveViewCamera::~LiveViewCamera() {
    if (mCompressor)
        tjDestroy(mCompressor);
}

void LiveViewCamera::prepare(const Settings& s) {
    // The still scene does not depend on exposure or drift, so only a new size rebuilds it.
    if (mWidth == s.liveViewWidth && mHeight == s.liveViewHeight && !mScene.empty())
        return;
    mWidth = s.liveViewWidth;
    mHeight = s.liveViewHeight;
    mScene = RenderScene(mWidth, mHeight);
    double sum = 0;
    for (const unsigned char v : mScene)
        sum += ToLinear(v / 255.0);
    mMeanLinear = mScene.empty() ? 0.18 : sum / double(mScene.size());
    mSkyBelow.assign(size_t(mWidth), 0);
    mSkyRows = 0;
    for (int x = 0; x < mWidth; ++x) {
        const double ridge = HorizonAt(double(x) / mWidth);
        // Rounded up, so that a row partly above the ridge still counts as sky: 55.5 gives 56,
        // rows 0 to 55.
        mSkyBelow[size_t(x)] = std::clamp(int(std::ceil(ridge * mHeight)), 0, mHeight);
        mSkyRows = std::max(mSkyRows, mSkyBelow[size_t(x)]);
    }
    mCover.assign(size_t(mWidth) * size_t(mSkyRows), 0);
    for (int y = 0; y < mSkyRows; ++y)
        for (int x = 0; x < mWidth; ++x)
            mCover[size_t(y) * mWidth + x] =
                (unsigned char)std::lround(255 * CloudCover(double(x) / mWidth, double(y) / mHeight, 0));
    mFrame.resize(mScene.size());
}

bool LiveViewCamera::frameAt(const Settings& s, double drift, double gain, std::string& jpeg) {
    prepare(s);
    mFrame = mScene;
    if (drift >= 0 && s.sceneMotion) {
        // The remainder matters when rounding reaches the full width: 0.9995 of 640 rounds to 640,
        // which becomes 0.
        const int shift = int(std::lround(drift * mWidth)) % mWidth;
        for (int y = 0; y < mSkyRows; ++y) {
            const unsigned char* cover = &mCover[size_t(y) * mWidth];
            unsigned char* row = &mFrame[size_t(y) * mWidth * 3];
            for (int x = 0; x < mWidth; ++x) {
                if (y >= mSkyBelow[size_t(x)])
                    continue;
                // Adding the width keeps the index from going negative: x = 10 with a shift of 100
                // in 640 reads column 550.
                const int a = cover[(x - shift + mWidth) % mWidth];
                if (a == 0)
                    continue;
                unsigned char* p = row + size_t(x) * 3;
                for (int i = 0; i < 3; ++i)
                    p[i] = (unsigned char)(p[i] + ((kCloudColour[i] - p[i]) * a + 127) / 255);
            }
        }
    }
    // The exposure: the still scene's mean linear light brought to 0.18 times the gain, clipped at white.
    const double scale = mMeanLinear > 0 ? 0.18 * gain / mMeanLinear : 0;
    // A byte has 256 values, so the costly power functions run once per value instead of once per
    // byte of the frame.
    unsigned char mapped[256];
    for (int i = 0; i < 256; ++i)
        mapped[i] = (unsigned char)std::clamp(
            int(std::lround(ToSrgb(std::min(1.0, ToLinear(i / 255.0) * scale)) * 255)), 0, 255);
    for (unsigned char& v : mFrame)
        v = mapped[v];

    if (!mCompressor && !(mCompressor = tjInitCompress()))
        return false;
    // Starting from null makes the library allocate the buffer, which is therefore released below
    // whether or not compression succeeded.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(mCompressor, mFrame.data(), mWidth, 0, mHeight, TJPF_RGB, &out, &size, TJSAMP_420,
                               kLiveViewQuality, TJFLAG_FASTDCT);
    if (rc == 0)
        jpeg.assign(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return rc == 0;
}

bool LiveViewCamera::nextFrame(const Settings& s, std::string& jpeg) {
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1 / s.liveViewFps));
    auto now = std::chrono::steady_clock::now();
    if (mNextDue > now)
        std::this_thread::sleep_until(mNextDue);
    // Read again, since the sleep moved time on. With a 40 ms period and a frame due at 1000,
    // waking at 1003 sets the next to 1040, so small delays do not add up.
    now = std::chrono::steady_clock::now();
    // A reader that fell behind gets the next frame at once, and the frames after it at the rate again.
    mNextDue = std::max(mNextDue + period, now);
    Settings lit = s;
    lit.sceneEv = SceneEv(mFolder, s);
    const ExposureValue value = Evaluate(ReadExposure(mFolder, s), lit);
    return frameAt(s, s.sceneMotion ? CloudDrift(mFolder, s) : -1, value.gain, jpeg);
}

} // namespace simcam
