/*
 * Saves the global screen twice, as a 16-colour PNG and as plain text rows, and remembers a
 * failure for the rest of the run. write_snapshot derives the second name and calls both writers,
 * each of which opens, fills, flushes and closes its own file. Failures end in report, whose false
 * result the writers pass on; libpng's errors get there by a long jump back into write_png.
 */
#include "platform/snapshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/framebuffer.h"

namespace {
bool failed = false;

bool report(const std::string& path, const char* why) {
    std::fprintf(stderr, "pyrlan: cannot write snapshot %s: %s\n", path.c_str(), why);
    failed = true;
    return false;
}

// libpng's complaints go into our one line instead of onto standard error.
char png_message[128];
// errno is zeroed before libpng starts, so a nonzero value here is taken as the system's reason
// and wins over libpng's text. libpng requires that this handler not return, hence the jump.
void on_png_error(png_structp png, png_const_charp message) {
    std::snprintf(png_message, sizeof png_message, "%s", errno ? std::strerror(errno) : message);
    std::longjmp(png_jmpbuf(png), 1);
}
void on_png_warning(png_structp, png_const_charp) {}

bool write_png(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return report(path, std::strerror(errno));
    errno = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return report(path, "out of memory");
    }
    // An error in the libpng calls below returns here with a nonzero value, so png, info and f are
    // set before this point and not reassigned while those calls run.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return report(path, png_message);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, screen_width, uint32_t(screen.height), 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {png_byte(default_palette[i] >> 16), png_byte(default_palette[i] >> 8),
                      png_byte(default_palette[i])};
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_set_packing(png);  // rows hold one index per byte; the file two per byte
    for (int16_t y = 0; y < screen.height; ++y) png_write_row(png, screen.pixels[y]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes go out only now: a full disk shows here.
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    // fclose may overwrite errno, so the reason for a failed flush is kept first.
    const int saved = errno;
    if (std::fclose(f) != 0 || !flushed) return report(path, std::strerror(flushed ? errno : saved));
    return true;
}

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

bool write_snapshot(const std::string& png_path) {
    // Drops the last four characters, so shot.png gives shot.txt.
    const std::string txt_path = png_path.substr(0, png_path.size() - 4) + ".txt";
    const bool png_ok = write_png(png_path);
    // The text writer stands first in the && so that a failed PNG does not keep the text from
    // being written.
    return write_text_layer(txt_path) && png_ok;
}

bool snapshot_failed() { return failed; }
