// The page as the PC's monitor and keyboard. The program runs on the page's
// own thread; whenever it sleeps (the paced clock, a wait for a key) it yields
// to the browser, which then runs the key handlers and draws.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/framebuffer.h"
#include "platform/hardware/keyboard.h"
#include "platform/machine.h"
#include "platform/shared/afterglow.h"
#include "platform/host.h"
#include "host/web/microphone.h"

namespace {
// Hands the page a new picture, as RGBA, rows first to last and columns left to
// right changed; it draws them at once, or at its next animation frame when it
// drew one less than a frame ago.
EM_JS(void, page_present, (const uint8_t* rgba, int width, int height, int first, int last, int left, int right),
      { Module.pyrlanPresent(rgba, width, height, first, last, left, right); });
// True once the page has drawn the last picture: no newer one is made before.
EM_JS(int, page_wants_picture, (), { return Module.pyrlanWantsPicture ? 1 : 0; });
// The adapter went back to text mode: the page shows its text screen again.
EM_JS(void, page_text_mode, (), { Module.pyrlanTextMode(); });
// The page's title, as the window's: "Pyrlan - " and the source.
EM_JS(void, page_title, (const char* title), { Module.pyrlanTitle(UTF8ToString(title)); });

std::deque<int> page_keys;  // filled by the page's handlers while the program yields

int64_t page_ns() { return int64_t(emscripten_get_now() * 1e6); }

int64_t last_yield_ns = 0;  // when the page last had its turn

// The program sleeps: the page draws and takes keys meanwhile.
void page_sleep(unsigned ms) {
    emscripten_sleep(ms);
    last_yield_ns = page_ns();
}

// The paced clock asks for its sleeps in the middle of a frame, from inside
// the timer's port: they are owed, and taken between frames instead, so
// nothing in the capture loop ever unwinds.
int64_t owed_until_ns = 0;
void page_sleep_until(int64_t ns) {
    if (owed_until_ns < ns) owed_until_ns = ns;
}

// Between frames, on the paced clock: a frame is begun only once the wall
// has reached its end (taken to last as long as the longest so far), so
// every sample it reads, the microphone's too, has already happened. A
// backlog is dropped here, before the wait, and never within the frame.
double emulated_at_last_test = 0.0, frame_seconds = 0.0;
void pace_between_frames() {
    clock_catch_up();
    const double now = clock_seconds();
    if (now - emulated_at_last_test > frame_seconds) frame_seconds = now - emulated_at_last_test;
    emulated_at_last_test = now;
    int64_t until = int64_t(clock_wall_seconds(now + frame_seconds) * 1e9);
    if (until < owed_until_ns) until = owed_until_ns;
    owed_until_ns = 0;
    const int64_t left_ns = until - int64_t(monotonic_seconds() * 1e9);
    if (left_ns > 0) page_sleep(unsigned((left_ns + 999999) / 1000000));
    // Bursts the page's audio callback has not yet delivered are waited for
    // here, as long as it still delivers.
    while (microphone_behind(clock_wall_seconds(now + frame_seconds))) page_sleep(1);
}

class page_output : public display_output {
public:
    void open() override {
        shown_ = screen.generation - 1;
        whole_ = true;  // every row of the new mode is drawn
        if (glow_) glow_->clear();
        fading_ = false;
        page_title(("Pyrlan - " + adc_description()).c_str());
    }
    void close() override { page_text_mode(); }

    void service() override {
        while (!page_keys.empty()) {
            keyboard_push(page_keys.front());
            page_keys.pop_front();
        }
        present();
        if (machine().clock == clock_kind::paced) pace_between_frames();
        // The virtual clock never sleeps: let the page draw and take keys now and then.
        if (page_ns() - last_yield_ns > 30'000'000) page_sleep(0);
    }

    void wait_for_input(int timeout_ms) override {
        // Short slices: a key is taken within 10 ms, and a glow goes on fading meanwhile.
        for (int waited = 0; waited < timeout_ms && page_keys.empty(); waited += 10) {
            page_sleep(10);
            if (fading_) present();
        }
    }

