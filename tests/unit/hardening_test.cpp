// Inputs that must not break the program: non-finite samples, endless and
// stuck streams, snapshots that cannot be written, settings that hold control
// characters. Each goes through the real executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "platform/hardware/adc/adc.h"
#include "support.h"

namespace {
// Starts the real executable once for each row of a table of awkward inputs and outputs, and
// checks its exit status, the number of lines on stderr and whatever else the row asks for. A
// row's setup makes files in a fresh folder and returns settings, an optional helper thread
// disturbs the run while it goes on, and an optional check looks at what is left. The tests at the
// end call the ADC conversions directly, to pin their rounding, their clipping and their answer to
// non-finite samples.
std::string float_wav(const std::string& dir) {
    const std::string path = dir + "/nan.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    // The samples must be stored as floats: an integer PCM format has no NaN or infinity to hold.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 3 == 0 ? nan : i % 3 == 1 ? inf : -inf;
    sf_write_float(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
    return path;
}

// Makes the FIFO under a fixed name, which the cases below spell out again as d + "/fifo" to open
// its other end.
std::string fifo(const std::string& dir) {
    const std::string path = dir + "/fifo";
    mkfifo(path.c_str(), 0600);
    return path;
}

// Counts newlines, so a last line without one is not counted.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// One row of the table. setup runs before the executable starts, while_running beside it on a
// thread of its own, and check after both are over, so check sees files that no longer change. The
// last three members may stay null, meaning nothing to check, no disturbance and no file given for
// standard input.
struct hard_case {
    const char* what;
    // Makes the files the case needs in dir and returns its settings.
    std::function<std::vector<std::string>(const std::string& dir)> setup;
    int status;
    size_t stderr_lines;
    std::function<void(const run_result&, const std::string& dir)> check = nullptr;
    std::function<void(pid_t, const std::string& dir)> while_running = nullptr;
    const char* stdin_path = nullptr;
};

// A FLAC whose header claims 2^35 samples, more than any memory holds; it has a few.
std::string lying_flac(const std::string& dir) {
    const std::string path = dir + "/lying.flac";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> samples(8000, 1000);
    sf_write_short(f, samples.data(), sf_count_t(samples.size()));
    sf_close(f);
    // STREAMINFO: after "fLaC", a 4-byte block header and 10 bytes of sizes, 64
    // bits end in the 36-bit total sample count.
    std::string data = read_file(path);
    uint64_t field = 0;
    // The 18 is 4 bytes of "fLaC", 4 of block header and 10 of sizes. FLAC stores the field with
    // its highest byte first, so each step shifts in the next lower byte.
    for (int i = 0; i < 8; ++i) field = field << 8 | uint8_t(data[size_t(18 + i)]);
    // Clears the low 36 bits and sets the top one of them; the 28 bits above, which hold the
    // sample rate, channels and sample size, stay as libsndfile wrote them. The low half of byte
    // 21 becomes 8 and bytes 22 to 25 become 0.
    field = (field & ~((uint64_t(1) << 36) - 1)) | uint64_t(1) << 35;
    // Writes the bytes back from the last to the first, because the shift gives up the lowest byte
    // first.
    for (int i = 7; i >= 0; --i, field >>= 8) data[size_t(18 + i)] = char(field & 0xFF);
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), out);
    std::fclose(out);
    return path;
}

// Writes n readings of a sine around 128 that stays between 28 and 228, clear of both rails. At
// 256 readings to a frame, 1 << 20 bytes make 4096 frames.
std::string bytes_file(const std::string& dir, size_t n) {
    const std::string path = dir + "/frame.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < n; ++i) std::fputc(int(128 + 100 * std::sin(double(i) * 0.5)), f);
    std::fclose(f);
    return path;
}

// Expects bin 0 at the given height and the other 127 bars empty, as a steady reading must draw
// them. The ASSERT stops at the first wrong bar rather than reporting each one, and leaves only
// this helper.
void expect_bars(const std::string& png, int bin0) {
    const indexed_image img = read_png(png);
    EXPECT_EQ(bar_height(img, 0), bin0);
    for (int j = 1; j < 128; ++j) ASSERT_EQ(bar_height(img, j), 0) << "bin " << j;
}

