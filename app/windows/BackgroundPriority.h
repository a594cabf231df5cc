#pragma once
// The window's thread comes first. Decoding pictures for the window (the picture view, the preview loop, the film
// strip) is work that nobody waits for while it runs, so its worker threads run at a lower scheduling priority (a
// higher nice value) than the thread that runs the window: on a machine with few cores a picture being decoded
// never keeps the window's event loop, or the tools' completions it delivers, waiting for a core. The decode
// itself is unchanged and still gets every core nobody else wants. Linux sets the nice value per thread; a
// failure to set it leaves the priority as it was and changes nothing else.

namespace zembrak {

// How much lower than the thread that made it a decoding thread runs.
inline constexpr int kDecoderNiceIncrement = 10;

// Lowers the calling thread's priority once by kDecoderNiceIncrement; later calls on the same thread do nothing.
// For worker threads that decode for the window.
void MakeThisThreadADecoder();

} // namespace zembrak
