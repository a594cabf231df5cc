/*
 * Turns each camera request into one run of the tool and, on the way back, reads camera status out
 * of the results that carry it. A request method builds an argument list, and runTool adds the
 * environment and hands both to the inherited doCommandLineWithArgs. Camera lists and takes first
 * pass their delegate through tapped(), which wraps it in a StatusTap when an observer is set; the
 * other requests hand their delegate on as it is. The observer, its interval and the time of the
 * last ask are plain members without a lock, shared by the request methods and the completions, so
 * all of these must stay on the main thread.
 */
#include "tools/DSLRCommandLineController.h"

#include "tools/ToolClientSupport.h"

#include <QtGlobal>

#include <cmath>
#include <cstdint>

namespace zembrak {

namespace {

constexpr const char* kNetworkCamerasVariable = "SHUTTER_AGENT_NETWORK_CAMERAS";
constexpr const char* kCameraStatusVariable = "SHUTTER_AGENT_CAMERA_STATUS";

// A number of the take result read as an integer of type T; a missing key or a non-number reads as 0.
template <typename T> T JSonNumber(const nlohmann::ordered_json& dict, const char* key) {
    if (!dict.is_object())
        return 0;
    auto it = dict.find(key);
    if (it == dict.end())
        return 0;
    // Must come before the signed test: is_number_integer() is true for unsigned values as well,
    // and one above the int64 range would then be read as int64. The final cast keeps the low bits
    // only, so 4294967297 read as uint32_t gives 1.
    if (it->is_number_unsigned()) {
        const auto v = it->template get<uint64_t>();
        return static_cast<T>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->template get<int64_t>();
        return static_cast<T>(v);
    }
    if (it->is_number_float()) {
        const double v = it->template get<double>();
        // The largest int64 has no double of its own: it rounds up to 2^63, which is already beyond the range.
        constexpr double kBeyondInt64 = 9223372036854775808.0;
        // Converting a NaN, an infinity or an out-of-range double to an integer is undefined, so
        // these are turned away before the cast; exactly -2^63 still fits and passes. The fraction
        // is then cut towards zero: 3.9 gives 3, and -2.5 read as int32_t gives -2.
        if (!std::isfinite(v) || v < -kBeyondInt64 || v >= kBeyondInt64)
            return 0;
        return static_cast<T>(static_cast<int64_t>(v));
    }
    return 0;
}

QString JSonText(const nlohmann::ordered_json& dict, const char* key) {
    if (!dict.is_object())
        return {};
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Shows a result to the client's status observer, then hands it on to the requester. It holds the client weakly:
// a result that arrives after the client has gone reaches the requester alone.
class DSLRCommandLineController::StatusTap final : public DSLRCommandLineControllerDelegate {
public:
    using Look = std::function<void(DSLRCommandLineController&, const nlohmann::ordered_json&)>;
    StatusTap(std::weak_ptr<DSLRCommandLineController> client, std::shared_ptr<DSLRCommandLineControllerDelegate> inner,
              Look look)
        : mClient(std::move(client)), mInner(std::move(inner)), mLook(std::move(look)) {}

    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) override {
        // The observer is served first, so it has the new status by the time the requester reacts.
        // The share of the client taken here is dropped before the requester is called.
        if (auto client = mClient.lock())
            mLook(*client, jsonObj);
        if (mInner)
            mInner->onCommandCompleteWithStdOutJSonObj(jsonObj, withStrErr, retCode, timedOut, userData);
    }

private:
    std::weak_ptr<DSLRCommandLineController> mClient;
    std::shared_ptr<DSLRCommandLineControllerDelegate> mInner;
    Look mLook;
};

// Accepts any JSON, the null of a failed run included: every field then comes out as 0 or empty,
// so objPic == 0 tells that there is no picture.
TakenPicture ReadTakenPicture(const nlohmann::ordered_json& result) {
    TakenPicture taken;
    taken.objPic = JSonNumber<ICAObject>(result, "icao");
    taken.width = JSonNumber<int32_t>(result, "0100");
    taken.height = JSonNumber<int32_t>(result, "0101");
    taken.date = JSonText(result, "9003");
    taken.bytes = JSonNumber<uint32_t>(result, "isiz");
    return taken;
}

DSLRCommandLineController::DSLRCommandLineController()
    : DSLRCommandLineController(FindToolPath(QStringLiteral("shutter_agent")),
                                std::make_shared<CommandLineController>()) {}

DSLRCommandLineController::DSLRCommandLineController(QString toolPath, std::shared_ptr<CommandLineController> runner)
    : ToolClient(std::move(toolPath), std::move(runner)) {}

void DSLRCommandLineController::setCameraStatusObserver(CameraStatusObserver observer, double askEverySeconds) {
    mStatusObserver = std::move(observer);
    mStatusAskEvery = std::chrono::duration<double>(askEverySeconds);
    // Forgetting the last ask makes the next take ask at once, rather than waiting out an interval
    // begun under the previous observer.
    mStatusAskedAt.reset();
}

std::shared_ptr<DSLRCommandLineControllerDelegate>
DSLRCommandLineController::tapped(std::shared_ptr<DSLRCommandLineControllerDelegate> delegate,
                                  std::function<void(DSLRCommandLineController&, const nlohmann::ordered_json&)> look) {
    // Decided when the request starts: one started without an observer stays unwrapped, even if an
    // observer is set before its result arrives. The wrapped case needs the client to be owned by
    // a std::shared_ptr, as shared_from_this() throws otherwise.
    if (!mStatusObserver)
        return delegate;
    auto self = std::static_pointer_cast<DSLRCommandLineController>(shared_from_this());
    return std::make_shared<StatusTap>(self, std::move(delegate), std::move(look));
}

bool DSLRCommandLineController::runTool(const QStringList& args, double timeOut,
                                        std::shared_ptr<DSLRCommandLineControllerDelegate> delegate, void* userData,
                                        const EnvironmentAdditions& more) {
    EnvironmentAdditions env = more;
    // Read afresh for each run, so a changed network camera takes effect with the next request and
    // leaves the runs under way alone.
    for (auto& variable : toolEnvironment())
        env.push_back(std::move(variable));
    return doCommandLineWithArgs(args, timeOut, std::move(delegate), userData, env);
}

EnvironmentAdditions DSLRCommandLineController::toolEnvironment() const {
    // The chosen camera comes first, then any the app itself was started with; the tool drops an address given
    // twice.
    EnvironmentAdditions env;
    // With "camA" chosen and "camB,camC" inherited, the child gets "camA,camB,camC". A blank
    // inherited value is left out, which avoids a trailing comma. With no camera chosen nothing is
    // added, and the child simply inherits the app's own variable.
    if (!mNetworkCamera.isEmpty()) {
        const QString inherited = qEnvironmentVariable(kNetworkCamerasVariable);
        env.emplace_back(QString::fromLatin1(kNetworkCamerasVariable),
                         inherited.trimmed().isEmpty() ? mNetworkCamera : mNetworkCamera + u',' + inherited);
    }
    return env;
}

bool DSLRCommandLineController::getCameraListWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData) {
    auto delegate = tapped(std::move(withDelegate), [](DSLRCommandLineController& client, const auto& list) {
        if (!list.is_array() || !client.mStatusObserver)
            return;
        for (const auto& camera : list) {
            // For an entry that is not an object the iterator is set to end(), so the one test
            // below covers both a wrong kind of entry and a missing key.
            const auto icao = camera.is_object() ? camera.find("icao") : camera.end();
            // Stricter than JSonNumber: an oversized number is skipped, not cut, because
            // 4294967297 would otherwise become handle 1 and its status would be shown for another
            // camera.
            if (icao == camera.end() || !icao->is_number_unsigned() || icao->template get<uint64_t>() > UINT32_MAX)
                continue;
            const auto handle = ICAObject(icao->template get<uint64_t>());
            if (handle != 0)
                client.mStatusObserver(handle, CameraStatusFromJSon(camera).value_or(CameraStatus{}));
        }
    });
    return runTool({QStringLiteral("--camera-list")}, timeOut, std::move(delegate), userData);
}

bool DSLRCommandLineController::takePhotoWithTimeOut(double timeOut,
                                                     std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                     void* userData, ICAObject withCamera) {
    // Seldom: battery and cards change slowly, and each ask costs the take some camera round trips.
    const auto now = std::chrono::steady_clock::now();
    // One time stamp serves all cameras. With an interval of 60 s, a take at 0 s asks, one at 30 s
    // does not, whichever camera it uses, and one at 60 s asks again.
    const bool ask = mStatusObserver && (!mStatusAskedAt || now - *mStatusAskedAt >= mStatusAskEvery);
    EnvironmentAdditions env;
    if (ask) {
        // Stamped at the request, not at the result, so takes started while this one still runs do
        // not ask too.
        mStatusAskedAt = now;
        env.emplace_back(QString::fromLatin1(kCameraStatusVariable), QStringLiteral("1"));
    }
    auto delegate =
        tapped(std::move(withDelegate), [ask, withCamera](DSLRCommandLineController& client, const auto& picture) {
            if (!client.mStatusObserver)
                return;
            if (!picture.is_object()) {
                // The take failed: the next one asks again.
                if (ask)
                    client.mStatusAskedAt.reset();
                return;
            }
            std::optional<CameraStatus> status = CameraStatusFromJSon(picture);
            if (!status && ask)
                status = CameraStatus{}; // asked, and the camera tells none
            // A status that came without being asked for is passed on as well. When none was asked
            // for and none came, the observer is not called, so silence is not mistaken for a
            // camera that tells nothing.
            if (status)
                client.mStatusObserver(withCamera, *status);
        });
    return runTool({QStringLiteral("--take-picture"), QString::number(withCamera)}, timeOut, std::move(delegate),
                   userData, env);
}

bool DSLRCommandLineController::downloadPhotoWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    const QString& picPath, const QString& thumPath, double thumPct, ICAObject withPic, bool shouldDelete,
    const QStringList& companionPaths) {
    // Six decimals as "%lf" writes them (0.1 gives 0.100000), but always with a point: the app runs in the
    // user's locale, the tool reads the C form.
    const QString pct = QString::number(thumPct, 'f', 6);
    QStringList args{QStringLiteral("--download-image"), QString::number(withPic),
                     QStringLiteral("--file-name"),      picPath,
                     QStringLiteral("--thum-file-name"), thumPath,
                     QStringLiteral("--thum-percent"),   pct};
    // The option is repeated once per companion, in the caller's order, since the names are
    // matched to the picture's companions by position.
    for (const QString& companion : companionPaths)
        args << QStringLiteral("--companion-file-name") << companion;
    // Never a forced delete: a picture whose download failed stays on the camera, to be fetched again.
    if (shouldDelete)
        args << QStringLiteral("--delete-image");
    return runTool(args, timeOut, std::move(withDelegate), userData);
}

