// What the run writes, in the browser: the snapshot is handed to the page (a
// download and window.pyrlanSnapshot), and there is no movie.
#include <emscripten.h>

#include <string>

#include "platform/framebuffer.h"
#include "platform/movie.h"
#include "platform/snapshot.h"

namespace {
// The page turns the palette indices into a PNG of its own and offers it.
EM_JS(void, page_snapshot, (const char* name, const uint8_t* pixels, int width, int height, const uint32_t* palette,
                            const char* text),
      { Module.pyrlanSnapshot(UTF8ToString(name), pixels, width, height, palette, UTF8ToString(text)); });
}  // namespace

bool write_screen_png(const framebuffer& fb, const std::string& path, std::string&) {
    std::string text;
    for (int16_t r = 0; r < fb.text_rows; ++r) {
        for (int16_t c = 0; c < text_columns; ++c) text += fb.text[r][c] ? fb.text[r][c] : ' ';
        text += '\n';
    }
    page_snapshot(path.c_str(), &fb.pixels[0][0], screen_width, fb.height, default_palette, text.c_str());
    return true;
}

bool write_snapshot(const std::string& png_path) {
    std::string why;
    return write_screen_png(screen, png_path, why);
}

bool snapshot_failed() { return false; }

void movie_record_to(int, const std::string&) {}
void movie_screen_opened() {}
void movie_frame(int64_t) {}
void movie_screen_closed(int64_t) {}
