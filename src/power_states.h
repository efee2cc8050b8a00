// Work that depends on the power alone, kept across calls and shared by
// threads: the interpolant of the short series of each power 1 < p < 2.
//
// One cache serves the whole process (R's calls and the C interface's, from
// any thread). It holds at most kCapacity powers; when full, a new power
// takes the place of the one built longest ago. A state and its pieces
// depend on the power alone, so an element's value does not depend on which
// call, thread or history built them. Readers hold the cache's lock shared
// while they use what they found; building takes it exclusively. Memory: at
// most kCapacity states, each of at most 59 pieces of 13 coefficients (the
// most, at p = 1.5) and a table of at most about 300 log-gammas, and the
// residual's pieces (at most 256 of 624 bytes; 50 to 180 at most powers,
// of which data use a few dozen).

#ifndef PELMORA_POWER_STATES_H
#define PELMORA_POWER_STATES_H

#include "interrupt_poll.h"
#include "residual_interpolant.h"
#include "series_interpolant.h"
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// The state of one power: its short series' interpolant, and the
// saddle-point residual's pieces.
struct CompoundPower {
    explicit CompoundPower(double p)
        : power(p), interpolant(p, (2.0 - p) / (p - 1.0)), residual(p) {}
    double power;
    SeriesInterpolant interpolant;
    ResidualInterpolant residual;
};

class PowerStates {
public:
    static constexpr std::size_t kCapacity = 64;

    // The process's cache.
    static PowerStates& shared();

    // The lock to hold shared while using what find() returns.
    std::shared_timed_mutex& lock() { return lock_; }

    // The state of power p, or null if it has none (yet). Call with the
    // lock held (shared or exclusive).
    const CompoundPower* find(double p) const;

    // Takes the lock exclusively: builds the state of power p if it has
    // none, and the pieces of its interpolant that hold the log z values
    // t[0 .. n_t - 1].
    void prepare(double p, const double* t, std::size_t n_t, InterruptPoll& poll);

    // The same for the residual's pieces that hold t[0 .. n_t - 1], to
    // `level`, their nodes from at_node.
    void prepare_residual(double p, const double* t, std::size_t n_t, ResidualLevel level,
                          ResidualAtNode at_node, InterruptPoll& poll);

private:
    PowerStates() = default;
    // The state of p, made if it has none; with the lock held exclusively.
    CompoundPower& state_of(double p);
    static PowerStates* const kShared;
    mutable std::shared_timed_mutex lock_;
    std::unique_ptr<CompoundPower> states_[kCapacity];
    std::size_t next_state_ = 0;
};

#endif
