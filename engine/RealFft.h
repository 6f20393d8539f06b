#pragma once

#include <cstddef>
#include <memory>

namespace meridon
{

/** Frees memory from allocateFftBuffer. */
struct FftBufferDeleter
{
    void operator() (float* p) const noexcept;
};

/** SIMD-aligned float storage for RealFft's arrays. */
using FftBuffer = std::unique_ptr<float[], FftBufferDeleter>;

/** numFloats zeroed, SIMD-aligned floats. Throws std::bad_alloc when memory runs out. */
FftBuffer allocateFftBuffer (std::size_t numFloats);

/** Real forward and inverse transforms of one size, on FFTW's single-precision engine.

    Construction plans the transforms (FFTW_ESTIMATE: no trial runs, so it is quick) and may
    allocate; it belongs on a preparing thread, never the audio thread. FFTW's planner is not
    thread-safe: every plan made or destroyed in the process, the framework's included, goes
    through one lock installed as FFTW's planner hooks. The transforms themselves take no lock,
    allocate nothing and may run on several threads at once on different arrays.

    Arrays passed to forward and inverse must come from allocateFftBuffer (FFTW's SIMD code
    relies on the alignment the plans were made with) or be offset from such a buffer by a
    multiple of 8 floats. */
class RealFft
{
public:
    /** size: transform length, even and at least 2. isValid is false when FFTW cannot plan it. */
    explicit RealFft (int size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    bool isValid() const noexcept { return forwardPlan != nullptr && inversePlan != nullptr; }
    int getSize() const noexcept { return size; }

    /** Floats a spectrum takes: bins 0 .. size / 2 as interleaved (re, im). */
    int spectrumFloats() const noexcept { return size + 2; }

    /** in: size samples (left as they are); out: spectrumFloats floats, unnormalised. */
    void forward (const float* in, float* out) const noexcept;

    /** in: spectrumFloats floats, overwritten as scratch; out: size samples, size times the
        signal whose spectrum in holds. */
    void inverse (float* in, float* out) const noexcept;

private:
    int size = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

/** Complex forward and inverse transforms of one size on interleaved (re, im) arrays, on the same
    engine and under the same rules as RealFft. Two real signals of one length carried as the
    real and imaginary parts of one complex signal take a single transform: far cheaper at the
    small sizes the band filter runs every block than two real transforms. */
class ComplexFft
{
public:
    /** size: transform length in complex points, at least 1. */
    explicit ComplexFft (int size);
    ~ComplexFft();

    ComplexFft (const ComplexFft&) = delete;
    ComplexFft& operator= (const ComplexFft&) = delete;

    bool isValid() const noexcept { return forwardPlan != nullptr && inversePlan != nullptr; }
    int getSize() const noexcept { return size; }

    /** in: size points (left as they are); out: size bins, unnormalised. */
    void forward (const float* in, float* out) const noexcept;

    /** in: size bins (left as they are); out: size points, size times the signal. */
    void inverse (const float* in, float* out) const noexcept;

private:
    int size = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace meridon
