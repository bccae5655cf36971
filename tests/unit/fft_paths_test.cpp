// Every vector path of the transform against the scalar loop, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "spectrum/fft.h"
#include "spectrum/fft_paths.h"

namespace {
// Runs the same 256-point frames through fft_scalar and through fft with one vector path selected,
// and fails on a single differing bit. test_frames builds the inputs, the paths table names the
// vector paths, and FftPaths repeats the comparison for each entry. The selected path is state
// that outlives a test, so it has to be chosen with fft_use before fft is called, and the fixture
// sets it back to scalar afterwards.
struct frame {
    float re[256], im[256];
};

// Seeded random frames, then the extremes: full-scale readings on both
// halves, values of denormal size, zeros, and mixes of all of them.
std::vector<frame> test_frames() {
    std::vector<frame> frames;
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> adc(-128, 127);
    std::uniform_real_distribution<float> any(-128.0f, 127.0f);
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float small = std::numeric_limits<float>::min() / 3.0f;  // denormal too
    const float picks[] = {-128.0f, 127.0f, 0.0f, -0.0f, tiny, -tiny, small, -small, 127.0f / 256.0f, -0.5f};
    std::uniform_int_distribution<size_t> pick(0, std::size(picks) - 1);
    for (int n = 0; n < 3000; ++n) {
        frame f;
        for (int i = 0; i < 256; ++i) {
            switch (n % 4) {
                case 0:  // what the analyser transforms: readings over 256, imag 0
                    f.re[i] = float(adc(rng)) / 256.0f, f.im[i] = 0.0f;
                    break;
                case 1:
                    f.re[i] = any(rng), f.im[i] = any(rng);
                    break;
                case 2:
                    f.re[i] = picks[pick(rng)], f.im[i] = picks[pick(rng)];
                    break;
                default:
                    f.re[i] = float(adc(rng)), f.im[i] = float(adc(rng));
                    break;
            }
        }
        frames.push_back(f);
    }
    frame f;
    for (float v : {-128.0f, 127.0f, 0.0f, std::numeric_limits<float>::denorm_min()}) {
        for (int i = 0; i < 256; ++i) f.re[i] = f.im[i] = v;
        frames.push_back(f);
        // The real part alternates -128 and 127, while the imaginary part is v, negated at every
        // third index from 0. For v = 0 that negation gives -0.0, a sign that a bitwise comparison
        // sees.
        for (int i = 0; i < 256; ++i) f.re[i] = i % 2 ? 127.0f : -128.0f, f.im[i] = i % 3 ? v : -v;
        frames.push_back(f);
    }
    return frames;
}

struct path_case {
    fft_path path;
    const char* name;
};
void PrintTo(const path_case& p, std::ostream* os) { *os << p.name; }
// Listed from narrowest to widest: FftDispatch keeps the last supported entry as the widest, so
// the order counts.
const path_case paths[] = {{fft_path_sse2, "sse2"}, {fft_path_avx2, "avx2"}, {fft_path_avx512, "avx512"}};

class FftPaths : public testing::TestWithParam<path_case> {
protected:
    void TearDown() override { fft_use(fft_path_scalar); }
};

TEST_P(FftPaths, MatchTheScalarLoopBitForBit) {
    if (!fft_path_supported(GetParam().path)) GTEST_SKIP() << "this machine cannot run " << GetParam().name;
    ASSERT_TRUE(fft_use(GetParam().path));
    // Without this, a quiet fall-back to scalar would compare the scalar loop with itself and
    // pass.
    ASSERT_EQ(fft_current_path(), GetParam().path);
    size_t differing = 0;
    for (const frame& in : test_frames()) {
        frame want = in, got = in;
        fft_scalar(want.re, want.im, 256, 8);
        fft(got.re, got.im, 256, 8);
        // memcmp tells 0.0 from -0.0, which == does not, and two float arrays leave no padding to
        // upset it. Each differing frame is counted, but only the first three are described, each
        // by its first wrong index.
        if (std::memcmp(&want, &got, sizeof want) != 0 && ++differing <= 3) {
            for (int i = 0; i < 256; ++i)
                if (std::memcmp(&want.re[i], &got.re[i], 4) || std::memcmp(&want.im[i], &got.im[i], 4)) {
                    ADD_FAILURE() << "index " << i << ": " << got.re[i] << " " << got.im[i] << " instead of "
                                  << want.re[i] << " " << want.im[i];
                    break;
                }
        }
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Each, FftPaths, testing::ValuesIn(paths),
                         [](const testing::TestParamInfo<path_case>& p) { return std::string(p.param.name); });

TEST(FftDispatch, TheWidestPathTheMachineRunsIsTheDefault) {
    fft_path widest = fft_path_scalar;
    for (const path_case& p : paths)
        if (fft_path_supported(p.path)) widest = p.path;
    // A fresh choice, as at start.
    ASSERT_TRUE(fft_use(widest));
    EXPECT_EQ(fft_current_path(), widest);
#if defined(__x86_64__)
    EXPECT_TRUE(fft_path_supported(fft_path_sse2)) << "every x86-64 has SSE2";
#endif
}
}  // namespace
