// Helpers shared by the tests: running the real executable, reading snapshots.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
    long max_rss_kb = 0;  // the child's peak resident memory
};

// How long a run may take before it is killed and the test fails.
constexpr int run_deadline_seconds = 60;

// Runs the pyrlan executable with the arguments, on a clean PYRLAN_* environment
// plus `env` ("NAME=value" entries), with standard input from /dev/null, `input`,
// or the file stdin_path. on_start, if given, is called with the child's pid as soon as it runs.
run_result run_pyrlan(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::string* input = nullptr, const char* preload = nullptr,
                      const std::function<void(pid_t)>& on_start = nullptr, const char* stdin_path = nullptr);

// Waits (up to the run deadline) until the process catches SIGINT, SIGTERM and
// SIGHUP, so a signal sent next reaches the program and not a process still
// starting. False if it never did.
bool wait_until_signals_caught(pid_t pid);

struct indexed_image {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<uint32_t> palette;   // 0xRRGGBB
    std::vector<uint8_t> pixels;     // one palette index per pixel
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + size_t(x)]; }
};

// Reads an indexed PNG; fails the calling test if it cannot.
indexed_image read_png(const std::string& path);
// Whole file as text.
std::string read_file(const std::string& path);
// True if the path exists.
bool file_exists(const std::string& path);
// A fresh directory for one test's files.
std::string temp_dir();

// Runs unattended on the virtual clock (unless extra_env names another) and returns
// the snapshot of the last frame.
struct snapshot_run {
    run_result run;
    indexed_image png;
    std::vector<std::string> text;  // the text layer's rows
};
snapshot_run run_snapshot(const std::vector<std::string>& args, const std::string& adc, unsigned frames = 1,
                          const std::vector<std::string>& extra_env = {},
                          const std::function<void(pid_t)>& on_start = nullptr);

// Visible height of bin j's bar in a snapshot: green pixels straight up from y 199.
int bar_height(const indexed_image& png, int j);
// The sine frequency that falls exactly on bin k at the sampling rate the timer
// really gives for `hz` (1193180 / (1193180 / hz) samples a second).
double bin_aligned_hz(int k, int hz = 10000);
