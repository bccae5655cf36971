#include "platform/shared/movie.h"

#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/hardware/clock.h"
#include "platform/hardware/framebuffer.h"
#include "platform/hardware/write_whole.h"

namespace {
// Index 16 of the file's 32 colours marks a pixel the frame leaves as it was.
constexpr int unchanged = 16;
// Players show a delay under 2 cs as 10 cs, so no picture is given less.
constexpr int64_t shortest_cs = 2;
constexpr int64_t longest_cs = 65535;  // what a delay field holds

GifFileType* gif = nullptr;
int pending_fd = -1;  // the file, until the first screen says how big the movie is
std::string movie_path;
bool finished = false;
bool movie_lost = false;  // the file could not be written whole
// What giflib gave, written out a picture at a time; once a write fails the
// file is given up and nothing more is written (so closing cannot wait again).
int out_fd = -1;
std::vector<GifByteType> out_buffer;
bool out_broken = false;
const char* out_why = "";
int16_t height = 0;
bool timing = false;        // the first key test has set time zero
int64_t start_ticks = 0;
int64_t written_cs = 0;     // delays written so far
// A frame is written once the next one shows how long it stayed: until then it
// is `pending`, and `shown` is what a player has on screen.
std::vector<uint8_t> shown, pending;
bool have_pending = false;
int64_t pending_end = 0;

int64_t centiseconds(int64_t ticks) { return ((ticks - start_ticks) * 100 + pit_clock_hz / 2) / pit_clock_hz; }

// Recording under way: a screen opened, and nothing failed or finished yet.
bool recording() { return !finished && !shown.empty(); }

void end_movie() {
    gif = nullptr;
    finished = true;
    shown = {};
    pending = {};
}

bool flush_out() {
    if (out_broken) return false;
    if (!out_buffer.empty() && !write_whole(out_fd, out_buffer.data(), out_buffer.size(), out_why))
        out_broken = true;
    out_buffer.clear();
    return !out_broken;
}

int put_bytes(GifFileType*, const GifByteType* bytes, int n) {
    if (out_broken) return 0;
    out_buffer.insert(out_buffer.end(), bytes, bytes + n);
    if (out_buffer.size() >= 65536 && !flush_out()) return 0;
    return n;
}

void close_out() {
    if (out_fd >= 0) close(out_fd);
    out_fd = -1;
    out_buffer = {};
}

void fail(const char* why) {
    std::fprintf(stderr, "pyrlan: PYRLAN_MOVIE: cannot write %s: %s; the movie ends, the run goes on\n",
                 movie_path.c_str(), why);
    movie_lost = true;
    out_broken = true;  // giflib's closing writes nothing more
    int ignored;
    if (gif) EGifCloseFile(gif, &ignored);
    close_out();
    end_movie();
}

// A giflib call that failed: the system's reason where a write failed, else giflib's.
bool ok(int result) {
    if (result == GIF_OK && !out_broken) return true;
    fail(out_broken ? out_why : GifErrorString(gif->Error));
    return false;
}

bool put_delay(int64_t cs, bool transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = int(cs);
    gcb.TransparentColor = transparent ? unchanged : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    return ok(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext));
}

bool start_file() {
    int error = 0;
    out_fd = pending_fd;
    pending_fd = -1;
    gif = EGifOpen(nullptr, put_bytes, &error);
    if (!gif) {
        fail(GifErrorString(error));
        return false;
    }
    EGifSetGifVersion(gif, true);
    GifColorType colours[32] = {};
    for (int i = 0; i < 16; ++i)
        colours[i] = {GifByteType(default_palette[i] >> 16), GifByteType(default_palette[i] >> 8),
                      GifByteType(default_palette[i])};
    ColorMapObject* map = GifMakeMapObject(32, colours);
    errno = 0;
    const bool described = ok(EGifPutScreenDesc(gif, screen_width, height, 8, 0, map));
    GifFreeMapObject(map);
    if (!described) return false;
    // Played over and over, as shared animations are.
    static const GifByteType app[] = "NETSCAPE2.0";
    static const GifByteType forever[] = {1, 0, 0};
    return ok(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE)) && ok(EGifPutExtensionBlock(gif, 11, app)) &&
           ok(EGifPutExtensionBlock(gif, 3, forever)) && ok(EGifPutExtensionTrailer(gif));
}

