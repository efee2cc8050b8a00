// The caches of per-power work: the states of the powers used lately, at
// most kCapacity of them, a new power taking the place of the one kept
// longest. Shared by every thread: readers hold lock() shared while they use
// what find() returned, and keep() runs with it held exclusively. A state
// depends on its power alone, so no value depends on which call, thread or
// history built it. State has power(). No R header: a kernel.

#ifndef PELMORA_RECENT_POWERS_H
#define PELMORA_RECENT_POWERS_H

#include <cstddef>
#include <memory>
#include <shared_mutex>

template <class State, std::size_t kCapacity>
class RecentPowers {
public:
    std::shared_timed_mutex& lock() const { return lock_; }

    // The state of power p that `accepts` takes, or null. With the lock
    // held (shared or exclusive). The slot where this thread last found a
    // state is tried first: calls usually repeat one power.
    template <class Accept>
    State* find(double p, Accept accepts) const {
        State* hinted = slots_[last_found_].get();
        if (hinted && hinted->power() == p && accepts(*hinted)) return hinted;
        for (std::size_t s = 0; s < kCapacity; ++s) {
            State* state = slots_[s].get();
            if (state && state->power() == p && accepts(*state)) {
                last_found_ = s;
                return state;
            }
        }
        return nullptr;
    }
    State* find(double p) const {
        return find(p, [](const State&) { return true; });
    }

    // Keeps `state`, built beforehand (if building fails the cache is as it
    // was), in place of a state of the same power, else of the one kept
    // longest. With the lock held exclusively: no reader holds the state
    // given way.
    State& keep(std::unique_ptr<State> state) {
        std::size_t slot = next_;
        bool replacing = false;
        for (std::size_t s = 0; s < kCapacity && !replacing; ++s) {
            if (slots_[s] && slots_[s]->power() == state->power()) {
                slot = s;
                replacing = true;
            }
        }
        slots_[slot].swap(state);
        if (!replacing) next_ = (next_ + 1) % kCapacity;
        last_found_ = slot;
        return *slots_[slot];
    }

private:
    mutable std::shared_timed_mutex lock_;
    std::unique_ptr<State> slots_[kCapacity];
    std::size_t next_ = 0;
    static thread_local std::size_t last_found_;
};

template <class State, std::size_t kCapacity>
thread_local std::size_t RecentPowers<State, kCapacity>::last_found_ = 0;

#endif