bool DSLRCommandLineController::deletePhotoWithTimeOut(double timeOut,
                                                       std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate,
                                                       void* userData, ICAObject withPic) {
    // Here the option is followed by the picture's handle; in a download the same option stands
    // alone and applies to the picture being fetched.
    return runTool({QStringLiteral("--delete-image"), QString::number(withPic)}, timeOut, std::move(withDelegate),
                   userData);
}

bool DSLRCommandLineController::getTakenPicturesWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    ICAObject withCamera) {
    return runTool({QStringLiteral("--taken-pictures"), QString::number(withCamera)}, timeOut, std::move(withDelegate),
                   userData);
}

bool DSLRCommandLineController::getCameraSettingsWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    ICAObject withCamera) {
    return runTool({QStringLiteral("--get-settings"), QString::number(withCamera)}, timeOut, std::move(withDelegate),
                   userData);
}

bool DSLRCommandLineController::setCameraSettingsWithTimeOut(
    double timeOut, std::shared_ptr<DSLRCommandLineControllerDelegate> withDelegate, void* userData,
    ICAObject withCamera, const SettingValues& values) {
    QStringList args{QStringLiteral("--set-settings"), QString::number(withCamera)};
    // Each pair becomes one element of the list, such as "iso=400", so a value with spaces stays
    // whole. Order and repeated names are kept as given; with no pairs the tool is still started,
    // with the camera's handle alone.
    for (const auto& [name, value] : values)
        args << name + u'=' + value;
    return runTool(args, timeOut, std::move(withDelegate), userData);
}

} // namespace zembrak
