#pragma once

#include "app/agent/VaultItemSource.h"

namespace vael::testing {

// A base for test doubles that serve a few operations: every operation it does not override
// fails as unsupported, as a vault without it would answer.
class UnsupportedItemSource : public VaultItemSource {
public:
#define VAEL_UNSUPPORTED_reference(Answer, member)
#define VAEL_UNSUPPORTED_listing(Answer, member)
#define VAEL_UNSUPPORTED_nothing(Answer, member) \
    Answer member() override { throw VaultUDSManagementError(VaultUDSManagementError::Case::unsupported); }
#define VAEL_UNSUPPORTED_request(Answer, member)                   \
    Answer member(const VaultUDSRequest&) override {               \
        throw VaultUDSManagementError(VaultUDSManagementError::Case::unsupported); \
    }
#define VAEL_UNSUPPORTED_approval(Answer, member)                  \
    Answer member(const VaultUDSRequest&, const ApproveChange&) override { \
        throw VaultUDSManagementError(VaultUDSManagementError::Case::unsupported); \
    }
#define VAEL_UNSUPPORTED_capture(Answer, member)                   \
    Answer member(const VaultUDSRequest&, const WhileAsking&) override { \
        throw VaultUDSManagementError(VaultUDSManagementError::Case::unsupported); \
    }
#define VAEL_UNSUPPORTED(op, text, killSwitch, takes, Answer, member) VAEL_UNSUPPORTED_##takes(Answer, member)
    VAEL_AGENT_OPERATIONS(VAEL_UNSUPPORTED)
#undef VAEL_UNSUPPORTED
    using VaultItemSource::captureSecret;
};

}  // namespace vael::testing
