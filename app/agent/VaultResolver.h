#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/agent/VaultItemSource.h"
#include "app/custody/BiometricGate.h"

namespace vael {

// The owner could not be asked at all on this computer (no polkit service or agent, or Vael's
// policy not installed): said to the agent as such, never passed off as the owner's no.
class ApprovalUnavailableError : public std::runtime_error {
public:
    explicit ApprovalUnavailableError(BiometricGate::Answer why);
    BiometricGate::Answer why() const { return why_; }

private:
    BiometricGate::Answer why_;
};

// Decides what an agent receives: the kill switch, the item's tier and the user's approval stand
// between every request and the item source. Holds no state between requests; shared by every
// connection thread at once.
class VaultResolver {
public:
    // killSwitch answers whether agents are shut out; it is read at the start of every request
    // and must be safe to call from any thread. sessionOpen answers whether the session that built
    // this resolver still stands; it is read after every answer of the owner, so that a yes given
    // once the vault locked acts on nothing (none: always open). Throws std::invalid_argument when
    // the source, the gate or the kill switch is missing.
    VaultResolver(std::shared_ptr<VaultItemSource> source, std::shared_ptr<BiometricGate> biometric,
                  std::function<bool()> killSwitch, std::function<bool()> sessionOpen = {});

    // Whether the kill switch lets agents in now.
    bool agentsAllowed() const { return !killSwitch_(); }

    // resolve and preview; every other op is refused. Throws only what the agent must hear instead of
    // a refusal: VaelCryptoError(Locked) when the vault locked while the owner was asked, and
    // ApprovalUnavailableError when nobody could be asked. A withdrawn request (its agent went) is
    // refused, whatever the owner answers; so is every operation below that asks the owner.
    VaultUDSResponse handle(const VaultUDSRequest& request, Withdrawal& withdrawal = Withdrawal::never()) const;
    // Empty while the kill switch is on; otherwise the item source's list. Its errors pass up.
    std::vector<VaultUDSListEntry> listEntries(const VaultUDSRequest& request) const;

    // Every other operation of the table, by its item source member's name: the kill switch as its
    // row says, then the item source, which asks the owner (through the gate, with no lock held)
    // about deletions and guarded changes, naming what it found.
#define VAEL_RESOLVER_MEMBER_reference(Answer, member)
#define VAEL_RESOLVER_MEMBER_listing(Answer, member)
#define VAEL_RESOLVER_MEMBER_nothing(Answer, member) Answer member() const;
#define VAEL_RESOLVER_MEMBER_request(Answer, member) Answer member(const VaultUDSRequest& request) const;
#define VAEL_RESOLVER_MEMBER_approval(Answer, member) \
    Answer member(const VaultUDSRequest& request, Withdrawal& withdrawal = Withdrawal::never()) const;
#define VAEL_RESOLVER_MEMBER_capture VAEL_RESOLVER_MEMBER_request
#define VAEL_RESOLVER_MEMBER(op, text, killSwitch, takes, Answer, member) VAEL_RESOLVER_MEMBER_##takes(Answer, member)
    VAEL_AGENT_OPERATIONS(VAEL_RESOLVER_MEMBER)
#undef VAEL_RESOLVER_MEMBER

private:
    VaultUDSResponse resolve(const VaultUDSRequest& request, Withdrawal& withdrawal) const;
    VaultUDSResponse preview(const VaultUDSRequest& request) const;
    std::optional<ResolvedItem> lookup(const VaultUDSRequest& request) const;
    std::optional<VaultRef> parsedRef(const VaultUDSRequest& request) const;
    // Whether the kill switch shuts the operation out now, as its row says.
    bool shutOut(VaultUDSRequest::Op op) const;
    // Fails a shut-out operation as unsupported.
    void admit(VaultUDSRequest::Op op) const;
    VaultItemSource::ApproveChange ownerApproval(Withdrawal& withdrawal) const;

    std::shared_ptr<VaultItemSource> source_;
    std::shared_ptr<BiometricGate> biometric_;
    std::function<bool()> killSwitch_;
    std::function<bool()> sessionOpen_;
};

}  // namespace vael
