// The transform against its own edge cases and against FFTW.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "control/frame.h"
#include "control/settings.h"
#include "spectrum/fft.h"
#include "spectrum/magnitude.h"

namespace {
// Checks the lookup tables, the 256-point transform and the magnitudes taken from it, with inputs
// whose spectra are known and with FFTW as the reference. The transform works in place on the
// shared re and im, does not scale its result, and leaves bin b at index bit_reverse[b]. These
// arrays keep the last result, so a test fills or clears them before it transforms. The Magnitudes
// fixture also points the globals real and imag at them for the length of a test.
float re[256], im[256];

void clear() {
    for (int i = 0; i < 256; ++i) re[i] = im[i] = 0.0f;
}

TEST(Tables, BitReverseRows) {
    const std::pair<int, int> rows[] = {{0, 0}, {1, 128}, {2, 64}, {3, 192}, {16, 8}, {128, 1}, {255, 255}};
    for (auto [i, r] : rows) EXPECT_EQ(bit_reverse[i], r) << i;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bit_reverse[bit_reverse[i]], i) << "its own inverse";
    EXPECT_EQ(bit_reverse_index(16), 8);
}

TEST(Tables, SineRowsAndPrecision) {
    const std::pair<int, float> rows[] = {{0, 0.0f},         {1, 0.024541f},   {2, 0.049068f},  {3, 0.073565f},
                                          {16, 0.382683f},   {32, 0.707107f},  {63, 0.999699f}, {64, 1.0f},
                                          {96, 0.707107f},   {128, 0.0f},      {160, -0.707107f},
                                          {192, -1.0f},      {255, -0.024541f}};
    // Compared exactly: the entries equal the six-decimal values themselves, so index 128 is a
    // true 0, which a computed sine of pi would not be.
    for (auto [i, v] : rows) EXPECT_EQ(sine_table[i], v) << i;
    // 5e-7 is half a unit in the sixth decimal; 3e-8 allows for storing a value just below 1 as a
    // float.
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(sine_table[i], std::sin(2.0 * M_PI * i / 256.0), 5e-7 + 3e-8) << i;
}

TEST(Fft, ConstantGoesToBinZero) {
    for (int i = 0; i < 256; ++i) re[i] = 0.75f, im[i] = 0.0f;
    fft(re, im, 256, 8);
    // 256 * 0.75 = 192: the sum is not divided by the length.
    EXPECT_FLOAT_EQ(re[0], 192.0f);
    for (int i = 1; i < 256; ++i) {
        EXPECT_NEAR(re[i], 0.0f, 1e-4) << i;
        EXPECT_NEAR(im[i], 0.0f, 1e-4) << i;
    }
}

TEST(Fft, ImpulseIsFlat) {
    clear();
    re[0] = 1.0f;
    fft(re, im, 256, 8);
    for (int i = 0; i < 256; ++i) {
        EXPECT_FLOAT_EQ(re[i], 1.0f) << i;
        EXPECT_FLOAT_EQ(im[i], 0.0f) << i;
    }
}

TEST(Fft, CosineAndSineAtBin16LandAtBitReversedIndexes) {
    // A wave of amplitude 1 splits evenly between bins 16 and 240, 256 / 2 = 128 in each. 16 is
    // 00010000, reversed 00001000 = 8; 240 is 11110000, reversed 00001111 = 15. The sine's signs,
    // -128 at bin 16 and +128 at bin 240, pin the direction of the transform.
    struct {
        double (*f)(double);
        float re16, im16, re240, im240;
    } cases[] = {{[](double x) { return std::cos(x); }, 128, 0, 128, 0},
                 {[](double x) { return std::sin(x); }, 0, -128, 0, 128}};
    for (auto& c : cases) {
        clear();
        for (int n = 0; n < 256; ++n) re[n] = float(c.f(2.0 * M_PI * 16 * n / 256));
        fft(re, im, 256, 8);
        EXPECT_NEAR(re[8], c.re16, 1e-3);
        EXPECT_NEAR(im[8], c.im16, 1e-3);
        EXPECT_NEAR(re[15], c.re240, 1e-3);
        EXPECT_NEAR(im[15], c.im240, 1e-3);
        for (int m = 0; m < 256; ++m)
            if (m != 8 && m != 15) {
                EXPECT_NEAR(std::hypot(re[m], im[m]), 0.0, 2e-3) << m;
            }
    }
}

