// The cache of the stable members of recent powers (StableMemberHandle in
// stable.h). No R header: a kernel.

#include "stable.h"
#include "recent_powers.h"
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace {

// The members of the powers used lately, each with its interpolant of log J,
// so that every element of a power is evaluated the same way whatever else
// is in its vector or call, and repeated calls with one power do not rebuild
// it. Shared by R's calls and the C interface's threads: a StableMemberHandle
// holds the cache's lock shared while its member is in use, and members are
// built and replaced under the lock held exclusively. At most kKept members
// (each a few tables of some hundred doubles).
class StableMembers {
public:
    static StableMembers& shared() { return *kShared; }
    std::shared_timed_mutex& lock() { return members_.lock(); }
    // Call with the lock held.
    const StableMember* find(double p, bool for_tails) const {
        return members_.find(p, [for_tails](const StableMember& member) {
            return !for_tails || member.tails_interpolated();
        });
    }
    void add(double p, bool for_tails) {
        // (Built outside the lock: a table takes some milliseconds.)
        std::unique_ptr<StableMember> member(new StableMember(p));
        member->interpolate_log_J();
        if (for_tails) member->interpolate_tails();
        std::unique_lock<std::shared_timed_mutex> exclusive(members_.lock());
        if (find(p, for_tails)) return;
        // (A member of this power without the tails' interpolant gives way:
        // its densities are the new one's.)
        members_.keep(std::move(member));
    }

private:
    static constexpr std::size_t kKept = 32;
    static StableMembers* const kShared;
    RecentPowers<StableMember, kKept> members_;
};

// Made when the library is loaded, on R's thread, before any caller's
// thread can ask for it (a race checker cannot see the guard of a static
// made on first use); never destroyed, so that no thread outlives it.
StableMembers* const StableMembers::kShared = new StableMembers();

}  // namespace

StableMemberHandle::StableMemberHandle(double p, bool for_tails) { acquire(p, for_tails); }

StableMemberHandle::~StableMemberHandle() { release(); }

void StableMemberHandle::release() {
    if (locked_) StableMembers::shared().lock().unlock_shared();
    locked_ = false;
    member_ = nullptr;
    own_.reset();
}

void StableMemberHandle::acquire(double p, bool for_tails) {
    release();
    StableMembers& members = StableMembers::shared();
    // A member added may be replaced again before it is read (only when
    // kKept other powers arrive in between): after a few tries the handle
    // builds its own.
    for (int attempt = 0; attempt < 3; ++attempt) {
        members.lock().lock_shared();
        member_ = members.find(p, for_tails);
        if (member_) {
            locked_ = true;
            return;
        }
        members.lock().unlock_shared();
        members.add(p, for_tails);
    }
    own_.reset(new StableMember(p));
    own_->interpolate_log_J();
    if (for_tails) own_->interpolate_tails();
    member_ = own_.get();
}
