#pragma once
// The movie's encoder and container, through FFmpeg's libraries: H.264 by libx264 (yuv420p, the given preset
// and constant-quality factor), in MP4, written to an open file descriptor (the output file's temporary, see
// OutputFile). Frames are numbered from 0 at the frame rate.

#include "FrameMaker.h"

#include <memory>
#include <string>

namespace movie_maker {

struct EncoderSettings {
    int width = 0;
    int height = 0;
    int fps = 30;
    std::string preset = "medium";
    int crf = 23;
};

class MovieEncoder {
public:
    MovieEncoder();
    ~MovieEncoder();
    MovieEncoder(const MovieEncoder&) = delete;
    MovieEncoder& operator=(const MovieEncoder&) = delete;

    // Each false return sets `error` to one line naming what failed, with FFmpeg's reason.
    bool open(int fd, const EncoderSettings& settings, std::string& error);
    bool write(const Frame& frame, std::string& error);
    // Drains the encoder and writes the container's index. The descriptor is left open, not yet flushed.
    bool finish(std::string& error);

private:
    struct State;
    std::unique_ptr<State> mState;
};

} // namespace movie_maker
