// The process-wide cache of per-power work (power_states.h).

#include "power_states.h"
#include <cmath>
#include <limits>

// Made when the library is loaded, on R's thread, before any caller's
// thread can ask for it (a race checker cannot see the guard of a static
// made on first use); never destroyed, so that no thread outlives it.
PowerStates* const PowerStates::kShared = new PowerStates();

PowerStates& PowerStates::shared() { return *kShared; }

namespace {
// The slot where this thread last found a power: calls usually repeat one.
thread_local std::size_t last_found = 0;
}  // namespace

const CompoundPower* PowerStates::find(double p) const {
    const CompoundPower* hinted = states_[last_found].get();
    if (hinted && hinted->power == p) return hinted;
    for (std::size_t s = 0; s < kCapacity; ++s) {
        const CompoundPower* state = states_[s].get();
        if (state && state->power == p) {
            last_found = s;
            return state;
        }
    }
    return nullptr;
}

CompoundPower& PowerStates::state_of(double p) {
    CompoundPower* state = const_cast<CompoundPower*>(find(p));
    if (state) return *state;
    // (Built before the old state is dropped: if building fails, the
    // cache is as it was.)
    std::unique_ptr<CompoundPower> built(new CompoundPower(p));
    states_[next_state_].swap(built);
    state = states_[next_state_].get();
    last_found = next_state_;
    next_state_ = (next_state_ + 1) % kCapacity;
    return *state;
}

void PowerStates::prepare(double p, const double* t, std::size_t n_t, InterruptPoll& poll) {
    std::unique_lock<std::shared_timed_mutex> exclusive(lock_);
    CompoundPower& state = state_of(p);
    for (std::size_t i = 0; i < n_t; ++i) {
        state.interpolant.build_piece(state.interpolant.slot(t[i]), poll);
    }
}

void PowerStates::prepare_residual(double p, const double* t, const std::size_t* pending,
                                   std::size_t n_pending, ResidualLevel level,
                                   ResidualAtNode at_node, InterruptPoll& poll) {
    std::unique_lock<std::shared_timed_mutex> exclusive(lock_);
    CompoundPower& state = state_of(p);
    for (std::size_t m = 0; m < n_pending; ++m) {
        const double at = t[pending[m]];
        state.residual.build_piece(state.residual.slot(at), level, at_node, poll);
    }
}
