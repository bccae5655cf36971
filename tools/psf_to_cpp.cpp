// Turns a gzip'd PSF1 console font into a C++ table of 256 Latin-1 glyphs,
// so the program needs no font file at run time.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// Reads the whole font into memory, checks its header and size, maps each Latin-1 code to a glyph
// index, then writes the bitmaps in code order. Returns 2 for wrong usage and 1 for a file that
// fails.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: psf_to_cpp FONT.psf.gz SYMBOL OUT.cpp\n");
        return 2;
    }
    gzFile in = gzopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "psf_to_cpp: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    int got;
    while ((got = gzread(in, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + got);
    gzclose(in);

    if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04) {
        std::fprintf(stderr, "psf_to_cpp: %s is not a PSF1 font\n", argv[1]);
        return 1;
    }
    const unsigned mode = data[2], height = data[3];
    const unsigned glyphs = (mode & 1) ? 512 : 256;
    // Offset just past the bitmaps: a 4-byte header, then one byte per row of each glyph. With 256
    // glyphs of 16 rows it is 4 + 4096 = 4100, where the unicode table starts if there is one.
    const size_t table = 4 + size_t(glyphs) * height;
    // Passing this keeps every bitmap read below inside data, as glyph indexes stay under glyphs.
    if (data.size() < table || height == 0 || height > 32) {
        std::fprintf(stderr, "psf_to_cpp: %s is truncated\n", argv[1]);
        return 1;
    }

    // Latin-1 code -> glyph index, through the font's unicode table.
    int glyph_of[256];
    for (int& g : glyph_of) g = -1;
    if (mode & 2) {
        size_t pos = table;
        for (unsigned g = 0; g < glyphs && pos + 1 < data.size(); ++g) {
            for (;;) {
                if (pos + 1 >= data.size()) break;
                // Low byte first: 0x41 0x00 is U+0041. 0xFFFF ends one glyph's list.
                unsigned u = data[pos] | (data[pos + 1] << 8);
                pos += 2;
                if (u == 0xFFFF) break;
                // The first glyph to claim a code keeps it; codes above Latin-1 are dropped.
                if (u < 256 && glyph_of[u] < 0) glyph_of[u] = int(g);
            }
        }
    } else {
        for (int c = 0; c < 256; ++c) glyph_of[c] = c;
    }
    const int fallback = glyph_of['?'] >= 0 ? glyph_of['?'] : 0;

    FILE* out = std::fopen(argv[3], "w");
    if (!out) {
        std::fprintf(stderr, "psf_to_cpp: cannot write %s\n", argv[3]);
        return 1;
    }
    std::fprintf(out, "// Generated from %s at build time.\n#include <cstdint>\n\n", argv[1]);
    // The extern declaration comes first because a const array at namespace scope otherwise has
    // internal linkage in C++, and other sources could not link to it.
    std::fprintf(out, "extern const uint8_t %s[256][%u];\nconst uint8_t %s[256][%u] = {\n", argv[2], height,
                 argv[2], height);
    for (int c = 0; c < 256; ++c) {
        // Control codes have no glyph of their own: show them blank.
        int g = glyph_of[c];
        bool blank = c < 0x20 || (c >= 0x7F && c < 0xA0);
        if (g < 0) g = fallback;
        std::fprintf(out, "    {");
        for (unsigned r = 0; r < height; ++r)
            std::fprintf(out, "0x%02x%s", blank ? 0 : data[4 + size_t(g) * height + r], r + 1 < height ? "," : "");
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n");
    // Closing flushes buffered output, so a write that fails here still gives a failing exit code.
    return std::fclose(out) == 0 ? 0 : 1;
}
