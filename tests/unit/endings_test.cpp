// How a run ends when its files are in the way: signals sent twice at once,
// pipes whose reader stops, outputs that name one file, snapshots that cannot
// be written. Each goes through the real executable.
#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <pty.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "host/native/output/terminal/tty.h"
#include "platform/hardware/keyboard.h"
#include "support.h"

namespace {
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// A GIF a player can read to its end: every picture there and the trailer last.
void expect_whole_gif(const std::string& path, const std::string& what) {
    const std::string bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << what << ": no movie";
    EXPECT_EQ(bytes.back(), ';') << what << ": the movie has no trailer";
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr) << what << ": " << GifErrorString(error);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK) << what << ": " << GifErrorString(gif->Error);
    EXPECT_GT(gif->ImageCount, 0) << what;
    DGifCloseFile(gif, &error);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

// timeout(1) sends SIGTERM to the run and then to its process group, a few
// microseconds apart; a shell's Ctrl-C may come twice as quickly. Both are one
// request: the run ends the normal way, its snapshot and movie whole. A lone
// SIGINT on the real clock, whose reading looks at Ctrl-Break, must not start
// the ending again from inside the movie's last write.
TEST(Endings, ASignalSentTwiceAtOnceIsOneRequestToEndTheNormalWay) {
    struct row {
        const char* clock;
        std::vector<int> signals;  // sent 5 ms apart
    };
    for (const row& r : {row{"real", {SIGTERM, SIGTERM}}, row{"paced", {SIGTERM, SIGTERM}},
                         row{"virtual", {SIGINT, SIGINT}}, row{"real", {SIGINT}}, row{"real", {SIGHUP, SIGTERM}}}) {
        const std::string what = std::string(r.clock) + " clock, " + std::to_string(r.signals.size()) + " signal(s)";
        const std::string dir = temp_dir();
        const run_result res = run_pyrlan(
            {}, {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=demo", "PYRLAN_FRAMES=100000", std::string("PYRLAN_CLOCK=") + r.clock,
                 "PYRLAN_MOVIE=" + dir + "/to.gif", "PYRLAN_SNAPSHOT=" + dir + "/to.png"},
            nullptr, nullptr, [&](pid_t pid) {
                // Once the movie has its first picture: the run is sampling, its handlers in place.
                // (A fixed wait was too short on a busy machine: the signal came before them.)
                struct stat st {};
                for (int i = 0; i < 3000 && !(stat((dir + "/to.gif").c_str(), &st) == 0 && st.st_size > 0); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                for (int sig : r.signals) {
                    kill(pid, sig);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        EXPECT_EQ(res.status, 0) << what << ": " << res.err;
        EXPECT_TRUE(file_exists(dir + "/to.png")) << what << ": no snapshot";
        expect_whole_gif(dir + "/to.gif", what);
    }
}

// A FIFO whose reader never reads: the run fills it and waits. One SIGTERM
// ends it all the same, the normal way: the snapshot is written, and the file
// that could not be written whole makes the status 1.
TEST(Endings, AStalledPipeDoesNotHoldASignalledRun) {
    for (const char* setting : {"PYRLAN_RECORD", "PYRLAN_MOVIE"}) {
        const std::string dir = temp_dir();
        const std::string fifo = dir + "/stalled.gif";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A reader that is there and reads nothing.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        bool filled = false;
        const run_result res = run_pyrlan(
            {}, {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=demo", "PYRLAN_FRAMES=100000", "PYRLAN_CLOCK=virtual",
                 std::string(setting) + "=" + fifo, "PYRLAN_SNAPSHOT=" + dir + "/s.png"},
            nullptr, nullptr, [&](pid_t pid) {
                // Signalled once the pipe is full and the run waits on it: nothing
                // more has come for a second, however slow the build. (A pipe not yet
                // full could take the rest, and the file would rightly be whole.)
                const int size = fcntl(reader, F_GETPIPE_SZ);
                int held = 0, was = -1, still = 0;
                for (int i = 0; i < 600 && still < 20; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    ioctl(reader, FIONREAD, &held);
                    still = held == was && held >= size - 4096 ? still + 1 : 0;
                    was = held;
                }
                filled = still >= 20;
                kill(pid, SIGTERM);
            });
        close(reader);
        ASSERT_TRUE(filled) << setting << ": the fixture failed: the run never filled the pipe in 30 s";
        EXPECT_EQ(res.status, 1) << setting << ": " << res.err;
        EXPECT_EQ(lines(res.err), 1u) << setting << ": " << res.err;
        EXPECT_NE(res.err.find(std::string(setting) + ": cannot write " + fifo), std::string::npos) << res.err;
        EXPECT_TRUE(file_exists(dir + "/s.png")) << setting << ": the run did not go on to its normal end";
    }
}

// Two settings that name one file, however spelt, or a file the run reads:
// refused at start with one line, nothing written or destroyed.
TEST(Endings, OutputsThatAreOneFileOrTheInputAreRefusedAtStart) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct row {
        const char* what;
        std::vector<std::string> settings;  // "@" stands for the test's folder
        std::vector<std::string> named;     // what the line must name
    };
    const std::vector<row> rows = {
        {"a recording named as the snapshot's text layer", {"PYRLAN_RECORD=@/session.txt", "PYRLAN_SNAPSHOT=@/session.png"},
         {"PYRLAN_RECORD=\"@/session.txt\"", "PYRLAN_SNAPSHOT=\"@/session.png\""}},
        {"an old recording named as the snapshot's text layer",
         {"PYRLAN_RECORD=@/old.txt", "PYRLAN_SNAPSHOT=@/sub/../old.png"},
         {"PYRLAN_RECORD=\"@/old.txt\"", "PYRLAN_SNAPSHOT=\"@/sub/../old.png\""}},
        {"the input as the snapshot's text layer", {"PYRLAN_ADC=bytes:@/old.txt", "PYRLAN_SNAPSHOT=@/old.png"},
         {"PYRLAN_ADC=\"bytes:@/old.txt\"", "reads"}},
        {"the input as the snapshot", {"PYRLAN_ADC=bytes:@/in.png", "PYRLAN_SNAPSHOT=@/in.png"},
         {"PYRLAN_ADC=\"bytes:@/in.png\"", "PYRLAN_SNAPSHOT=\"@/in.png\""}},
        {"the input through a hard link", {"PYRLAN_ADC=bytes:@/in.png", "PYRLAN_SNAPSHOT=@/link.png"},
         {"PYRLAN_ADC=\"bytes:@/in.png\"", "PYRLAN_SNAPSHOT=\"@/link.png\""}},
        {"a recording and a movie in one new file", {"PYRLAN_RECORD=@/m.gif", "PYRLAN_MOVIE=@/./m.gif"},
         {"PYRLAN_RECORD=\"@/m.gif\"", "PYRLAN_MOVIE=\"@/./m.gif\""}},
        {"a recording and a snapshot of one old file", {"PYRLAN_RECORD=@/in.png", "PYRLAN_SNAPSHOT=@/in.png"},
         {"PYRLAN_RECORD=\"@/in.png\"", "PYRLAN_SNAPSHOT=\"@/in.png\""}},
        {"a snapshot named as F12's screenshots",
         {"PYRLAN_DISPLAY=window", std::string("PYRLAN_SNAPSHOT=") + cwd + "/pyrlan-20260102-030405.png"},
         {"F12"}},
        {"a snapshot that is a FIFO", {"PYRLAN_SNAPSHOT=@/fifo.png"}, {"PYRLAN_SNAPSHOT=\"@/fifo.png\"", "FIFO"}},
        {"a snapshot whose text layer is a FIFO", {"PYRLAN_SNAPSHOT=@/fifo2.png"}, {"@/fifo2.txt", "FIFO"}},
    };
    for (const row& r : rows) {
        const std::string dir = temp_dir();
        auto at = [&](std::string s) {
            for (size_t i; (i = s.find('@')) != std::string::npos;) s.replace(i, 1, dir);
            return s;
        };
        mkdir((dir + "/sub").c_str(), 0700);
        {
            FILE* f = std::fopen((dir + "/old.txt").c_str(), "wb");
            std::fputs("kept\n", f);
            std::fclose(f);
            f = std::fopen((dir + "/in.png").c_str(), "wb");
            std::fputs("input", f);
            std::fclose(f);
        }
        ASSERT_EQ(link((dir + "/in.png").c_str(), (dir + "/link.png").c_str()), 0);
        ASSERT_EQ(mkfifo((dir + "/fifo.png").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir + "/fifo2.txt").c_str(), 0600), 0);
        std::vector<std::string> env{"PYRLAN_CLOCK=virtual", "PYRLAN_FRAMES=2"};
        if (r.settings[0] != "PYRLAN_DISPLAY=window") env.push_back("PYRLAN_DISPLAY=none");
        for (const std::string& s : r.settings) env.push_back(at(s));
        const run_result res = run_pyrlan({}, env);
        EXPECT_EQ(res.status, 1) << r.what << ": " << res.err;
        EXPECT_EQ(lines(res.err), 1u) << r.what << ": " << res.err;
        for (const std::string& n : r.named) EXPECT_NE(res.err.find(at(n)), std::string::npos) << r.what << ": " << res.err;
        EXPECT_TRUE(res.out.empty()) << r.what << ": refused before anything is shown";
        EXPECT_EQ(read_file(dir + "/old.txt"), "kept\n") << r.what;
        EXPECT_EQ(read_file(dir + "/in.png"), "input") << r.what;
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"fifo.png", "fifo2.txt", "in.png", "link.png", "old.txt",
                                                            "sub"}))
            << r.what << ": something was written";
    }
    EXPECT_FALSE(file_exists(std::string(cwd) + "/pyrlan-20260102-030405.png"));
    // Files apart, though of one name but the extension: all written.
    const std::string dir = temp_dir();
    const run_result ok = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_FRAMES=2",
                                          "PYRLAN_ADC=demo", "PYRLAN_RECORD=" + dir + "/a.bin",
                                          "PYRLAN_MOVIE=" + dir + "/a.gif", "PYRLAN_SNAPSHOT=" + dir + "/a.png"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"a.bin", "a.gif", "a.png", "a.txt"}));
}