TEST(Fft, AgreesWithFftwOnRandomFrames) {
    // Each table twiddle is off by at most 5e-7 and each float product by 6e-8
    // of its size, so after 8 stages no bin can be further off than
    // 8 * (5e-7 + 6e-8) * sum|x|. In practice the errors average out far below it.
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> u(-128.0f, 127.0f);
    fftw_complex* io = fftw_alloc_complex(256);
    // FFTW_ESTIMATE plans without touching the array, and the plan serves all trials because each
    // one refills the same io.
    fftw_plan plan = fftw_plan_dft_1d(256, io, io, FFTW_FORWARD, FFTW_ESTIMATE);
    for (int trial = 0; trial < 200; ++trial) {
        double l1 = 0.0;
        for (int i = 0; i < 256; ++i) {
            re[i] = u(rng);
            im[i] = trial % 2 ? u(rng) : 0.0f;  // real frames, and complex ones too
            // FFTW's copy is taken here because fft overwrites re and im.
            io[i][0] = re[i];
            io[i][1] = im[i];
            l1 += std::hypot(re[i], im[i]);
        }
        fft(re, im, 256, 8);
        fftw_execute(plan);
        double worst = 0.0, err2 = 0.0, sig2 = 0.0;
        for (int b = 0; b < 256; ++b) {
            const int m = bit_reverse[b];
            const double e = std::hypot(re[m] - io[b][0], im[m] - io[b][1]);
            worst = std::max(worst, e);
            err2 += e * e;
            sig2 += io[b][0] * io[b][0] + io[b][1] * io[b][1];
        }
        ASSERT_LT(worst, 8 * (5e-7 + 6e-8) * l1) << "trial " << trial;
        // The bound above is for the worst single bin; this one holds the error of the whole
        // frame, relative to its energy, much tighter.
        ASSERT_LT(std::sqrt(err2 / sig2), 2e-6) << "trial " << trial;
    }
    fftw_destroy_plan(plan);
    fftw_free(io);
}

class Magnitudes : public testing::Test {
protected:
    void SetUp() override {
        analyzer_settings = default_settings;
        real = re;
        imag = im;
        clear();
    }
    void TearDown() override { real = imag = nullptr; }
    // A frame as the run sequence prepares it: reading - 128, divided by 256.
    static void transform(uint8_t (*reading)(int)) {
        for (int i = 0; i < 256; ++i) re[i] = float(reading(i) - 128) / 256.0f, im[i] = 0.0f;
        fft(re, im, 256, 8);
    }
};

TEST_F(Magnitudes, ZeroFrameIsAllZero) {
    fft(re, im, 256, 8);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(bin_magnitude(int16_t(b)), 0.0f);
    EXPECT_EQ(max_magnitude(), 0.0f);
}

TEST_F(Magnitudes, ConstantReadingIsBinZeroAndTheMaximum) {
    transform([](int) -> uint8_t { return 200; });
    // (200 - 128) / 256 summed 256 times is 72: the division cancels the length, so bin 0 reads in
    // ADC steps.
    EXPECT_FLOAT_EQ(bin_magnitude(0), 72.0f);
    for (int b = 1; b < 256; ++b) EXPECT_NEAR(bin_magnitude(int16_t(b)), 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(max_magnitude(), 72.0f);
}

TEST_F(Magnitudes, AlternatingInputPeaksAtTheUndrawnBin128) {
    transform([](int i) -> uint8_t { return i % 2 ? 156 : 100; });
    EXPECT_NEAR(bin_magnitude(0), 0.0f, 1e-5);
    // 100 and 156 lie 28 below and above 128, so they cancel in bin 0 and add up in bin 128. The
    // maximum must therefore take in bin 128 as well.
    EXPECT_FLOAT_EQ(bin_magnitude(128), 28.0f);
    EXPECT_FLOAT_EQ(max_magnitude(), 28.0f);
    for (int b = 0; b < 128; ++b) EXPECT_LT(bin_magnitude(int16_t(b)), 1e-3) << b;
}

TEST_F(Magnitudes, ComputedFromBothPartsInDouble) {
    // Squared and summed in float this comes to 136.5979f; in double and then
    // rounded once, 136.597916f.
    re[bit_reverse[5]] = -50.90625f;
    // Both parts are put where fft would leave bin 5: 00000101 reversed is 10100000, index 160.
    im[bit_reverse[5]] = 126.7578125f;
    EXPECT_EQ(bin_magnitude(5), 136.597916f);
    EXPECT_NE(std::sqrt(re[bit_reverse[5]] * re[bit_reverse[5]] + im[bit_reverse[5]] * im[bit_reverse[5]]),
              136.597916f)
        << "the case no longer tells double from float";
}
}  // namespace
