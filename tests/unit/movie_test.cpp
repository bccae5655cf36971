// PYRLAN_MOVIE through the real executable: the GIF a player would show, frame
// by frame, against the run's own snapshot.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/hardware/clock.h"
#include "platform/hardware/framebuffer.h"
#include "platform/shared/movie.h"
#include "support.h"

namespace {
struct movie {
    int width = 0, height = 0;
    std::vector<int> delays;             // centiseconds, one per frame
    std::vector<uint8_t> last;           // the picture after the last frame, as indices
    std::vector<uint32_t> palette;       // 0xRRGGBB
    bool loops = false;
};

// Decodes the file as a player does: every frame drawn over the one before.
movie read_movie(const std::string& path) {
    movie m;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) {
        ADD_FAILURE() << path << ": " << GifErrorString(error);
        return m;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << path << ": " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return m;
    }
    m.width = gif->SWidth;
    m.height = gif->SHeight;
    for (int i = 0; gif->SColorMap && i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType c = gif->SColorMap->Colors[i];
        m.palette.push_back(uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
    }
    // The loop block comes before the first picture, so giflib files it with that picture.
    for (int i = 0; gif->ImageCount && i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
        const ExtensionBlock& e = gif->SavedImages[0].ExtensionBlocks[i];
        if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
            !std::memcmp(e.Bytes, "NETSCAPE2.0", 11))
            m.loops = true;
    }
    m.last.assign(size_t(m.width) * m.height, 0);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& im = gif->SavedImages[f];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, f, &gcb);
        m.delays.push_back(gcb.DelayTime);
        const GifImageDesc& d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const uint8_t p = im.RasterBits[size_t(y) * d.Width + x];
                if (p != gcb.TransparentColor) m.last[size_t(d.Top + y) * m.width + d.Left + x] = p;
            }
    }
    DGifCloseFile(gif, &error);
    return m;
}

struct movie_run {
    snapshot_run snap;
    movie gif;
    std::string bytes;
};

movie_run run_movie(const std::vector<std::string>& args, const std::string& adc, unsigned frames) {
    const std::string path = temp_dir() + "/run.gif";
    movie_run r;
    r.snap = run_snapshot(args, adc, frames, {"PYRLAN_MOVIE=" + path});
    r.gif = read_movie(path);
    r.bytes = read_file(path);
    return r;
}

// One screen of a scripted movie: from `at` emulated seconds the screen shows
// a square of `colour` at `x` (a colour of 0 is the screen left as it was).
struct shown {
    double at;
    uint8_t colour;
    int16_t x = 100;
};

// The movie writer itself, given emulated times by the test: runs of any
// length in no time. It keeps one movie a process, so each is written by a child.
void write_scripted_movie(const std::string& path, const std::vector<shown>& screens, double end) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto ticks = [](double seconds) { return int64_t(seconds * pit_clock_hz + 0.5); };
        movie_record_to(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), path);
        fb_enter_graphics(0x12);
        movie_screen_opened();
        movie_frame(0);  // the first key test: time zero
        for (const shown& s : screens) {
            if (s.colour) {
                fb_fill(0, 0, screen_width - 1, 479, 0);
                fb_fill(s.x, 100, int16_t(s.x + 9), 109, s.colour);
            }
            movie_frame(ticks(s.at));
        }
        movie_screen_closed(ticks(end));
        _exit(movie_failed() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the movie could not be written";
}

// Emulated seconds of `frames` frames of 256 samples at the rate the timer gives for hz.
double run_seconds(unsigned frames, int hz) { return frames * 256.0 * (1193180 / hz) / 1193180.0; }
}  // namespace

TEST(Movie, EveryFrameDrawnEndingOnTheSnapshotsPicture) {
    struct row {
        std::vector<std::string> flags;
        int height;
    };
    for (const row& r : {row{{}, 480}, row{{"-e"}, 350}, row{{"-m1"}, 480}}) {
        SCOPED_TRACE(r.flags.empty() ? "default" : r.flags[0]);
        const movie_run a = run_movie(r.flags, "demo", 30);
        ASSERT_EQ(a.gif.width, 640);
        ASSERT_EQ(a.gif.height, r.height);
        EXPECT_EQ(a.gif.delays.size(), 30u);
        EXPECT_TRUE(a.gif.loops);
        ASSERT_EQ(a.snap.png.pixels.size(), a.gif.last.size());
        EXPECT_TRUE(a.snap.png.pixels == a.gif.last) << "the last frame is not the snapshot";
        for (int i = 0; i < 16; ++i) EXPECT_EQ(a.gif.palette.at(i), a.snap.png.palette.at(i)) << i;
        // Bit for bit again on the virtual clock.
        EXPECT_TRUE(run_movie(r.flags, "demo", 30).bytes == a.bytes) << "two runs gave different files";
    }
}

TEST(Movie, DelaysAreWholeCentisecondsThatAddUpToTheRun) {
    // 10 kHz: 2.56 cs a frame, so 2s and 3s with the remainder carried.
    const movie_run a = run_movie({}, "demo", 50);
    for (int d : a.gif.delays) EXPECT_TRUE(d == 2 || d == 3) << d;
    const int total = std::accumulate(a.gif.delays.begin(), a.gif.delays.end(), 0);
    EXPECT_EQ(total, int(std::lround(run_seconds(50, 10000) * 100)));

    // 40 kHz: 0.64 cs a frame, shorter than players show; frames give their time
    // to the next until one has 2 cs, and the time still adds up.
    const movie_run fast = run_movie({"-F40000"}, "demo", 50);
    EXPECT_LT(fast.gif.delays.size(), 50u);
    for (size_t i = 0; i + 1 < fast.gif.delays.size(); ++i) EXPECT_GE(fast.gif.delays[i], 2) << i;
    EXPECT_EQ(std::accumulate(fast.gif.delays.begin(), fast.gif.delays.end(), 0),
              int(std::lround(run_seconds(50, 40000) * 100)));
    EXPECT_TRUE(fast.snap.png.pixels == fast.gif.last);
}

