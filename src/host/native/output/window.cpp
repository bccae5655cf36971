// The screen in an SDL2 window, on the presenter thread: scaled by the largest
// whole factor that fits and letterboxed, or, where not even 1x fits, averaged
// down so a one-pixel bar stays visible, only dimmer. The scaling is our own,
// into the window's surface: no GPU or GL path is needed, and a software one
// would cost more. Modifier keys alone are no keystroke, and the monitor's own
// keys (fullscreen, screenshot) never reach the program.
#include <SDL.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/framebuffer.h"
#include "platform/hardware/interrupts.h"
#include "platform/shared/afterglow.h"
#include "platform/host.h"
#include "host/native/output/presenter.h"
#include "platform/shared/snapshot.h"

namespace {
// Both modes fill a 4:3 monitor, as the 640x350 mode did on an EGA screen.
constexpr int shown_width = 640, shown_height = 480;

bool desktop_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

// Only a desktop will do: SDL's off-screen and console drivers would open a
// window no one sees and wait for keys no one can press.
bool start_desktop_video() {
    // Signals are the program's own, whatever part of SDL runs.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window's surface goes straight to the desktop (shared memory on X11),
    // not through a GL texture that a machine without a GPU renders in software.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (!std::strcmp(driver, "x11") || !std::strcmp(driver, "wayland"))) return true;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError("SDL found only the \"%s\" video driver, which shows nothing", driver ? driver : "?");
    return false;
}

bool is_modifier(SDL_Keycode k) {
    switch (k) {
        case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
        case SDLK_LGUI: case SDLK_RGUI: case SDLK_MODE: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR:
        case SDLK_SCROLLLOCK:
            return true;
        default:
            return false;
    }
}

// The window's output, for the X error handlers, which Xlib calls with no context.
threaded_output* shown_on = nullptr;

// Xlib ends the process from whichever thread finds the X connection gone,
// tearing down what the program's thread is still using. Instead the run ends
// the normal way, and this thread (the presenter's) never returns into Xlib.
pthread_t presenter_thread;
int on_x_connection_lost(Display*) {
    static std::atomic<bool> seen{false};
    if (!seen.exchange(true)) std::fprintf(stderr, "pyrlan: the window's X display went away; the run ends\n");
    if (shown_on) shown_on->abandon();
    // The program's thread finds it only while waking the presenter; it cannot
    // go back into Xlib either, and it may hold what the presenter needs: the
    // run ends here, the normal way.
    if (!pthread_equal(pthread_self(), presenter_thread)) ctrl_break_now();
    for (;;) pause();
}

// The window destroyed from outside (xkill, a window manager gone wrong): as
// closing it. Every other error is SDL's to have expected; none ends the process.
int on_x_error(Display*, XErrorEvent* e) {
    if (shown_on && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        shown_on->close_requested();
    }
    return 0;
}

class window_backend : public presenter_backend {
public:
    bool start(std::string& error) override {
        const char* why = nullptr;
        if (!desktop_named()) why = "DISPLAY and WAYLAND_DISPLAY are unset";
        else if (!start_desktop_video()) why = SDL_GetError();
        if (why) {
            error = std::string("PYRLAN_DISPLAY=window: no graphical display could be opened (") + why +
                    "); try PYRLAN_DISPLAY=terminal or none";
            return false;
        }
        wake_event_ = SDL_RegisterEvents(1);
        presenter_thread = pthread_self();
        if (!std::strcmp(SDL_GetCurrentVideoDriver(), "x11")) {
            XSetIOErrorHandler(on_x_connection_lost);
            XSetErrorHandler(on_x_error);
        }
        return true;
    }

    void open() override {
        close();
        const int k = whole_scale();
        const std::string title = "Pyrlan - " + adc_description();
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, shown_width * k,
                                   shown_height * k, SDL_WINDOW_RESIZABLE);
        if (!window_) {
            // No window means no keys either: let the run end rather than wait for one.
            std::fprintf(stderr, "pyrlan: the window could not be opened (%s)\n", SDL_GetError());
            failed_ = true;
            return;
        }
        SDL_DisplayMode mode;
        const int refresh = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        min_gap_ = SDL_GetPerformanceFrequency() / Uint64(refresh);
        dirty_ = true;
        last_present_ = 0;
    }

