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
#include "recent_powers.h"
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
        : interpolant(p, (2.0 - p) / (p - 1.0)), residual(p), power_(p) {}
    double power() const { return power_; }
    SeriesInterpolant interpolant;
    ResidualInterpolant residual;

private:
    double power_;
};

class PowerStates {
public:
    static constexpr std::size_t kCapacity = 64;

    // The process's cache.
    static PowerStates& shared();

    // The lock to hold shared while using what find() returns.
    std::shared_timed_mutex& lock() { return states_.lock(); }

    // The state of power p, or null if it has none (yet). Call with the
    // lock held (shared or exclusive).
    const CompoundPower* find(double p) const { return states_.find(p); }

    // Takes the lock exclusively: builds the state of power p if it has
    // none, and the pieces of its interpolant that hold the log z values
    // t[0 .. n_t - 1].
    void prepare(double p, const double* t, std::size_t n_t, InterruptPoll& poll);

    // The residual's pieces of power p at t[k] for the k in pending[0 ..
    // n_pending), to `level`: read(k, residual, t[k]) for each whose piece
    // is built, the lock held shared once for all; the missing pieces are
    // built (nodes from at_node) and read, trying at most three times.
    // Leaves in pending the k that no piece serves (the power has none, or
    // other threads' powers pushed it out of the cache each time) and
    // returns their number.
    template <class Read>
    std::size_t read_residual(double p, const double* t, std::size_t* pending,
                              std::size_t n_pending, ResidualLevel level, ResidualAtNode at_node,
                              Read read, InterruptPoll& poll) {
        bool outside = false;
        for (int attempt = 0; attempt < 3 && n_pending > 0 && !outside; ++attempt) {
            std::size_t n_missing = 0;
            {
                std::shared_lock<std::shared_timed_mutex> reading(states_.lock());
                const CompoundPower* state = find(p);
                for (std::size_t m = 0; m < n_pending; ++m) {
                    const std::size_t k = pending[m];
                    const std::ptrdiff_t slot = state ? state->residual.slot(t[k]) : 0;
                    if (state && slot == ResidualInterpolant::kOutside) {
                        outside = true;  // (the power has no pieces)
                    } else if (state && state->residual.ready(slot, level)) {
                        read(k, state->residual, t[k]);
                        continue;
                    }
                    pending[n_missing++] = k;
                }
            }
            n_pending = n_missing;
            if (n_pending > 0 && !outside) {
                prepare_residual(p, t, pending, n_pending, level, at_node, poll);
            }
        }
        return n_pending;
    }

private:
    PowerStates() = default;
    // The state of p, made if it has none; with the lock held exclusively.
    CompoundPower& state_of(double p);
    // Takes the lock exclusively: builds the residual's pieces that hold
    // t[pending[0 .. n_pending)], to `level`.
    void prepare_residual(double p, const double* t, const std::size_t* pending,
                          std::size_t n_pending, ResidualLevel level, ResidualAtNode at_node,
                          InterruptPoll& poll);
    static PowerStates* const kShared;
    RecentPowers<CompoundPower, kCapacity> states_;
};

#endif
