// The screen in an SDL2 window, on the presenter thread, scaled as
// window_picture.h says: the picture fills the window at 4:3, crisp. Only
// what changed since the last picture is drawn and sent, and everything on
// exposure, resize, fullscreen and a new mode. The scaling is our own, into
// the window's surface: no GPU or GL path is needed, and a software one would
// cost more. Modifier keys alone are no keystroke, and the monitor's own keys
// (fullscreen, screenshot) never reach the program.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/framebuffer.h"
#include "platform/hardware/interrupts.h"
#include "platform/shared/afterglow.h"
#include "platform/host.h"
#include "host/native/output/presenter.h"
#include "host/native/output/window_picture.h"
#include "platform/shared/snapshot.h"

namespace {
// The window takes keys, never typed text, yet SDL opens an input method,
// and Xlib's reads the locale's whole compose table: three quarters of the
// window's start-up. An empty table, unless the user names one. Set before
// main, while no other thread can be reading the environment.
[[gnu::constructor]] void skip_compose_table() { setenv("XCOMPOSEFILE", "/dev/null", 0); }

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
std::atomic<unsigned long> our_x_window{0};
int on_x_error(Display*, XErrorEvent* e) {
    // Only about our own window: a window manager's frame or a query about a
    // window gone meanwhile is none of the run's business.
    if (shown_on && (e->error_code == BadWindow || e->error_code == BadDrawable) &&
        e->resourceid == our_x_window.load()) {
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
            wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        return true;
    }

    void open() override {
        close();
        int w, h;
        window_size(0, 0, 0, 0, w, h);
        const std::string title = "Pyrlan - " + adc_description();
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                   SDL_WINDOW_RESIZABLE);
        if (!window_) {
            // No window means no keys either: let the run end rather than wait for one.
            std::fprintf(stderr, "pyrlan: the window could not be opened (%s)\n", SDL_GetError());
            failed_ = true;
            return;
        }
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
            our_x_window = (unsigned long)info.info.x11.window;
            x_display_ = info.info.x11.display;
        }
        fit_decorations();
        SDL_DisplayMode mode;
        const int refresh = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        min_gap_ = SDL_GetPerformanceFrequency() / Uint64(refresh);
        dirty_ = full_ = true;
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
            else if (e.type == SDL_WINDOWEVENT) dirty_ = full_ = true;  // exposed, resized, shown again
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
        // Drawn as 0xAARRGGBB; a desktop of another format gets a converted copy.
        SDL_Surface* surface = window_surface;
        const Uint32 format = window_surface->format->format;
        if (format != SDL_PIXELFORMAT_XRGB8888 && format != SDL_PIXELFORMAT_ARGB8888) {
            if (!staging_ || staging_->w != window_surface->w || staging_->h != window_surface->h) {
                SDL_FreeSurface(staging_);
                staging_ = SDL_CreateRGBSurfaceWithFormat(0, window_surface->w, window_surface->h, 32,
                                                          SDL_PIXELFORMAT_XRGB8888);
                if (!staging_) return;
                full_ = true;
            }
            surface = staging_;
        }
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const std::vector<picture_rect>& drawn = picture_.draw(fb, static_cast<uint32_t*>(surface->pixels),
                                                               surface->pitch, surface->w, surface->h, full_);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        rects_.clear();
        for (const picture_rect& r : drawn) rects_.push_back({r.x, r.y, r.w, r.h});
        if (surface != window_surface)
            for (SDL_Rect& r : rects_) SDL_BlitSurface(surface, &r, window_surface, &r);
        if (!rects_.empty()) SDL_UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
        dirty_ = full_ = false;
        last_present_ = now;
    }

    // On X the presenter sleeps in poll() on SDL's X connection and an eventfd
    // the program's thread writes: a handover is one write, not an X event
    // sent through the server and read back.
    void wait(int timeout_ms) override {
        if (wake_fd_ < 0) {
            SDL_WaitEventTimeout(nullptr, timeout_ms);
            return;
        }
        // What Xlib or SDL already holds is handled before sleeping.
        if (x_display_ && XPending(x_display_) > 0) return;
        if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {x_display_ ? ConnectionNumber(x_display_) : -1, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count;
            if (read(wake_fd_, &count, sizeof count) < 0) {
                // Nothing to take: another pass has taken it.
            }
        }
    }

    void wake() override {
        if (wake_fd_ >= 0) {
            const uint64_t one = 1;
            if (write(wake_fd_, &one, sizeof one) < 0) {
                // The count is full: the presenter is awake already.
            }
            return;
        }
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
                dirty_ = full_ = true;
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

    // The window's size for its picture: the largest that fits the desktop's
    // usable area with the decorations around it.
    static void window_size(int top, int left, int bottom, int right, int& w, int& h) {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, shown_width, shown_height};
        picture_size(machine().scaling, std::max(1, usable.w - left - right), std::max(1, usable.h - top - bottom), w, h);
    }

    // The window manager adds its decorations once the window is there: the
    // window is made to fit with them, in the middle of the usable area.
    void fit_decorations() {
        int top = 0, left = 0, bottom = 0, right = 0;
        // A window manager says within a moment, a busy one later; none at all never will.
        for (int i = 0; i < 50; ++i) {
            if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 && top + left + bottom + right > 0)
                break;
            if (!window_manager_running()) return;
            SDL_PumpEvents();
            SDL_Delay(10);
        }
        if (top + left + bottom + right == 0) return;
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
        int w, h;
        window_size(top, left, bottom, right, w, h);
        SDL_SetWindowSize(window_, w, h);
        const int x = usable.x + left + (usable.w - left - right - w) / 2;
        const int y = usable.y + top + (usable.h - top - bottom - h) / 2;
        // Window managers differ in whether a move places the frame or the
        // window inside it: where it lands off by the decorations, once more.
        int at_x = x, at_y = y;
        SDL_SetWindowPosition(window_, x, y);
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (int i = 0; i < 20; ++i) {
                SDL_PumpEvents();
                SDL_GetWindowPosition(window_, &at_x, &at_y);
                if (at_x == x && at_y == y) return;
                SDL_Delay(10);
            }
            if (attempt == 0) SDL_SetWindowPosition(window_, 2 * x - at_x, 2 * y - at_y);
        }
    }

    // A window manager says so on the root window.
    static bool window_manager_running() {
        static const bool running = [] {
            if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11")) return true;
            Display* d = XOpenDisplay(nullptr);
            if (!d) return false;
            Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True), type;
            int format;
            unsigned long n = 0, left;
            unsigned char* data = nullptr;
            const bool found = check != None &&
                               XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                                  &format, &n, &left, &data) == Success &&
                               n > 0;
            if (data) XFree(data);
            XCloseDisplay(d);
            return found;
        }();
        return running;
    }

    static int key_code(const SDL_Keysym& key) {
        return key.sym > 0 && key.sym < 128 ? int(key.sym) : 0;  // keys with no ASCII read as 0, as on a PC
    }

    SDL_Window* window_ = nullptr;
    SDL_Surface* staging_ = nullptr;  // on a desktop that is not 32 bits a pixel
    window_picture picture_{machine().scaling};
    std::vector<SDL_Rect> rects_;
    Uint32 wake_event_ = 0;
    int wake_fd_ = -1;                // on X: the program's thread wakes the presenter here
    Display* x_display_ = nullptr;  // SDL's connection, once a window showed it
    Uint64 last_present_ = 0, min_gap_ = 0;
    bool dirty_ = false, full_ = true, failed_ = false, screenshot_wanted_ = false;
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
