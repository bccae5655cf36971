// Prints the visible heights of the 128 bars in a snapshot, for the shell tests.
#include <cstdio>

#include "support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: snapshot_bars SNAPSHOT.png\n");
        return 2;
    }
    const indexed_image png = read_png(argv[1]);
    if (png.width != 640) return 1;
    for (int j = 0; j < 128; ++j) std::printf("%d%c", bar_height(png, j), j == 127 ? '\n' : ' ');
    return 0;
}