    page_output() {
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = shown_colour(uint8_t(i));
            // Little-endian RGBA in memory: R, G, B, then an opaque A.
            colours_[i] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
        }
        if (const int ms = machine().persistence_ms) {
            glow_ = std::make_unique<afterglow>(ms);
            glowing_ = std::make_unique<framebuffer>();
        }
    }

private:
    // The newest screen to the page, once it has drawn the last; with a
    // persistence set, as the phosphor shows it, again while it fades.
    void present() {
        if (!screen.graphics || (screen.generation == shown_ && !fading_) || !page_wants_picture()) return;
        shown_ = screen.generation;
        const framebuffer* fb = &screen;
        if (glow_) {
            *glowing_ = screen;
            fading_ = glow_->apply(*glowing_, int64_t(emscripten_get_now()));
            fb = glowing_.get();
        }
        // Only what changed is converted and drawn: the rows, and the columns
        // of the 8-pixel words that changed (a spectrum moves in the plot
        // alone). Compared a word at a time: the libc's memcmp goes byte by byte.
        constexpr int words = screen_width / 8;
        static_assert(screen_width % 8 == 0);
        int first = fb->height, last = -1, left = words, right = -1;
        for (int y = 0; y < fb->height; ++y) {
            int from = 0, to = words - 1;
            if (!whole_) {
                const uint8_t* now = fb->pixels[y];
                const uint8_t* was = last_[y];
                while (from < words && same_word(now, was, from)) ++from;
                if (from == words) continue;
                while (same_word(now, was, to)) --to;
            }
            std::memcpy(&last_[y][from * 8], &fb->pixels[y][from * 8], (to - from + 1) * 8);
            for (int x = from * 8; x < (to + 1) * 8; ++x) rgba_[y][x] = colours_[fb->pixels[y][x]];
            if (first > y) first = y;
            last = y;
            if (left > from) left = from;
            if (right < to) right = to;
        }
        whole_ = false;
        if (last >= 0)
            page_present(reinterpret_cast<const uint8_t*>(rgba_), screen_width, fb->height, first, last, left * 8,
                         right * 8 + 7);
    }

    static bool same_word(const uint8_t* a, const uint8_t* b, int word) {
        uint64_t x, y;
        std::memcpy(&x, a + word * 8, 8);
        std::memcpy(&y, b + word * 8, 8);
        return x == y;
    }

    uint32_t colours_[256];
    uint32_t rgba_[max_screen_height][screen_width];
    uint8_t last_[max_screen_height][screen_width];  // the pixel values last drawn
    uint32_t shown_ = 0;
    bool whole_ = true, fading_ = false;
    std::unique_ptr<afterglow> glow_;
    std::unique_ptr<framebuffer> glowing_;
};

display_output* current = nullptr;
}  // namespace

// A key press on the page, as the window delivers it (0 where it has no ASCII code).
extern "C" EMSCRIPTEN_KEEPALIVE void pyrlan_key(int code) {
    if (page_keys.size() < 64) page_keys.push_back(code);
}

// The built-in VGA font's 16 rows for a character, for the page's text screen.
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* pyrlan_glyph(int code) {
    extern const uint8_t font_8x16[256][16];
    return font_8x16[code & 0xFF];
}

bool output_select(display_kind, std::string& error) {
    // A busy wait would hold the page's only thread: nothing would be drawn.
    if (machine().clock == clock_kind::real) {
        error = "PYRLAN_CLOCK=\"real\" is not valid in a browser, whose page a busy wait would freeze; use paced or "
                "virtual";
        return false;
    }
    // The page is the one display: a terminal's or none are not to be had.
    if (const char* v = std::getenv("PYRLAN_DISPLAY"); v && std::strcmp(v, "auto") && std::strcmp(v, "window")) {
        error = std::string("PYRLAN_DISPLAY=\"") + v + "\" is not valid in a browser, whose display is the page; use auto or window";
        return false;
    }
    if (const char* v = std::getenv("PYRLAN_TERMINAL_FORMAT")) {
        error = std::string("PYRLAN_TERMINAL_FORMAT=\"") + v +
                "\" is not valid in a browser, which has no terminal display; leave it unset";
        return false;
    }
    clock_use_wall(nullptr, page_sleep_until);
    clock_catch_up_between_frames_only(true);
    current = new page_output;
    return true;
}

display_output& output() { return *current; }