const hard_case cases[] = {
    {"a WAV of NaN and infinities",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=file:" + float_wav(d)}; }, 0, 0,
     // NaN is the zero reading, the infinities the rails: no undefined behaviour, and a frame of 0/255/128.
     [](const run_result&, const std::string& d) {
         const indexed_image img = read_png(d + "/s.png");
         EXPECT_EQ(img.width, 640u);
     }},
    {"bytes:/dev/zero for thousands of frames",
     [](const std::string&) { return std::vector<std::string>{"PYRLAN_ADC=bytes:/dev/zero", "PYRLAN_FRAMES=3000"}; },
     0, 0,
     [](const run_result& r, const std::string& d) {
         EXPECT_LT(r.max_rss_kb, 200 * 1024) << "memory stays flat";
         expect_bars(d + "/s.png", 155);  // a steady reading of 0: bin 0 to the clip top
     }},
    {"a FIFO no one ever writes",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=bytes:" + fifo(d)}; }, 0, 0,
     [](const run_result&, const std::string& d) { expect_bars(d + "/s.png", 0); }},
    {"a FIFO written once the run is going",
     [](const std::string& d) {
         return std::vector<std::string>{"PYRLAN_ADC=bytes:" + fifo(d), "PYRLAN_CLOCK=paced", "PYRLAN_FRAMES=40"};
     },
     0, 0, [](const run_result&, const std::string& d) { expect_bars(d + "/s.png", 139); },
     [](pid_t, const std::string& d) {
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         // The setting belongs to the whole test process, not to this thread, and stays in force
         // after this case.
         signal(SIGPIPE, SIG_IGN);  // should the run be gone already, a failed write, not a dead test
         // The run has the FIFO open by now; if it has not, give up rather than wait for ever.
         int fd = -1;
         for (int tries = 0; fd < 0 && tries < 100; ++tries) {
             // A non-blocking open for writing fails with ENXIO as long as nothing has the FIFO
             // open for reading. 100 tries 50 ms apart give the run about 5 seconds to get there.
             fd = open((d + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
             if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         // A Linux pipe holds 65536 bytes by default. 60000 readings are 234 whole frames, well
         // over the 40 of this run, so the last picture still shows the steady 200.
         const std::string data(60000, char(200));  // fits the pipe: the writer never waits
         if (fd >= 0) {
             ssize_t w = write(fd, data.data(), data.size());
             (void)w;
             close(fd);
         }
     }},
    {"an endless standard input", [](const std::string&) { return std::vector<std::string>{}; }, 0, 0, nullptr,
     nullptr, "/dev/zero"},
    {"bytes: on a folder", [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=bytes:" + d}; }, 1, 1,
     [](const run_result& r, const std::string&) { EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err; }},
    {"a bytes: file cut short while it plays",
     [](const std::string& d) {
         return std::vector<std::string>{"PYRLAN_ADC=bytes:" + bytes_file(d, 1 << 20), "PYRLAN_CLOCK=paced",
                                         "PYRLAN_FRAMES=40"};
     },
     0, 0, nullptr,
     [](pid_t, const std::string& d) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         // Takes away the data under a source that is already open. A program that had the file
         // mapped would get SIGBUS on touching the lost pages.
         EXPECT_EQ(truncate((d + "/frame.bin").c_str(), 0), 0);
     }},
    {"a FLAC whose header claims 2^35 samples",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=file:" + lying_flac(d)}; }, 0, 0},
    {"recording over the bytes: source",
     [](const std::string& d) {
         const std::string f = bytes_file(d, 256);
         // The added "/./" names the same file in another spelling, so comparing the two strings
         // would not find the clash.
         return std::vector<std::string>{"PYRLAN_ADC=bytes:" + f, "PYRLAN_RECORD=" + d + "/./frame.bin"};
     },
     1, 1,
     [](const run_result& r, const std::string& d) {
         EXPECT_NE(r.err.find("recording would overwrite it"), std::string::npos) << r.err;
         EXPECT_EQ(read_file(d + "/frame.bin").size(), 256u) << "the source is untouched";
     }},
    {"recording over the file: source",
     [](const std::string& d) {
         const std::string f = float_wav(d);
         return std::vector<std::string>{"PYRLAN_ADC=file:" + f, "PYRLAN_RECORD=" + f};
     },
     1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("recording would overwrite it"), std::string::npos) << r.err;
     }},
    {"recording to a FIFO no one reads",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_RECORD=" + fifo(d)}; }, 1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("no program reads"), std::string::npos) << r.err;
     }},
    {"recording to a FIFO whose reader goes away",
     [](const std::string& d) {
         // The reader is there before the run starts, and only in this process.
         static int reader = -1;
         // O_NONBLOCK lets the open succeed before there is a writer. O_CLOEXEC keeps the
         // descriptor out of the executable, which would otherwise hold a read end of its own and
         // keep the pipe from breaking. reader is static because the detached thread below uses it
         // after setup has returned.
         reader = open(fifo(d).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(reader, 0);
         std::thread([] {
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             // With the last read end closed, the run's next write to the FIFO fails with EPIPE.
             close(reader);
         }).detach();
         return std::vector<std::string>{"PYRLAN_RECORD=" + d + "/fifo", "PYRLAN_ADC=demo", "PYRLAN_CLOCK=paced",
                                         "PYRLAN_FRAMES=60"};
     },
     // The run goes on to its end, and then says the recording is not whole.
     1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("recording ends, the run goes on"), std::string::npos) << r.err;
     }},
    {"file: on a FIFO",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=file:" + fifo(d)}; }, 1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
     }},
    {"a snapshot folder that is a file",
     [](const std::string& d) {
         // An empty regular file stands where the snapshot path needs a folder.
         std::fclose(std::fopen((d + "/plain").c_str(), "w"));
         return std::vector<std::string>{"PYRLAN_SNAPSHOT=" + d + "/plain/x.png"};
     },
     1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
     }},
    {"NAME.png is a folder",
     [](const std::string& d) {
         // A folder already has the picture's name, so the picture cannot be put there, while the
         // path of the text layer stays free.
         mkdir((d + "/s.png").c_str(), 0700);
         return std::vector<std::string>{};
     },
     1, 1,
     [](const run_result& r, const std::string& d) {
         EXPECT_NE(r.err.find(d + "/s.png"), std::string::npos) << r.err;
         EXPECT_TRUE(file_exists(d + "/s.txt")) << "the other file is still written";
     }},
    {"NAME.txt is a folder",
     [](const std::string& d) {
         mkdir((d + "/s.txt").c_str(), 0700);
         return std::vector<std::string>{};
     },
     1, 1,
     [](const run_result& r, const std::string& d) { EXPECT_NE(r.err.find(d + "/s.txt"), std::string::npos); }},
    {"the text layer goes to a full disk",
     [](const std::string& d) {
         // /dev/full opens like any other file and fails writes with ENOSPC, so the trouble shows
         // only once data is written, not at the open.
         EXPECT_EQ(symlink("/dev/full", (d + "/s.txt").c_str()), 0);
         return std::vector<std::string>{};
     },
     1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
     }},
    {"the picture goes to a full disk",
     [](const std::string& d) {
         EXPECT_EQ(symlink("/dev/full", (d + "/s.png").c_str()), 0);
         return std::vector<std::string>{};
     },
     1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
     }},
    {"a setting holding control characters",
     [](const std::string&) { return std::vector<std::string>{"PYRLAN_DISPLAY=vga\n\x1b[31mred\ttab"}; }, 1, 1,
     [](const run_result& r, const std::string&) {
         // The doubled backslashes look for the escapes spelt out as text. A raw newline in the
         // message would also break the count of one stderr line.
         EXPECT_NE(r.err.find("vga\\n\\x1b[31mred\\ttab"), std::string::npos) << r.err;
     }},
    {"a source path holding control characters",
     [](const std::string& d) { return std::vector<std::string>{"PYRLAN_ADC=bytes:" + d + "/no\nsuch"}; }, 1, 1,
     [](const run_result& r, const std::string&) {
         EXPECT_NE(r.err.find("no\\nsuch"), std::string::npos) << r.err;
     }},
};

