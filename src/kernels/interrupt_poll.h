// The poll that long computations call. It needs no R header, so the
// numerical kernels include it.

#ifndef PELMORA_INTERRUPT_POLL_H
#define PELMORA_INTERRUPT_POLL_H

#include <cstddef>

// Long computations call this regularly. Inside R, a pending user interrupt
// or an elapsed time limit set by setTimeLimit() makes R jump; the jump is
// carried through the C++ frames as an exception, so that every vector is
// released before R resumes it.
//
// The poll also says whether the computation may call into R at all. The
// routines that R calls make polls that do; callers outside R (the C
// interface, threads of a caller's own) use InterruptPoll::outside_r(), which
// never asks R for anything: no interrupt checks.
class InterruptPoll {
public:
    // `work` counts units of work (series terms, function evaluations);
    // R is asked once every `interval` units.
    explicit InterruptPoll(std::size_t interval = 10000) : interval_(interval) {}
    static InterruptPoll outside_r() { return InterruptPoll(0); }
    bool inside_r() const { return interval_ != 0; }
    void add(std::size_t work) {
        if (interval_ == 0) return;
        pending_ += work;
        if (pending_ >= interval_) {
            pending_ = 0;
            check();
        }
    }
    static void check();

private:
    std::size_t interval_;
    std::size_t pending_ = 0;
};

#endif
