// Writing a file the run keeps as it goes (a recording, a movie), which may be
// a pipe or a FIFO: a slow reader is waited for while the run goes on, but
// once a signal has asked the run to end, a reader that takes nothing for a
// while is given up on, so a stalled pipe cannot hold the ending.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/hardware/keyboard.h"

// How long a run told to end waits for a reader that takes nothing.
inline constexpr int64_t stalled_reader_ms = 500;

inline int64_t write_whole_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes all n bytes; false, with why set, if it could not.
inline bool write_whole(int fd, const void* data, size_t n, const char*& why) {
    // Never blocked inside write(): waiting is done here, where a signal is seen.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const char* p = static_cast<const char*>(data);
    int64_t stalled_since = -1;
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            stalled_since = -1;
            continue;
        }
        if (w == 0) {
            why = "nothing could be written";
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            why = std::strerror(errno);
            return false;
        }
        if (keyboard_signalled()) {
            const int64_t now = write_whole_now_ms();
            if (stalled_since < 0) stalled_since = now;
            if (now - stalled_since >= stalled_reader_ms) {
                why = "its reader took nothing after the run was told to end";
                return false;
            }
        }
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, 50);  // a slice: a signal on another thread is seen this late at most
    }
    return true;
}