// A file-size limit lets no snapshot be written whole: the last good ones stay
// as they were, no half-written file is left beside them, and the status is 1.
TEST(Endings, ASnapshotThatCannotBeWrittenLeavesTheLastGoodOne) {
    const std::string dir = temp_dir();
    const std::vector<std::string> env{"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_FRAMES=3",
                                       "PYRLAN_SNAPSHOT=" + dir + "/keep.png"};
    std::vector<std::string> first = env;
    first.push_back("PYRLAN_ADC=demo");
    ASSERT_EQ(run_pyrlan({}, first).status, 0);
    const std::string png = read_file(dir + "/keep.png"), txt = read_file(dir + "/keep.txt");
    ASSERT_GT(png.size(), 1024u);
    ASSERT_GT(txt.size(), 1024u);

    std::vector<std::string> second = env;
    second.push_back("PYRLAN_ADC=const:200");
    // The limit is inherited by the run; this process writes no file meanwhile.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const run_result r = run_pyrlan({}, second);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("cannot write snapshot " + dir + "/keep.png: File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write snapshot " + dir + "/keep.txt: File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir + "/keep.png") == png) << "the last good picture was not kept";
    EXPECT_EQ(read_file(dir + "/keep.txt"), txt) << "the last good text layer was not kept";
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"keep.png", "keep.txt"}));
}

