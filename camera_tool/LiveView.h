#pragma once
// The camera's live view on standard output (shutter_agent --live-view HANDLE), for framing and focusing.
//
// The stream is a run of frames and nothing else: each is its length in bytes (4 bytes, big-endian), then that many
// bytes of one JPEG as the camera made it (docs/ARCHITECTURE.md, "Live view"). It ends cleanly (exit code 0, the
// camera closed, which ends the camera's own live view) when standard input is closed, on SIGTERM or SIGINT, when
// the reader of the stream goes away, or after the time-out. A camera that cannot be reached or has no live view,
// and a frame the camera fails to give, end it with one message on stderr (-1). No picture is taken: nothing on
// the card and nothing in the camera's picture table changes.

#include <array>
#include <cstdint>

#include "MyICA.h" // ICAObject

namespace shutter_agent {

class CameraService;

struct LiveViewStreams {
    int input = 0;  // closed (or at its end) means stop; anything read from it is ignored
    int output = 1; // the frames
};

// Runs the live view of `camera` for up to `timeOutSeconds`; returns the exit code.
int RunLiveView(CameraService& service, ICAObject camera, double timeOutSeconds, LiveViewStreams streams = {});

// The 4 bytes written before a frame of `size` bytes.
std::array<unsigned char, 4> LiveViewFrameHeader(std::uint32_t size);

} // namespace shutter_agent
