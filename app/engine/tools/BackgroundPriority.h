#pragma once
// The window's thread comes first. The app's own work that nobody waits for while it runs (uploads, which do the
// network's heavy lifting; decoding pictures for the window) runs at a lower scheduling priority (a higher nice
// value) than the thread that runs the window, so that on a machine with few cores an upload being hashed and sent
// or a picture being decoded never keeps the window's event loop waiting for a core. The work itself is unchanged
// and still gets every core nobody else wants. Linux sets the nice value per thread; a failure to set it leaves
// the priority as it was and changes nothing else.

namespace zembrak {

// How much lower than the app's window thread an upload runs: enough for the window and the camera tool to win a
// core at once, little enough that uploads still get their share beside the user's other programs. The camera
// tool keeps the app's own priority: a take that waited for a core could miss its tick.
inline constexpr int kToolNiceIncrement = 5;
// Decoding for the window: only what it shows waits for it.
inline constexpr int kDecoderNiceIncrement = 10;

// Lowers the priority of the child process `pid` (started by the calling thread, not yet reaped) by `increment`
// below the calling thread's.
void LowerChildPriority(int pid, int increment);
// Lowers the calling thread's priority once by kDecoderNiceIncrement; later calls on the same thread do nothing.
// For worker threads that decode for the window.
void MakeThisThreadADecoder();

} // namespace zembrak