// Writes the pending picture, as the rectangle where it differs from what is shown.
bool write_pending() {
    errno = 0;
    const bool first = !gif;  // the file starts with the first picture
    if (first && !start_file()) return false;
    int64_t delay = centiseconds(pending_end) - written_cs;
    written_cs += delay;
    int left = 0, top = 0, right = screen_width - 1, bottom = height - 1;
    if (!first) {
        left = screen_width, top = height, right = -1, bottom = -1;
        for (int y = 0; y < height; ++y) {
            const uint8_t* a = &shown[size_t(y) * screen_width];
            const uint8_t* b = &pending[size_t(y) * screen_width];
            if (!std::memcmp(a, b, screen_width)) continue;
            if (top > y) top = y;
            bottom = y;
            int x1 = 0, x2 = screen_width - 1;
            while (a[x1] == b[x1]) ++x1;
            while (a[x2] == b[x2]) --x2;
            if (x1 < left) left = x1;
            if (x2 > right) right = x2;
        }
        if (right < 0) left = right = top = bottom = 0;  // the same picture again: one unchanged pixel
    }
    const int w = right - left + 1;
    if (!put_delay(delay < longest_cs ? delay : longest_cs, !first) ||
        !ok(EGifPutImageDesc(gif, left, top, w, bottom - top + 1, false, nullptr)))
        return false;
    GifPixelType line[screen_width];
    for (int y = top; y <= bottom; ++y) {
        const uint8_t* a = &shown[size_t(y) * screen_width];
        const uint8_t* b = &pending[size_t(y) * screen_width];
        for (int x = left; x <= right; ++x) line[x - left] = !first && a[x] == b[x] ? unchanged : b[x];
        if (!ok(EGifPutLine(gif, line, w))) return false;
    }
    // A stay longer than a delay can say goes on in unchanged one-pixel frames.
    for (delay -= longest_cs; delay > 0; delay -= longest_cs) {
        line[0] = unchanged;
        if (!put_delay(delay < longest_cs ? delay : longest_cs, true) ||
            !ok(EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr)) || !ok(EGifPutLine(gif, line, 1)))
            return false;
    }
    shown.swap(pending);
    have_pending = false;
    // Out a picture at a time, so a pipe's reader sees the movie as it goes.
    if (!flush_out()) {
        fail(out_why);
        return false;
    }
    return true;
}

// The screen at emulated time `ticks`, the end of the frame that drew it.
void take(int64_t ticks) {
    const size_t size = size_t(height) * screen_width;
    if (have_pending && !std::memcmp(pending.data(), &screen.pixels[0][0], size)) {
        pending_end = ticks;  // nothing changed: the picture stays longer
        return;
    }
    // A picture too short to be seen gives its time to the next one.
    if (have_pending && centiseconds(pending_end) - written_cs >= shortest_cs && !write_pending()) return;
    pending.assign(&screen.pixels[0][0], &screen.pixels[0][0] + size);
    for (uint8_t& p : pending) p &= 0x0F;
    pending_end = ticks;
    have_pending = true;
}
}  // namespace

void movie_record_to(int fd, const std::string& path) {
    pending_fd = fd;
    movie_path = path;
}

void movie_screen_opened() {
    if (pending_fd < 0 || finished) return;
    height = screen.height;
    shown.assign(size_t(height) * screen_width, 0);
    timing = have_pending = false;
}

void movie_frame(int64_t ticks) {
    if (!recording() || !screen.graphics) return;
    // The first key test comes before any frame: it starts the clock.
    if (!timing) {
        timing = true;
        start_ticks = ticks;
        return;
    }
    take(ticks);
}

void movie_screen_closed(int64_t ticks) {
    if (!recording()) return;
    if (!timing) {
        timing = true;  // no frame was drawn: the screen as it stands is the movie
        start_ticks = ticks;
    }
    take(ticks);
    if (finished || (have_pending && !write_pending())) return;
    int error = 0;
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;  // frees gif either way
    gif = nullptr;
    // giflib does not say whether its trailer was written: the flush does.
    if (!closed || !flush_out()) return fail(out_broken ? out_why : GifErrorString(error));
    close_out();
    end_movie();
}

bool movie_failed() { return movie_lost; }