TEST(Movie, AnUnchangingScreenIsOneFrameThatLastsTheRun) {
    const movie_run a = run_movie({}, "const:128", 20);
    ASSERT_EQ(a.gif.delays.size(), 1u);
    EXPECT_EQ(a.gif.delays[0], int(std::lround(run_seconds(20, 10000) * 100)));
    EXPECT_TRUE(a.snap.png.pixels == a.gif.last);
    // No frame drawn at all: the screen as the run left it.
    const movie_run none = run_movie({}, "demo", 0);
    ASSERT_EQ(none.gif.delays.size(), 1u);
    EXPECT_TRUE(none.snap.png.pixels == none.gif.last);
}

TEST(Movie, APathThatCannotBeWrittenIsRefusedAtStart) {
    const std::string dir = temp_dir();
    const std::string wav = dir + "/in.gif";
    {
        FILE* f = std::fopen(wav.c_str(), "wb");
        std::fputs("GIF89a", f);
        std::fclose(f);
    }
    struct row {
        std::string value, adc, says;
    };
    for (const row& r : {row{dir + "/run.png", "demo", "ending in .gif"},
                         row{dir + "/no/such/run.gif", "demo", "not there"},
                         row{dir, "demo", "ending in .gif"},
                         row{wav, "bytes:" + wav, "is the file PYRLAN_ADC"}}) {
        const run_result res = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=" + r.adc, "PYRLAN_FRAMES=1",
                                              "PYRLAN_MOVIE=" + r.value});
        EXPECT_EQ(res.status, 1) << r.value;
        EXPECT_NE(res.err.find("PYRLAN_MOVIE=\"" + r.value + "\""), std::string::npos) << res.err;
        EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
        EXPECT_TRUE(res.out.empty()) << "refused before anything is shown";
    }
    EXPECT_EQ(read_file(wav), "GIF89a") << "the source was left whole";
}

// The run goes on to its end, and then says by its status that the movie it
// was asked for is not whole.
TEST(Movie, AFailedWriteIsOneLineAndTheRunGoesOnToEndWithStatusOne) {
    const std::string link = temp_dir() + "/full.gif";
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    const std::string dir = temp_dir();
    const run_result r = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_ADC=demo",
                                         "PYRLAN_FRAMES=60", "PYRLAN_MOVIE=" + link,
                                         "PYRLAN_SNAPSHOT=" + dir + "/s.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "pyrlan: PYRLAN_MOVIE: cannot write " + link +
                         ": No space left on device; the movie ends, the run goes on\n");
    EXPECT_TRUE(file_exists(dir + "/s.png")) << "the run went on to its end";
}

// Scripted screens: a screen that goes back to the picture last written, with
// the short one between merged away, and stays longer than a delay can say.
TEST(Movie, ScriptedScreensGiveWholeFramesWhoseDelaysAddUp) {
    struct row {
        const char* what;
        std::vector<shown> screens;
        double end;
        std::vector<int> delays;
    };
    const row rows[] = {
        {"A, then B too short to show, then A again",
         {{0.10, 2}, {0.20, 2}, {0.21, 4, 300}, {0.30, 2}}, 0.50, {20, 30}},
        {"A, then B too short to show, then A for the rest",
         {{0.10, 2}, {0.105, 4, 300}, {0.20, 2}}, 0.50, {10, 40}},
        {"A, B, A, each long enough", {{0.10, 2}, {0.20, 4, 300}, {0.30, 2}}, 0.40, {10, 10, 20}},
        // A shows 0.1 s; B from then to the end.
        {"a stay of 655.35 s, as long as one delay says", {{0.10, 2}, {0.20, 4, 300}}, 655.45, {10, 65535}},
        {"a stay of 655.36 s, a centisecond more", {{0.10, 2}, {0.20, 4, 300}}, 655.46, {10, 65535, 1}},
        {"a stay of 700.1 s", {{0.10, 2}, {0.20, 4, 300}}, 700.20, {10, 65535, 4475}},
        {"a stay of 1400.1 s", {{0.10, 2}, {0.20, 4, 300}}, 1400.20, {10, 65535, 65535, 8940}},
        {"the first screen staying 700 s", {{0.10, 2}}, 700.00, {65535, 4465}},
    };
    for (const row& r : rows) {
        const std::string path = temp_dir() + "/scripted.gif";
        write_scripted_movie(path, r.screens, r.end);
        const movie m = read_movie(path);
        EXPECT_EQ(m.delays, r.delays) << r.what;
        EXPECT_EQ(read_file(path).back(), ';') << r.what << ": no trailer";
        // The last picture is the square where the last screen had it.
        const shown& last = r.screens.back();
        ASSERT_EQ(m.last.size(), size_t(screen_width) * 480) << r.what;
        EXPECT_EQ(m.last[size_t(105) * screen_width + last.x + 5], last.colour) << r.what;
        EXPECT_EQ(std::count(m.last.begin(), m.last.end(), last.colour), 100) << r.what;
    }
}
