#include "MyController.h"

#include "Deflicker.h"
#include "FrameMaker.h"
#include "MovieEncoder.h"
#include "OutputFile.h"
#include "PictureDecoder.h"
#include "PictureList.h"
#include "common/MyLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace movie_maker {

namespace {

using Clock = std::chrono::steady_clock;

int evenDown(double v) {
    return std::max(2, int(std::floor(v / 2.0)) * 2);
}

int evenNearest(double v) {
    return std::max(2, int(std::lround(v / 2.0)) * 2);
}

int defaultThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::clamp(cores / 2, 1u, 8u));
}

// FFmpeg's own messages go to the log, and only its errors.
void ffmpegLog(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR)
        return;
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    if (n > 0)
        zembrak::MyLog("FFmpeg: %s", text);
}

// Runs `work(i)` for i in [0, count) on `threads` threads; stops early when `stop` says so.
template <typename Work, typename Stop> void parallelFor(size_t count, int threads, Work work, Stop stop) {
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i; !stop() && (i = next.fetch_add(1)) < count;)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads && size_t(t) < count; ++t)
        pool.emplace_back(loop);
    loop();
    for (auto& t : pool)
        t.join();
}

// Pictures decoded into frames on worker threads, handed out in order. At most `capacity` frames wait at once.
class FramePipeline {
public:
    struct Result {
        bool ok = false;
        std::string error;
        int sourceWidth = 0;
        int sourceHeight = 0;
        Frame frame;
    };

    FramePipeline(const std::vector<Picture>& pictures, const std::vector<double>& gains, int width, int height,
                  int threads, RawDecode raw)
        : mPictures(pictures), mGains(gains), mWidth(width), mHeight(height), mRaw(raw),
          mSlots(size_t(std::max(2, threads * 2))) {
        for (int t = 0; t < threads; ++t)
            mWorkers.emplace_back([this] { work(); });
    }

    ~FramePipeline() {
        {
            std::lock_guard lock(mMutex);
            mStop = true;
        }
        mChanged.notify_all();
        for (auto& t : mWorkers)
            t.join();
    }

    // The result of picture `index`, taken in order from 0; `out.frame` is swapped with the caller's buffers.
    void take(size_t index, Result& out) {
        std::unique_lock lock(mMutex);
        Slot& slot = mSlots[index % mSlots.size()];
        mChanged.wait(lock, [&] { return slot.filled && slot.index == index; });
        std::swap(out, slot.result);
        slot.filled = false;
        mTaken = index + 1;
        lock.unlock();
        mChanged.notify_all();
    }

private:
    struct Slot {
        bool filled = false;
        size_t index = 0;
        Result result;
    };

    void work() {
        PictureDecoder decoder(mRaw);
        FrameMaker maker(mWidth, mHeight);
        DecodedPicture decoded;
        Result result;
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [&] { return mStop || mNext < mTaken + mSlots.size(); });
                if (mStop || mNext >= mPictures.size())
                    return;
                index = mNext++;
            }
            const Picture& picture = mPictures[index];
            result.error.clear();
            result.ok = false;
            // Decode no larger than needed to cover the part of the frame the picture fills.
            int x = 0, y = 0, w = mWidth, h = mHeight;
            if (picture.width > 0 && picture.height > 0)
                FrameMaker::FitRect(mWidth, mHeight, picture.width, picture.height, x, y, w, h);
            if (decoder.decode(picture.path, w, h, decoded, result.error)) {
                result.sourceWidth = decoded.sourceWidth;
                result.sourceHeight = decoded.sourceHeight;
                result.ok = maker.make(decoded, result.frame, result.error);
                if (result.ok && index < mGains.size()) {
                    Frame& f = result.frame;
                    ApplyGain(mGains[index], f.y.data(), f.yStride, f.width, f.height, f.u.data(), f.v.data(),
                              f.cStride, f.width / 2, f.height / 2);
                }
            }
            {
                std::lock_guard lock(mMutex);
                Slot& slot = mSlots[index % mSlots.size()];
                slot.index = index;
                std::swap(slot.result, result);
                slot.filled = true;
            }
            mChanged.notify_all();
        }
    }

    const std::vector<Picture>& mPictures;
    const std::vector<double>& mGains;
    const int mWidth;
    const int mHeight;
    const RawDecode mRaw;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Slot> mSlots;
    size_t mNext = 0;
    size_t mTaken = 0;
    bool mStop = false;
    std::vector<std::thread> mWorkers;
};

} // namespace

