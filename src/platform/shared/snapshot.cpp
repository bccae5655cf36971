#include "platform/shared/snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/hardware/framebuffer.h"

namespace {
bool failed = false;

bool report(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "pyrlan: cannot write snapshot %s: %s\n", path.c_str(), why.c_str());
    failed = true;
    return false;
}

// libpng's complaints go into our one line instead of onto standard error; a
// screenshot may be written on the presenter's thread while the program's
// thread writes its snapshot.
thread_local char png_message[128];
void on_png_error(png_structp png, png_const_charp message) {
    std::snprintf(png_message, sizeof png_message, "%s", errno ? std::strerror(errno) : message);
    std::longjmp(png_jmpbuf(png), 1);
}
void on_png_warning(png_structp, png_const_charp) {}

bool write_text_layer(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return report(path, std::strerror(errno));
    bool ok = true;
    for (int16_t r = 0; r < screen.text_rows && ok; ++r) {
        char line[text_columns + 1];
        for (int16_t c = 0; c < text_columns; ++c) line[c] = screen.text[r][c] ? screen.text[r][c] : ' ';
        line[text_columns] = '\n';
        ok = std::fwrite(line, 1, sizeof line, f) == sizeof line;
    }
    ok = ok && std::fflush(f) == 0;
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok) return report(path, std::strerror(ok ? errno : saved));
    return true;
}
}  // namespace

bool write_screen_png(const framebuffer& fb, const std::string& path, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    errno = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        why = "out of memory";
        return false;
    }
    png_byte row[screen_width];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        why = png_message;
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, screen_width, uint32_t(fb.height), 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {png_byte(default_palette[i] >> 16), png_byte(default_palette[i] >> 8),
                      png_byte(default_palette[i])};
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_set_packing(png);  // rows hold one index per byte; the file two per byte
    for (int16_t y = 0; y < fb.height; ++y) {
        // A monitor's glow (values above 15) is no part of the screen: those pixels are dark.
        for (int x = 0; x < screen_width; ++x) row[x] = fb.pixels[y][x] > 15 ? 0 : fb.pixels[y][x];
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes go out only now: a full disk shows here.
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const int saved = errno;
    if (std::fclose(f) != 0 || !flushed) {
        why = std::strerror(flushed ? errno : saved);
        return false;
    }
    return true;
}

bool write_snapshot(const std::string& png_path) {
    const std::string txt_path = png_path.substr(0, png_path.size() - 4) + ".txt";
    std::string why;
    const bool png_ok = write_screen_png(screen, png_path, why) || report(png_path, why);
    return write_text_layer(txt_path) && png_ok;
}

bool snapshot_failed() { return failed; }
