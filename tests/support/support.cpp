/*
 * Runs the real program as a child process and turns what it leaves behind into values a test can
 * check. A snapshot run makes a temporary directory, passes its settings through the environment,
 * waits for the child to end, and only then reads the PNG and text files and removes them.
 * Failures are reported to googletest while the helpers still return a value, so a caller may go
 * on with an empty result.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

run_result run_pyrlan(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string* input, const char* preload, const std::function<void(pid_t)>& on_start,
                      const char* stdin_path) {
    std::vector<std::string> envs;
    // Drops inherited settings and display names, so the developer's own session cannot change a
    // test's outcome.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PYRLAN_", 7) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 &&
            std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            envs.emplace_back(*e);
    for (const std::string& e : env) envs.push_back(e);
    if (preload) envs.push_back(std::string("LD_PRELOAD=") + preload);
    // The pointers lead into the strings of envs, so they are taken only after its last push_back;
    // growing it later could leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_s{PYRLAN_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2], in[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, stdin_path ? stdin_path : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The child keeps only descriptors 0 to 2. If it still held in[1], it would never see the end
    // of its own standard input.
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    pid_t pid;
    run_result r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    // Runs before the deadline starts and before any output is read, so a callback that waits here
    // adds to the run's time.
    if (on_start) on_start(pid);
    // The parent must give up its copies of the write ends, or the reads below would never reach
    // end of file and the loop would last until the deadline.
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (input && !input->empty()) {
        // Small inputs only: the pipe holds them.
        ssize_t w = write(in[1], input->data(), input->size());
        (void)w;
    }
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* dest[2] = {&r.out, &r.err};
    int open_fds = 2;
    // A run that never ends is a failure, not a hung suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_deadline_seconds);
    bool killed = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) dest[i]->append(buf, size_t(n));
            else {
                // End of file or a read error retires this pipe; poll skips negative descriptors,
                // and the loop ends when both are retired.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and reports the resource use of this child alone, not of all children
    // so far.
    wait4(pid, &status, 0, &usage);
    r.max_rss_kb = usage.ru_maxrss;
    if (killed) ADD_FAILURE() << "pyrlan was still running after " << run_deadline_seconds << " s and was killed";
    // A normal exit with 2 gives 2; death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool wait_until_signals_caught(pid_t pid) {
    // Signal n is bit n - 1 of the mask: SIGHUP 1, SIGINT 2 and SIGTERM 15 make 0x4003. All three
    // bits must be set in the hexadecimal SigCgt line of /proc.
    const unsigned long long want = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_deadline_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & want) == want) return true;
        if (!status.is_open() && kill(pid, 0) != 0) return false;
        usleep(10000);
    }
    return false;
}

indexed_image read_png(const std::string& path) {
    indexed_image img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "no snapshot at " << path;
        return img;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this branch frees everything and returns an
    // empty image, not a half-read one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        ADD_FAILURE() << "bad PNG " << path;
        return indexed_image{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    img.width = png_get_image_width(png, info);
    img.height = png_get_image_height(png, info);
    img.bit_depth = png_get_bit_depth(png, info);
    img.colour_type = png_get_color_type(png, info);
    png_colorp pal;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n))
        for (int i = 0; i < n; ++i) img.palette.push_back(uint32_t(pal[i].red) << 16 | pal[i].green << 8 | pal[i].blue);
    // Spreads 1, 2 and 4-bit pixels to one byte each, which the one-byte-per-pixel buffer relies
    // on; img.bit_depth keeps the depth stored in the file.
    if (img.bit_depth < 8) png_set_packing(png);
    png_read_update_info(png, info);
    img.pixels.resize(size_t(img.width) * img.height);
    for (uint32_t y = 0; y < img.height; ++y) png_read_row(png, &img.pixels[size_t(y) * img.width], nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return img;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string temp_dir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/pyrlan-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return d ? d : "/tmp";
}

snapshot_run run_snapshot(const std::vector<std::string>& args, const std::string& adc, unsigned frames,
                          const std::vector<std::string>& extra_env, const std::function<void(pid_t)>& on_start) {
    const std::string dir = temp_dir();
    // The extra settings come first: the first of two same names is the one read.
    std::vector<std::string> env = extra_env;
    for (const char* e : {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual"}) env.emplace_back(e);
    env.push_back("PYRLAN_ADC=" + adc);
    env.push_back("PYRLAN_FRAMES=" + std::to_string(frames));
    env.push_back("PYRLAN_SNAPSHOT=" + dir + "/s.png");
    snapshot_run s;
    s.run = run_pyrlan(args, env, nullptr, nullptr, on_start);
    EXPECT_EQ(s.run.status, 0) << s.run.err;
    s.png = read_png(dir + "/s.png");
    std::istringstream lines(read_file(dir + "/s.txt"));
    for (std::string line; std::getline(lines, line);) s.text.push_back(line);
    std::remove((dir + "/s.png").c_str());
    std::remove((dir + "/s.txt").c_str());
    // Removes the directory only if it is empty, so any other file the run left there stays.
    rmdir(dir.c_str());
    return s;
}

// Bar j is sampled at column 60 + 4 * j, so bar 127 is read at x = 568. Palette index 2 is counted
// upwards from row 199 to the first other colour: matches at 199, 198 and 197 only give 3. The
// bound on h stops the scan at the top row.
int bar_height(const indexed_image& png, int j) {
    const int x = 60 + 4 * j;
    int h = 0;
    while (199 - h >= 0 && png.at(x, 199 - h) == 2) ++h;
    return h;
}

// The inner division is meant to be whole, like the timer's divisor: 10000 Hz gives 119, hence
// about 10026.7 samples a second, and bin 10 lies near 391.7 Hz. hz must be from 1 to 1193180 to
// keep the divisor above zero.
double bin_aligned_hz(int k, int hz) { return k * (1193180.0 / (1193180 / hz)) / 256.0; }