MyController::MyController(const MovieOptions& options, const std::atomic<int>& cancelSignal)
    : mOptions(options), mCancel(cancelSignal) {}

void MyController::progressLine(const std::string& json) const {
    std::string line = json + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, left);
        if (w < 0 && errno == EINTR && !cancelled())
            continue;
        if (w <= 0)
            return; // a reader that went away does not stop the movie
        p += w;
        left -= size_t(w);
    }
}

int MyController::run() {
    av_log_set_callback(ffmpegLog);
    const int threads = mOptions.decodeThreads > 0 ? mOptions.decodeThreads : defaultThreads();
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        return kExitFailed;
    };
    auto cancelledExit = [this] {
        std::fprintf(stderr, "Cancelled: no movie was written\n");
        std::fflush(stderr);
        return 128 + mCancel.load();
    };

    // The pictures, in date order.
    std::vector<std::string> paths;
    std::string error;
    if (!mOptions.folder.empty()) {
        if (!ListFolder(mOptions.folder, mOptions.pattern, paths, error))
            return fail(error);
    } else if (!mOptions.listFile.empty()) {
        if (!ReadListFile(mOptions.listFile, paths, error))
            return fail(error);
    } else {
        paths = mOptions.pictures;
    }
    if (paths.empty()) {
        if (!mOptions.folder.empty())
            return fail("No pictures in " + mOptions.folder +
                        (mOptions.pattern.empty() ? "" : " match " + mOptions.pattern));
        return fail("No pictures given");
    }
    paths = OnePicturePerPress(paths, mOptions.rawDecode);
    std::vector<Picture> pictures = ReadAndSortPictures(paths, threads, mOptions.rawDecode);

    // The frame's size, from the first picture whose size can be read.
    auto first = std::find_if(pictures.begin(), pictures.end(), [](const Picture& p) { return p.width > 0; });
    if (first == pictures.end())
        return fail(pictures.size() == 1 ? "The picture " + pictures[0].path + " cannot be read"
                                         : "None of the " + std::to_string(pictures.size()) + " pictures can be read");
    const int firstWidth = first->width, firstHeight = first->height;
    int width = 0, height = 0;
    switch (mOptions.size) {
    case SizeChoice::Original:
        width = evenDown(firstWidth);
        height = evenDown(firstHeight);
        break;
    case SizeChoice::Width:
        width = mOptions.width;
        height = evenNearest(double(firstHeight) * width / firstWidth);
        break;
    case SizeChoice::Scale:
        // The thumbnails' sides: the picture's sides times the factor, rounded; then even.
        width = evenDown(double(std::max(1L, std::lround(firstWidth * mOptions.scale))));
        height = evenDown(double(std::max(1L, std::lround(firstHeight * mOptions.scale))));
        break;
    }
    if (height > 16384 || width > 16384)
        return fail("A movie of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");

    OutputFile output;
    if (!output.create(mOptions.output, mOptions.overwrite, error))
        return fail(error);

    size_t skipped = 0;
    auto skip = [&](const Picture& picture, const std::string& why) {
        zembrak::MyLog("Skipped the picture %s: %s", picture.path.c_str(), why.c_str());
        ++skipped;
    };

    // Smooth flicker measures every picture first; those that cannot be read are left out here.
    std::vector<double> gains;
    if (mOptions.smoothFlicker) {
        std::vector<double> lumas(pictures.size(), -1.0);
        std::vector<std::string> errors(pictures.size());
        size_t measured = 0;
        std::mutex progressMutex;
        parallelFor(
            pictures.size(), threads,
            [&](size_t i) {
                PictureDecoder decoder(mOptions.rawDecode);
                double mean = 0;
                if (decoder.meanLuma(pictures[i].path, mean, errors[i]))
                    lumas[i] = mean;
                std::lock_guard lock(progressMutex);
                const size_t done = ++measured;
                progressLine(nlohmann::json{{"event", "measuring"}, {"done", done}, {"total", pictures.size()}}.dump());
            },
            [this] { return cancelled(); });
        if (cancelled())
            return cancelledExit();
        std::vector<Picture> readable;
        std::vector<std::optional<double>> evs;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (lumas[i] < 0) {
                skip(pictures[i], errors[i]);
            } else {
                evs.push_back(pictures[i].ev);
                readable.push_back(std::move(pictures[i]));
                gains.push_back(lumas[i]);
            }
        }
        pictures = std::move(readable);
        // The steps of an exposure ramp first, then the rolling mean over what they leave.
        const std::vector<double> steps =
            mOptions.exposureDeflicker ? ExposureGains(evs) : std::vector<double>(gains.size(), 1.0);
        for (size_t i = 0; i < gains.size(); ++i)
            gains[i] *= steps[i];
        gains = FlickerGains(gains, std::max(1, int(std::lround(mOptions.flickerWindowSeconds * mOptions.fps))));
        for (size_t i = 0; i < gains.size(); ++i)
            gains[i] = std::clamp(gains[i] * steps[i], 0.25, 4.0);
    }
    if (pictures.empty())
        return fail("None of the pictures can be read");

    MovieEncoder encoder;
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps = mOptions.fps;
    settings.preset = mOptions.preset;
    settings.crf = mOptions.crf;
    if (!encoder.open(output.fd(), settings, error))
        return fail(error);

    progressLine(nlohmann::json{
        {"event", "start"}, {"total", pictures.size()}, {"width", width}, {"height", height}, {"fps", mOptions.fps}}
                     .dump());

    const auto started = Clock::now();
    const size_t skippedBefore = skipped; // those left out while measuring are not in `pictures`
    std::set<std::pair<int, int>> sizesLogged{{firstWidth, firstHeight}};
    size_t frames = 0;
    {
        FramePipeline pipeline(pictures, gains, width, height, threads, mOptions.rawDecode);
        FramePipeline::Result result;
        for (size_t i = 0; i < pictures.size(); ++i) {
            if (cancelled())
                return cancelledExit();
            pipeline.take(i, result);
            if (!result.ok) {
                skip(pictures[i], result.error);
                continue;
            }
            if (sizesLogged.insert({result.sourceWidth, result.sourceHeight}).second)
                zembrak::MyLog("The picture %s is %dx%d, unlike the first picture's %dx%d: scaled to fit the frame "
                               "(later pictures of this size too)",
                               pictures[i].path.c_str(), result.sourceWidth, result.sourceHeight, firstWidth,
                               firstHeight);
            if (!encoder.write(result.frame, error))
                return fail(error);
            ++frames;
            const size_t total = pictures.size() - (skipped - skippedBefore);
            const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
            const double left = double(total - frames) * elapsed / double(frames);
            progressLine(nlohmann::json{
                {"event", "progress"}, {"done", frames}, {"total", total}, {"secondsLeft", std::round(left * 10) / 10}}
                             .dump());
        }
    }
    if (cancelled())
        return cancelledExit();
    if (frames == 0)
        return fail("None of the pictures can be read");
    if (!encoder.finish(error))
        return fail(error);
    if (cancelled())
        return cancelledExit();
    if (!output.commit(error))
        return fail(error);
    progressLine(
        nlohmann::json{{"event", "done"}, {"frames", frames}, {"skipped", skipped}, {"output", mOptions.output}}
            .dump());
    return 0;
}

int RunMovieMaker(int argc, const char* const* argv, const std::atomic<int>& cancelSignal) {
    MovieOptions options;
    std::string error;
    if (!ParseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        std::fflush(stdout);
        return 0;
    }
    MyController controller(options, cancelSignal);
    return controller.run();
}

} // namespace movie_maker
