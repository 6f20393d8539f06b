#include "engine/RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

// Exported by FFTW 3.3.5 and later but not declared in its header: the hooks its own
// make_planner_thread_safe installs. Using them directly spares the threads library.
extern "C" void fftwf_set_planner_hooks (void (*before) (void), void (*after) (void));

namespace meridon
{

namespace
{
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

void lockPlanner() { plannerLock().lock(); }
void unlockPlanner() { plannerLock().unlock(); }

// FFTW calls the hooks around every plan and every plan destruction, whoever asks for it, so the
// framework's own FFTW transforms and ours never plan at the same time. Installed while the
// module loads, before any thread can plan.
void installPlannerHooks()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_set_planner_hooks (lockPlanner, unlockPlanner); });
}

void destroyPlan (void* plan) noexcept
{
    if (plan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
}

[[maybe_unused]] const bool hooksInstalled = [] {
    installPlannerHooks();
    return true;
}();
} // namespace

void FftBufferDeleter::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

FftBuffer allocateFftBuffer (std::size_t numFloats)
{
    auto* p = static_cast<float*> (fftwf_malloc (std::max<std::size_t> (1, numFloats) * sizeof (float)));
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset (p, 0, std::max<std::size_t> (1, numFloats) * sizeof (float));
    return FftBuffer (p);
}

RealFft::RealFft (int newSize)
    : size (newSize)
{
    installPlannerHooks();
    if (size < 2 || size % 2 != 0)
        return;

    // Planned on scratch arrays of the alignment every caller's arrays have; FFTW_ESTIMATE
    // leaves their contents alone.
    auto in = allocateFftBuffer ((std::size_t) size + 2);
    auto out = allocateFftBuffer ((std::size_t) size + 2);
    auto* spectrum = reinterpret_cast<fftwf_complex*> (out.get());
    forwardPlan = fftwf_plan_dft_r2c_1d (size, in.get(), spectrum, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, spectrum, in.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft()
{
    destroyPlan (forwardPlan);
    destroyPlan (inversePlan);
}

void RealFft::forward (const float* in, float* out) const noexcept
{
    // The new-array execute never writes its input for an out-of-place real forward plan.
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (in),
                           reinterpret_cast<fftwf_complex*> (out));
}

void RealFft::inverse (float* in, float* out) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (in), out);
}

ComplexFft::ComplexFft (int newSize)
    : size (newSize)
{
    installPlannerHooks();
    if (size < 1)
        return;

    auto in = allocateFftBuffer (2 * (std::size_t) size);
    auto out = allocateFftBuffer (2 * (std::size_t) size);
    auto* a = reinterpret_cast<fftwf_complex*> (in.get());
    auto* b = reinterpret_cast<fftwf_complex*> (out.get());
    // Out-of-place complex plans preserve their input by default.
    forwardPlan = fftwf_plan_dft_1d (size, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_1d (size, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
}

ComplexFft::~ComplexFft()
{
    destroyPlan (forwardPlan);
    destroyPlan (inversePlan);
}

void ComplexFft::forward (const float* in, float* out) const noexcept
{
    fftwf_execute_dft (static_cast<fftwf_plan> (forwardPlan), reinterpret_cast<fftwf_complex*> (const_cast<float*> (in)),
                       reinterpret_cast<fftwf_complex*> (out));
}

void ComplexFft::inverse (const float* in, float* out) const noexcept
{
    fftwf_execute_dft (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (const_cast<float*> (in)),
                       reinterpret_cast<fftwf_complex*> (out));
}

} // namespace meridon
