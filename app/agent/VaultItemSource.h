#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/agent/AgentOperations.h"
#include "app/agent/VaultRef.h"
#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/VaultUDSRequest.h"

namespace vael {

// Everything the agent protocol needs of the vault. Calls block their caller and may come from
// several connection threads at once: an implementation serialises its own shared state.
// Failures an agent should understand are VaultUDSManagementError.
class VaultItemSource {
public:
    // Asks the owner to approve a change; the reason names the item. False refuses it. After a yes,
    // stillWanted answers whether the request is still wanted (its agent has not gone): read under
    // the write's locks right before the write, so a request withdrawn after the yes writes nothing.
    class ApproveChange {
    public:
        template <class Ask>
            requires(!std::is_same_v<std::decay_t<Ask>, ApproveChange> &&
                     std::is_invocable_r_v<bool, const Ask&, const std::string&>)
        ApproveChange(Ask ask, std::function<bool()> stillWanted = {})
            : ask_(std::move(ask)), stillWanted_(std::move(stillWanted)) {}
        bool operator()(const std::string& reason) const { return ask_(reason); }
        bool stillWanted() const { return !stillWanted_ || stillWanted_(); }

    private:
        std::function<bool(const std::string&)> ask_;
        std::function<bool()> stillWanted_;
    };

    virtual ~VaultItemSource() = default;

    // The decrypted field the reference names, or nothing when nothing matches or anything fails
    // (a locked vault included). Never throws.
    virtual std::optional<ResolvedItem> lookup(const VaultRef& ref) = 0;
    // Entries in the order they are sent. Lists only what agents may see: never an ai_hidden item,
    // never a value.
    virtual std::vector<VaultUDSListEntry> list(const std::optional<std::string>& collection,
                                                const std::optional<std::string>& query) = 0;

    // A field the owner is asked about before its value goes out: the item as found, its value left
    // empty, and how to read that same item again once the owner has answered. `open` finds it by
    // what identifies it, not by its name, and answers it as it is then (its tier included), or
    // nothing when it is gone or the vault is locked. `open` never throws; finding throws only
    // VaultUDSManagementError for a reference that two items answer.
    struct RevealCandidate {
        ResolvedItem shown;
        std::function<std::optional<ResolvedItem>()> open;
    };
    // The default finds the reference again by name: a source that knows no identities.
    virtual std::optional<RevealCandidate> findForReveal(const VaultRef& ref);

    // Runs `ask` (the capture sheet); a caller holding something other work waits on gives it back
    // around it until the owner answers, so everything a write needs is read after.
    using WhileAsking = std::function<void(const std::function<void()>& ask)>;

    // The operations of the table, each one a member every item source implements. updateSecret
    // asks `approve` before a tier change, and before any change to an item that is not injectable
    // that widens what agents or browser operations can read of it (a field's kind, the website,
    // allowed hosts or commands); the check and the write concern the one item found, and a move
    // goes into the group the prompt showed, by id. A refusal throws
    // VaultUDSManagementError(cancelled) and writes nothing. deleteSecret finds the item, asks
    // `approve` naming it, then deletes that item. deleteGroup and deleteProject find the group or
    // project, ask `approve` naming it and what goes with it by tier, then delete exactly what was
    // counted; contents that changed while the owner was asked refuse the deletion (conflict).
    // `approve` is called with no lock held and may block for as long as the owner takes; what was
    // asked about is found again by id afterwards (a deletion of something renamed, moved or
    // deleted meanwhile is notFound).
    VAEL_AGENT_OPERATIONS(VAEL_ITEM_SOURCE_PURE)

    // A capture whose caller holds nothing while the sheet is open.
    VaultUDSSecretMetadata captureSecret(const VaultUDSRequest& request);
};

// The login a user entered for an agent.
struct CapturedCredential {
    std::string name;
    std::optional<std::string> username;
    std::string password;
    std::optional<std::string> otpSecret;
    UDSAIAccess aiAccess = UDSAIAccess::humanGated;
    std::optional<std::string> group;  // none: the default group

    bool operator==(const CapturedCredential&) const = default;
};

class CredentialCaptureError : public std::runtime_error {
public:
    enum class Case { cancelled, noPresenter, invalidOrigin };
    explicit CredentialCaptureError(Case c);
    Case code() const { return case_; }

private:
    Case case_;
};

// Asks the user for a login on an agent's behalf. Blocks until the user answers; never throws.
// Nothing means the user cancelled. May be called from several threads at once, never on the
// main thread: an implementation that shows a window moves there itself.
class CredentialCapturePresenter {
public:
    // Why a login the user proposes could not be stored as it is (its name taken where it would
    // go), as the sentence to show, or nothing. Asked before the user's answer is given, so that
    // what they typed is still in front of them; callable only while its present() waits, from any
    // thread; never throws. May be empty: nothing is refused.
    using Refusal = std::function<std::optional<std::string>(const CapturedCredential&)>;

    virtual ~CredentialCapturePresenter() = default;
    virtual std::optional<CapturedCredential> present(const std::string& origin,
                                                      const std::optional<std::string>& suggestedName,
                                                      const Refusal& refusal) = 0;
};

}  // namespace vael
