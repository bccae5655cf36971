// The screen in an SDL2 window: scaled by whole factors to fit the desktop,
// resizable, letterboxed and nearest-neighbour; every key press is a keystroke.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/adc/adc.h"
#include "platform/framebuffer.h"
#include "platform/keyboard.h"
#include "platform/output/output.h"

namespace {
// Both modes fill a 4:3 monitor, as the 640x350 mode did on an EGA screen.
constexpr int shown_width = 640, shown_height = 480;

class window_output : public display_output {
public:
    ~window_output() override { shut_down(); }

    void open() override {
        close();
        const int k = whole_scale();
        const std::string title = "Pyrlan - " + adc_description();
        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, shown_width * k,
                                   shown_height * k, SDL_WINDOW_RESIZABLE);
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        // No vsync: presenting must never hold up the capture loop.
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
            // No window means no keys either: let the run end rather than wait for one.
            std::fprintf(stderr, "pyrlan: the window could not be opened (%s)\n", SDL_GetError());
            keyboard_input_ended();
            return;
        }
        SDL_RenderSetLogicalSize(renderer_, shown_width, shown_height);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, screen_width,
                                     screen.height);
        SDL_DisplayMode mode;
        const int refresh = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        min_gap_ = SDL_GetPerformanceFrequency() / Uint64(refresh);
        shown_generation_ = screen.generation - 1;
        last_present_ = 0;
    }

    void close() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
    }

    void service() override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_KEYDOWN) keyboard_push(key_code(e.key.keysym));
            else if (e.type == SDL_QUIT) keyboard_quit();
            else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) keyboard_quit();
            else if (e.type == SDL_WINDOWEVENT) shown_generation_ = screen.generation - 1;  // exposed or resized
        }
        present();
    }

    void wait_for_input(int timeout_ms) override { SDL_WaitEventTimeout(nullptr, timeout_ms); }

    void shut_down() override {
        close();
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_ = false;
    }

    bool start(std::string& error) {
        const char* why = nullptr;
        if (!desktop_named()) why = "DISPLAY and WAYLAND_DISPLAY are unset";
        else if (!start_desktop_video()) why = SDL_GetError();
        if (why) {
            error = std::string("PYRLAN_DISPLAY=window: no graphical display could be opened (") + why +
                    "); try PYRLAN_DISPLAY=terminal or none";
            return false;
        }
        video_ = true;
        return true;
    }

    static bool desktop_named() {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        return (x && *x) || (wl && *wl);
    }

    // Only a desktop will do: SDL's off-screen and console drivers would open
    // a window no one sees and wait for keys no one can press.
    static bool start_desktop_video() {
        // Signals are the program's own, whatever part of SDL runs.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && (!std::strcmp(driver, "x11") || !std::strcmp(driver, "wayland"))) return true;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("SDL found only the \"%s\" video driver, which shows nothing", driver ? driver : "?");
        return false;
    }

private:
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

    // At most once a display refresh, and only when the picture changed.
    void present() {
        if (!texture_ || shown_generation_ == screen.generation) return;
        const Uint64 now = SDL_GetPerformanceCounter();
        if (last_present_ && now - last_present_ < min_gap_) return;
        void* pixels;
        int pitch;
        if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
        for (int y = 0; y < screen.height; ++y) {
            Uint32* row = reinterpret_cast<Uint32*>(static_cast<char*>(pixels) + y * pitch);
            for (int x = 0; x < screen_width; ++x) row[x] = 0xFF000000u | default_palette[screen.pixels[y][x]];
        }
        SDL_UnlockTexture(texture_);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
        shown_generation_ = screen.generation;
        last_present_ = now;
    }

    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    uint32_t shown_generation_ = 0;
    Uint64 last_present_ = 0, min_gap_ = 0;
};
}  // namespace

display_output* make_window_output(std::string& error) {
    auto* w = new window_output;
    if (!w->start(error)) {
        delete w;
        return nullptr;
    }
    return w;
}

bool window_output_possible() {
    if (!window_output::desktop_named() || !window_output::start_desktop_video()) return false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}