    void close() override {
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_FreeSurface(staging_);
        staging_ = nullptr;
    }

    void read_input(input_queue& input) override {
        if (failed_) {
            input.ended();
            failed_ = false;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_KEYDOWN && monitor_key(e.key.keysym, e.key.repeat)) continue;
            if (e.type == SDL_KEYDOWN && !is_modifier(e.key.keysym.sym)) input.key(key_code(e.key.keysym));
            else if (e.type == SDL_QUIT) input.quit();
            else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) input.quit();
            else if (e.type == SDL_WINDOWEVENT) dirty_ = true;  // exposed or resized
        }
    }

    // At most once a display refresh, and only when the picture changed.
    void present(const framebuffer& fb, bool fresh) override {
        if (screenshot_wanted_ && fb.graphics) {
            screenshot_wanted_ = false;
            screenshot(fb);
        }
        dirty_ = dirty_ || fresh;
        if (!window_ || !dirty_ || !fb.graphics) return;
        const Uint64 now = SDL_GetPerformanceCounter();
        if (last_present_ && now - last_present_ < min_gap_) return;
        SDL_Surface* window_surface = SDL_GetWindowSurface(window_);
        if (!window_surface) return;
        // Drawn four bytes a pixel; a desktop of another depth gets a converted copy.
        SDL_Surface* surface = window_surface;
        if (window_surface->format->BytesPerPixel != 4) {
            if (!staging_ || staging_->w != window_surface->w || staging_->h != window_surface->h) {
                SDL_FreeSurface(staging_);
                staging_ = SDL_CreateRGBSurfaceWithFormat(0, window_surface->w, window_surface->h, 32,
                                                          SDL_PIXELFORMAT_XRGB8888);
                if (!staging_) return;
            }
            surface = staging_;
        }
        if (surface->format->format != colours_format_) {
            for (int i = 0; i < 256; ++i) {
                const uint32_t c = shown_colour(uint8_t(i));
                colours_[i] = SDL_MapRGB(surface->format, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
            }
            colours_format_ = surface->format->format;
        }
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        draw(fb, surface, colours_);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (surface != window_surface) SDL_BlitSurface(surface, nullptr, window_surface, nullptr);
        SDL_UpdateWindowSurface(window_);
        dirty_ = false;
        last_present_ = now;
    }

    void wait(int timeout_ms) override { SDL_WaitEventTimeout(nullptr, timeout_ms); }

    void wake() override {
        SDL_Event e{};
        e.type = wake_event_;
        SDL_PushEvent(&e);
    }

    void shut_down() override {
        close();
        // SDL is not quit: quitting puts Xlib's own error handler back before
        // it closes the display, and an error still on its way (about the
        // window just destroyed, here or from outside) would then end the
        // process with status 1. The process is ending; the X server frees
        // the window and the rest when the connection closes.
    }

private:
    // The monitor's own keys, which the program never sees, as an emulator
    // keeps its hotkeys: Alt+Enter and F11 toggle fullscreen, F12 saves the screen.
    bool monitor_key(const SDL_Keysym& key, bool repeated) {
        if ((key.sym == SDLK_RETURN && (key.mod & KMOD_ALT)) || key.sym == SDLK_F11) {
            if (window_ && !repeated) {
                const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN;
                SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                dirty_ = true;
            }
            return true;
        }
        if (key.sym == SDLK_F12) {
            // Of the next picture shown, which is the screen as it is now.
            if (!repeated) screenshot_wanted_ = true;
            return true;
        }
        return false;
    }

    // pyrlan-YYYYMMDD-HHMMSS.png in the current folder, as PYRLAN_SNAPSHOT writes it.
    static void screenshot(const framebuffer& fb) {
        char name[64];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(name, sizeof name, "pyrlan-%Y%m%d-%H%M%S.png", &local);
        std::string why;
        if (!write_screen_png(fb, name, why))
            std::fprintf(stderr, "pyrlan: cannot write the screenshot %s: %s\n", name, why.c_str());
    }

    static int whole_scale() {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
        int k = 1;
        while (shown_width * (k + 1) <= usable.w && shown_height * (k + 1) <= usable.h) ++k;
        return k;
    }

    static int key_code(const SDL_Keysym& key) {
        return key.sym > 0 && key.sym < 128 ? int(key.sym) : 0;  // keys with no ASCII read as 0, as on a PC
    }

    static Uint32* row(SDL_Surface* s, int y) {
        return reinterpret_cast<Uint32*>(static_cast<char*>(s->pixels) + y * s->pitch);
    }

    void draw(const framebuffer& fb, SDL_Surface* s, const Uint32* colours) {
        const int k = std::min(s->w / shown_width, s->h / shown_height);
        int w, h;
        if (k >= 1) w = shown_width * k, h = shown_height * k;
        else if (s->w * 3 <= s->h * 4) w = s->w, h = s->w * 3 / 4;
        else h = s->h, w = s->h * 4 / 3;
        if (w < 1 || h < 1) return;
        const int left = (s->w - w) / 2, top = (s->h - h) / 2;
        for (int y = 0; y < s->h; ++y) {
            Uint32* r = row(s, y);
            if (y < top || y >= top + h) std::fill_n(r, s->w, colours[0]);
            else std::fill_n(r, left, colours[0]), std::fill_n(r + left + w, s->w - left - w, colours[0]);
        }
        if (k >= 1) {
            // Whole factors across; down, each shown row takes the nearest source row.
            int last = -1;
            for (int y = 0; y < h; ++y) {
                const int src = y * fb.height / h;
                Uint32* out = row(s, top + y) + left;
                if (src == last) {
                    std::memcpy(out, row(s, top + y - 1) + left, size_t(w) * 4);
                    continue;
                }
                last = src;
                for (int x = 0; x < screen_width; ++x) std::fill_n(out + x * k, k, colours[fb.pixels[src][x]]);
            }
            return;
        }
        // Smaller than the mode: each shown pixel is the mean of the pixels it covers.
        for (int y = 0; y < h; ++y) {
            const int y0 = y * fb.height / h, y1 = std::max(y0 + 1, (y + 1) * fb.height / h);
            Uint32* out = row(s, top + y) + left;
            for (int x = 0; x < w; ++x) {
                const int x0 = x * screen_width / w, x1 = std::max(x0 + 1, (x + 1) * screen_width / w);
                unsigned r = 0, g = 0, b = 0, n = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx, ++n) {
                        const uint32_t c = shown_colour(fb.pixels[sy][sx]);
                        r += c >> 16, g += c >> 8 & 0xFF, b += c & 0xFF;
                    }
                out[x] = SDL_MapRGB(s->format, Uint8(r / n), Uint8(g / n), Uint8(b / n));
            }
        }
    }

    SDL_Window* window_ = nullptr;
    SDL_Surface* staging_ = nullptr;  // on a desktop that is not 32 bits a pixel
    // Every shown pixel value (afterglow.h) in the surface's format.
    Uint32 colours_[256] = {};
    Uint32 colours_format_ = SDL_PIXELFORMAT_UNKNOWN;
    Uint32 wake_event_ = 0;
    Uint64 last_present_ = 0, min_gap_ = 0;
    bool dirty_ = false, failed_ = false, screenshot_wanted_ = false;
};
}  // namespace

display_output* make_window_output(std::string& error) {
    auto* w = new threaded_output(std::make_unique<window_backend>());
    shown_on = w;
    if (!w->start(error)) {
        shown_on = nullptr;
        delete w;
        return nullptr;
    }
    return w;
}

bool window_output_possible() {
    if (!desktop_named() || !start_desktop_video()) return false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}