void PrintTo(const hard_case& c, std::ostream* os) { *os << c.what; }

class Hardening : public testing::TestWithParam<hard_case> {};

TEST_P(Hardening, EndsAsItShould) {
    const hard_case& c = GetParam();
    const std::string dir = temp_dir();
    std::vector<std::string> env = c.setup(dir);
    // The defaults go in after the case's own settings, so a case that sets the clock or the frame
    // count leaves two entries of one name, its own first. The order matters to a lookup that
    // takes the first match.
    for (const char* e : {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_FRAMES=3"}) env.emplace_back(e);
    env.push_back("PYRLAN_SNAPSHOT=" + dir + "/s.png");
    // Declared outside the callback so that it can be joined once the run is over.
    std::thread helper;
    const run_result r = run_pyrlan(
        {}, env, nullptr, nullptr,
        [&](pid_t pid) {
            // The disturbance gets its own thread because it sleeps and retries; the callback
            // itself returns at once.
            if (c.while_running) helper = std::thread(c.while_running, pid, dir);
        },
        c.stdin_path);
    // Joined before the checks, since the helper may still be touching files in dir. Destroying a
    // thread that is still joinable ends the whole process, so nothing may return between its
    // start and this line.
    if (helper.joinable()) helper.join();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(lines(r.err), c.stderr_lines) << r.err;
    if (c.check) c.check(r, dir);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Hardening, testing::ValuesIn(cases), [](const testing::TestParamInfo<hard_case>& i) {
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in these names, and they must be
    // unique. "bytes: on a folder" becomes "bytes__on_a_folder", so two rows may not differ in
    // punctuation alone.
    for (const char* p = i.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(AdcLevel, HalfStepsRoundAwayFromZeroForTonesAndToEvenForSamples) {
    // The gain is kept between calls; at 0 dB it leaves the values below unscaled, so only the
    // rounding shows.
    adc_set_gain(0.0);
    // Tones (sine:HZ:0.5 at its peak and trough) go through the card's conversion.
    EXPECT_EQ(adc_convert(0.5), 129);
    // -0.5 rounds away from zero to -1, and 128 - 1 = 127; rounding to even would give 128.
    EXPECT_EQ(adc_convert(-0.5), 127);
    EXPECT_EQ(adc_convert(1.5), 130);
    // Just under a half, and the halves at the rails.
    EXPECT_EQ(adc_convert(0.49999999999999994), 128);
    // The positive twin of this value is where adding 0.5 and rounding down goes wrong: in double
    // the sum comes to exactly 1.0, which would read 129.
    EXPECT_EQ(adc_convert(-0.49999999999999994), 128);
    EXPECT_EQ(adc_convert(-2.5), 125);
    EXPECT_EQ(adc_convert(126.5), 255);
    EXPECT_EQ(adc_convert(-127.5), 0);
    // Rounds to -129, which would be a reading of -1, and is clipped to 0; -127.5 above lands on 0
    // without clipping.
    EXPECT_EQ(adc_convert(-128.5), 0);
    // Files and live input: 128.5 and 129.5 go to the even reading.
    EXPECT_EQ(adc_level(0.5 / 128), 128);
    EXPECT_EQ(adc_level(1.5 / 128), 130);
    // 127.5 goes to the even 128, where rounding away from zero would give 127. The 1.5 above
    // reads 130 under both rules, so the two halves of a step are what tell them apart.
    EXPECT_EQ(adc_level(-0.5 / 128), 128);
}

TEST(AdcLevel, NonFiniteSamplesAreSilenceOrTheRails) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        uint8_t want;
    } rows[] = {{std::numeric_limits<double>::quiet_NaN(), 128}, {-std::numeric_limits<double>::quiet_NaN(), 128},
                {inf, 255}, {-inf, 0}, {1e300, 255}, {-1e300, 0}, {0.0, 128}, {1.0, 255}, {-1.0, 0}};
    for (const auto& r : rows) EXPECT_EQ(adc_level(r.x), r.want) << r.x;
}
}  // namespace
