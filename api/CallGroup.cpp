/*
 * A thread-local pointer names the innermost live Member's group; each Member saves the outer one
 * and restores it when destroyed.
 */
#include "api/CallGroup.h"

namespace vael {

namespace {

thread_local const CallGroup* currentGroup = nullptr;

}  // namespace

CallGroup::Member::Member(const CallGroup& group) : outer_(currentGroup) { currentGroup = &group; }

CallGroup::Member::~Member() { currentGroup = outer_; }

const CallGroup* CallGroup::current() { return currentGroup; }

}  // namespace vael
