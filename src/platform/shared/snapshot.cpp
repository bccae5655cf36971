#include "platform/shared/snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

// The picture's or the text layer's bytes into f; false with the reason.
bool put_text_layer(FILE* f, const framebuffer&, std::string& why) {
    for (int16_t r = 0; r < screen.text_rows; ++r) {
        char line[text_columns + 1];
        for (int16_t c = 0; c < text_columns; ++c) line[c] = screen.text[r][c] ? screen.text[r][c] : ' ';
        line[text_columns] = '\n';
        if (std::fwrite(line, 1, sizeof line, f) != sizeof line) {
            why = std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool put_png(FILE* f, const framebuffer& fb, std::string& why) {
    errno = 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, &info);
        why = "out of memory";
        return false;
    }
    png_byte row[screen_width];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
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
    return true;
}

using put_fn = bool (*)(FILE*, const framebuffer&, std::string&);

// Buffered bytes go out only when flushed and closed: a full disk shows here.
bool close_written(FILE* f, bool ok, std::string& why, bool sync) {
    const bool flushed = ok && std::fflush(f) == 0 && !std::ferror(f) && (!sync || fsync(fileno(f)) == 0);
    if (ok && !flushed) why = std::strerror(errno);
    if (std::fclose(f) != 0 && flushed) {
        why = std::strerror(errno);
        return false;
    }
    return flushed;
}

// Written where it stands: a file new or old, or a device such as /dev/null.
bool write_in_place(const std::string& path, const framebuffer& fb, put_fn put, std::string& why) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    return close_written(f, put(f, fb, why), why, false);
}

// A new file's permissions, as open(2) with 0666 would give them.
mode_t new_file_mode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[128];
        unsigned m;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &m) == 1) mask = mode_t(m);
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// A file is written beside itself and renamed over the old one once whole, so
// a write that fails (a full disk, a size limit) leaves the last good one. A
// symbolic link stays, its target replaced; a device is written as it is.
bool write_replacing(const std::string& path, const framebuffer& fb, put_fn put, std::string& why) {
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return write_in_place(target, fb, put, why);
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    fchmod(fd, new_file_mode());
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        why = std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = close_written(f, put(f, fb, why), why, true);
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}
}  // namespace

bool write_screen_png(const framebuffer& fb, const std::string& path, std::string& why) {
    return write_in_place(path, fb, put_png, why);
}

bool write_snapshot(const std::string& png_path) {
    const std::string txt_path = png_path.substr(0, png_path.size() - 4) + ".txt";
    std::string why;
    const bool png_ok = write_replacing(png_path, screen, put_png, why) || report(png_path, why);
    const bool txt_ok = write_replacing(txt_path, screen, put_text_layer, why) || report(txt_path, why);
    return png_ok && txt_ok;
}

bool snapshot_failed() { return failed; }
