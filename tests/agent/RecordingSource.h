// An item source that answers every operation of the table with an empty answer and records which
// member was called.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "app/agent/AgentOperations.h"

namespace vael::testing {

// Overrides only the operations whose table entry takes nothing, a request, a request with an
// approval callback or a request with a capture callback; each records its member name in call
// order and returns a value-initialized Answer.
class RecordingSource final : public FixtureItemSource {
public:
    std::vector<std::string> members() const {
        std::lock_guard lock(mutex_);
        return members_;
    }

// Operations that take a reference or a listing expand to nothing, so they keep
// FixtureItemSource's behaviour and are not recorded.
#define RECORD_reference(Answer, member)
#define RECORD_listing(Answer, member)
#define RECORD_nothing(Answer, member) \
    Answer member() override { return called(#member, Answer{}); }
#define RECORD_request(Answer, member) \
    Answer member(const VaultUDSRequest&) override { return called(#member, Answer{}); }
#define RECORD_approval(Answer, member) \
    Answer member(const VaultUDSRequest&, const ApproveChange&) override { return called(#member, Answer{}); }
#define RECORD_capture(Answer, member) \
    Answer member(const VaultUDSRequest&, const WhileAsking&) override { return called(#member, Answer{}); }
// Picks the RECORD_ macro by the table's takes column; the op, text and killSwitch columns are not
// used here.
#define RECORD(op, text, killSwitch, takes, Answer, member) RECORD_##takes(Answer, member)
    VAEL_AGENT_OPERATIONS(RECORD)
#undef RECORD

private:
    template <class T>
    T called(const char* member, T answer) {
        std::lock_guard lock(mutex_);
        members_.push_back(member);
        return answer;
    }

    // Guards members_ so calls from several threads are recorded whole, and members() returns a
    // copy taken under the lock.
    mutable std::mutex mutex_;
    std::vector<std::string> members_;
};

}  // namespace vael::testing
