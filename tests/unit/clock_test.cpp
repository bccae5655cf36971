// The paced clock: emulated time held to the wall, with the very frames of the
// virtual clock whatever the machine is doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace {
const char* const deterministic[] = {"demo", "sine:1234.5:90", "square:700:50", "noise"};

// 40 frames are about a second of paced time at 10 kHz.
constexpr unsigned frames = 40;

void expect_same_frames(const snapshot_run& paced, const snapshot_run& virt, const std::string& what) {
    ASSERT_EQ(paced.png.pixels.size(), virt.png.pixels.size()) << what;
    EXPECT_TRUE(paced.png.pixels == virt.png.pixels) << what << ": the pictures differ";
    EXPECT_EQ(paced.text, virt.text) << what;
}

// Keeps both cores busy while it lives.
class busy_machine {
public:
    busy_machine() {
        for (pid_t& p : spinners_) {
            p = fork();
            if (p == 0)
                for (;;) asm volatile("");
        }
    }
    ~busy_machine() {
        for (pid_t p : spinners_) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }

private:
    pid_t spinners_[2];
};

TEST(PacedClock, GivesTheVirtualClocksFramesBitForBit) {
    for (const char* adc : deterministic) {
        const snapshot_run virt = run_snapshot({}, adc, frames);
        expect_same_frames(run_snapshot({}, adc, frames, {"PYRLAN_CLOCK=paced"}), virt, adc);
    }
}

TEST(PacedClock, IsTheDefault) {
    const snapshot_run virt = run_snapshot({}, "demo", frames);
    // No PYRLAN_CLOCK at all: the harness's virtual one is only a default after this.
    const std::string dir = temp_dir();
    run_result r = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=demo", "PYRLAN_FRAMES=40",
                                   "PYRLAN_SNAPSHOT=" + dir + "/s.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_png(dir + "/s.png").pixels == virt.png.pixels);
}

TEST(PacedClock, AMachineBusyWithOtherWorkChangesNothing) {
    const snapshot_run virt = run_snapshot({}, "demo", frames);
    busy_machine busy;
    expect_same_frames(run_snapshot({}, "demo", frames, {"PYRLAN_CLOCK=paced"}), virt, "under load");
}

TEST(PacedClock, AStoppedProcessGoesOnWithoutRacingOrGarbage) {
    const snapshot_run virt = run_snapshot({}, "demo", frames);
    std::thread stopper;
    const snapshot_run paced = run_snapshot({}, "demo", frames, {"PYRLAN_CLOCK=paced"}, [&](pid_t pid) {
        stopper = std::thread([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            kill(pid, SIGCONT);
        });
    });
    stopper.join();
    expect_same_frames(paced, virt, "stopped for a second");
}

TEST(PacedClock, NegativeFrequencyRunsUnpacedAndTakesEverySampleAtOnce) {
    // No wait loop, no latch: emulated time stands still, so a tone is the
    // same reading 256 times and only bin 0 stands.
    for (const char* clock : {"PYRLAN_CLOCK=virtual", "PYRLAN_CLOCK=paced"}) {
        const snapshot_run s = run_snapshot({"-f-10000", "-m1"}, "square:1000:100", 3, {clock});
        EXPECT_GT(bar_height(s.png, 0), 0) << clock;
        for (int j = 1; j < 128; ++j) ASSERT_EQ(bar_height(s.png, j), 0) << clock << " bin " << j;
    }
}
}  // namespace
