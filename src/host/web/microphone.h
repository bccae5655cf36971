// What the page's pacing asks of the microphone, between frames.
#pragma once

// True while the microphone is in use and its bursts have not yet reached
// time t (monotonic seconds) though it still delivers: the next frame waits.
bool microphone_behind(double t);
