/*
 * Drives a PulseAudio main loop by hand on the calling thread, one prepare, poll and dispatch at a
 * time, until the context is ready, has failed or runs out of time.
 */
#include "host/native/input/sound_server.h"

#include <pulse/pulseaudio.h>

#include <chrono>

server_answer probe_sound_server(int timeout_ms, std::string& where) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return server_answer::none_there;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "pyrlan");
    // Stands for every way out of the loop but two: ready gives answered, the deadline gives
    // silent.
    server_answer answer = server_answer::none_there;
    // Never start a server: SDL decides what to do where there is none.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                answer = server_answer::answered;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // In microseconds, as pa_mainloop_prepare takes it: a timeout_ms of 500 starts near
            // 500000 and shrinks with each pass.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                answer = server_answer::silent;
                break;
            }
            // A signal cuts the poll short; the loop looks at the time again.
            if (pa_mainloop_prepare(loop, int(left)) < 0) break;
            pa_mainloop_poll(loop);
            if (pa_mainloop_dispatch(loop) < 0) break;
        }
    }
    // The string belongs to the context, so it is copied before the unref below.
    const char* server = context ? pa_context_get_server(context) : nullptr;
    where = server ? server : "";
    // The context goes first, as it works through the loop's API.
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return answer;
}
