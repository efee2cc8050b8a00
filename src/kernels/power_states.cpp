// The process-wide cache of per-power work (power_states.h).

#include "power_states.h"
#include <cmath>
#include <limits>

// Made when the library is loaded, on R's thread, before any caller's
// thread can ask for it (a race checker cannot see the guard of a static
// made on first use); never destroyed, so that no thread outlives it.
PowerStates* const PowerStates::kShared = new PowerStates();

PowerStates& PowerStates::shared() { return *kShared; }

CompoundPower& PowerStates::state_of(double p) {
    CompoundPower* state = states_.find(p);
    if (state) return *state;
    return states_.keep(std::unique_ptr<CompoundPower>(new CompoundPower(p)));
}

void PowerStates::prepare(double p, const double* t, std::size_t n_t, InterruptPoll& poll) {
    std::unique_lock<std::shared_timed_mutex> exclusive(states_.lock());
    CompoundPower& state = state_of(p);
    for (std::size_t i = 0; i < n_t; ++i) {
        state.interpolant.build_piece(state.interpolant.slot(t[i]), poll);
    }
}

void PowerStates::prepare_residual(double p, const double* t, const std::size_t* pending,
                                   std::size_t n_pending, ResidualLevel level,
                                   ResidualAtNode at_node, InterruptPoll& poll) {
    std::unique_lock<std::shared_timed_mutex> exclusive(states_.lock());
    CompoundPower& state = state_of(p);
    for (std::size_t m = 0; m < n_pending; ++m) {
        const double at = t[pending[m]];
        state.residual.build_piece(state.residual.slot(at), level, at_node, poll);
    }
}
