// Nanoseconds per 256-point transform: ours against FFTW and KissFFT, on the
// same seeded frames. Each iteration restores the input first (the transforms
// work in place), and every peer pays that same copy.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fft.h>

#include <cstring>
#include <random>
#include <vector>

#include "spectrum/fft.h"
#include "spectrum/fft_paths.h"

namespace {
// The benchmarks cycle through 64 frames so that no single input is timed over and over; at 256
// floats a frame, re and im take 64 KiB each.
constexpr int frames = 64;

struct seeded_frames {
    std::vector<float> re, im;
    // The vectors start zeroed and only re is filled, so im stays 0, as in a real-valued capture.
    // The fixed seed repeats the same frames from run to run; a reading of 0 becomes -0.5 and 255
    // becomes about 0.496.
    seeded_frames() : re(frames * 256), im(frames * 256) {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> adc(0, 255);
        for (size_t i = 0; i < re.size(); ++i) re[i] = float(adc(rng) - 128) / 256.0f;
    }
};
const seeded_frames input;

// Our transform on one path; the dispatched one (the widest this machine runs) by default.
void run_pyrlan_fft(benchmark::State& state, fft_path path) {
    // fft takes no path argument, so the path is chosen here before the loop. Each benchmark
    // selects its own, which keeps the results independent of the order they run in.
    if (!fft_use(path)) {
        state.SkipWithError("this machine cannot run that path");
        return;
    }
    alignas(64) float re[256], im[256];
    int f = 0;
    for (auto _ : state) {
        // re is a true array, so sizeof gives 1024 bytes, one whole frame; f = 63 copies floats
        // 16128 to 16383, the last in the vector.
        std::memcpy(re, &input.re[size_t(f) * 256], sizeof re);
        std::memcpy(im, &input.im[size_t(f) * 256], sizeof im);
        fft(re, im, 256, 8);
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
        f = (f + 1) % frames;
    }
}

const char* path_name(fft_path p) {
    switch (p) {
        case fft_path_sse2: return "sse2";
        case fft_path_avx2: return "avx2";
        case fft_path_avx512: return "avx512";
        default: return "scalar";
    }
}

// Read during static initialisation, before any benchmark calls fft_use and changes the current
// path.
const fft_path widest = fft_current_path();

void bm_pyrlan_fft(benchmark::State& state) { run_pyrlan_fft(state, widest); }
BENCHMARK(bm_pyrlan_fft);
void bm_pyrlan_fft_scalar(benchmark::State& state) { run_pyrlan_fft(state, fft_path_scalar); }
BENCHMARK(bm_pyrlan_fft_scalar);
void bm_pyrlan_fft_sse2(benchmark::State& state) { run_pyrlan_fft(state, fft_path_sse2); }
BENCHMARK(bm_pyrlan_fft_sse2);
void bm_pyrlan_fft_avx2(benchmark::State& state) { run_pyrlan_fft(state, fft_path_avx2); }
BENCHMARK(bm_pyrlan_fft_avx2);
void bm_pyrlan_fft_avx512(benchmark::State& state) { run_pyrlan_fft(state, fft_path_avx512); }
BENCHMARK(bm_pyrlan_fft_avx512);

void bm_fftw_measure(benchmark::State& state) {
    fftwf_complex* buf = fftwf_alloc_complex(256);
    // FFTW_MEASURE runs trial transforms that overwrite buf, so the plan is made before any input
    // goes in, and outside the timed loop.
    fftwf_plan plan = fftwf_plan_dft_1d(256, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    int f = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            // FFTW takes real and imaginary parts interleaved, so the two separate arrays are
            // woven together here, inside the timing.
            buf[i][0] = input.re[size_t(f) * 256 + size_t(i)];
            buf[i][1] = input.im[size_t(f) * 256 + size_t(i)];
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf);
        f = (f + 1) % frames;
    }
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
}
BENCHMARK(bm_fftw_measure);

void bm_kissfft(benchmark::State& state) {
    // The 0 asks for the forward transform; with no memory passed in, KissFFT allocates cfg
    // itself, hence the kiss_fft_free at the end.
    kiss_fft_cfg cfg = kiss_fft_alloc(256, 0, nullptr, nullptr);
    kiss_fft_cpx in[256], out[256];
    int f = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            in[i].r = input.re[size_t(f) * 256 + size_t(i)];
            in[i].i = input.im[size_t(f) * 256 + size_t(i)];
        }
        kiss_fft(cfg, in, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    kiss_fft_free(cfg);
}
BENCHMARK(bm_kissfft);
}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("pyrlan_fft_path", path_name(widest));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
