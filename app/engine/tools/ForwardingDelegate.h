#pragma once
// The delegate an object hands to a tool client: it forwards each result to its owner while the owner lives. A
// request holds a share of its delegate until its result has been delivered, which may be after the owner has
// gone; the owner calls forget() as it goes, and the results that arrive later are dropped.
//
//   class Owner::CameraDelegate final
//       : public ForwardingDelegate<DSLRCommandLineControllerDelegate, Owner, &Owner::onCameraResult> {
//       using ForwardingDelegate::ForwardingDelegate;
//   };

#include "tools/AmazonS3UploadCommandLineController.h"
#include "tools/DSLRCommandLineController.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace zembrak {

// Each delegate interface's result operation, handed on to the forwarding delegate `Forwarder`.
template <class Interface, class Forwarder> class ToolResultReceiver;

template <class Forwarder>
class ToolResultReceiver<DSLRCommandLineControllerDelegate, Forwarder> : public DSLRCommandLineControllerDelegate {
public:
    void onCommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                            int32_t retCode, bool timedOut, void* userData) final {
        static_cast<Forwarder&>(*this).forward(jsonObj, withStrErr, retCode, timedOut, userData);
    }
};

template <class Forwarder>
class ToolResultReceiver<AmazonS3UploadCommandLineControllerDelegate, Forwarder>
    : public AmazonS3UploadCommandLineControllerDelegate {
public:
    void onAamazonS3CommandCompleteWithStdOutJSonObj(const nlohmann::ordered_json& jsonObj, const QString& withStrErr,
                                                     int32_t retCode, bool timedOut, void* userData) final {
        static_cast<Forwarder&>(*this).forward(jsonObj, withStrErr, retCode, timedOut, userData);
    }
};

// `Interface` is the tool client's delegate interface; `Handler` the owner's member that takes the result, with
// the interface's arguments.
template <class Interface, class Owner,
          void (Owner::*Handler)(const nlohmann::ordered_json&, const QString&, int32_t, bool, void*)>
class ForwardingDelegate : public ToolResultReceiver<Interface, ForwardingDelegate<Interface, Owner, Handler>> {
public:
    explicit ForwardingDelegate(Owner* owner) : mOwner(owner) {}
    void forget() { mOwner = nullptr; }

private:
    friend ToolResultReceiver<Interface, ForwardingDelegate>;
    void forward(const nlohmann::ordered_json& jsonObj, const QString& withStrErr, int32_t retCode, bool timedOut,
                 void* userData) {
        if (mOwner)
            (mOwner->*Handler)(jsonObj, withStrErr, retCode, timedOut, userData);
    }

    Owner* mOwner;
};

} // namespace zembrak
