#pragma once

#include <atomic>

namespace vael {

// Server calls that end together: the calls of one open vault, given up at once when it locks or the
// application quits, whatever the server does. A thread's calls belong to the group of the innermost
// Member alive on that thread; the HTTP transport gives up a call of an abandoned group before it
// goes out, and within about a second while it waits for its answer (APIError::abandoned).
class CallGroup {
public:
    CallGroup() = default;
    CallGroup(const CallGroup&) = delete;
    CallGroup& operator=(const CallGroup&) = delete;

    // For good: every call of the group, under way or later, fails.
    void abandon() { abandoned_.store(true); }
    bool abandoned() const { return abandoned_.load(); }

    // Puts the calls the current thread makes while it lives into the group.
    class Member {
    public:
        explicit Member(const CallGroup& group);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    private:
        const CallGroup* outer_;
    };

    // The group of the current thread's calls; none outside any Member.
    static const CallGroup* current();

private:
    std::atomic<bool> abandoned_{false};
};

}  // namespace vael