// The terminal display keeps the keyboard's SIGTERM: a second one at once is
// the same request (the normal end goes on), one that comes later ends the
// process at once, with the terminal given back first. A child of ours takes
// a pty of ours as the program does, and is signalled twice: at once, as
// timeout(1) does, and 0.7 s apart.
TEST(Endings, ALaterSecondSignalEndsAtOnceWithTheTerminalGivenBack) {
    struct row {
        int gap_ms;
        bool ends_at_once;
    };
    for (const row& r : {row{0, false}, row{700, true}}) {
        const std::string what = "signals " + std::to_string(r.gap_ms) + " ms apart";
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(slave, 0);
            dup2(slave, 1);
            keyboard_catch_signals();
            std::string error;
            if (!tty_start(false, error)) _exit(3);
            tty_take("t");
            kill(getpid(), SIGTERM);
            timespec gap{r.gap_ms / 1000, long(r.gap_ms % 1000) * 1000000};
            while (nanosleep(&gap, &gap) != 0) {
            }
            kill(getpid(), SIGTERM);
            if (!keyboard_signalled()) _exit(4);
            // Still here: the normal end, which gives the terminal back.
            tty_give_back();
            _exit(0);
        }
        // Read as a terminal does, until the child is over and nothing is left.
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::string out;
        int status = 0;
        bool over = false;
        for (;;) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, size_t(n));
                continue;
            }
            if (over) break;
            over = waitpid(pid, &status, WNOHANG) == pid;
            if (!over) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (r.ends_at_once)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << what << ": status " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status;
        const std::string leave = "\033[0m\033[?25h\033[?1049l\033[23;2t";
        EXPECT_GE(out.size(), leave.size()) << what;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), leave.size())), leave)
            << what << ": the terminal was not given back last";
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << what;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << what;
        close(master);
        close(slave);
    }
}
