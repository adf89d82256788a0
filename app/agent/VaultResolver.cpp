#include "app/agent/VaultResolver.h"

#include "app/agent/PromptText.h"
#include "core/text/UnicodeText.h"
#include "crypto/CryptoError.h"
#include "crypto/ItemPayload.h"

namespace vael {

namespace {

using Case = VaultUDSManagementError::Case;
using Op = VaultUDSRequest::Op;

constexpr std::size_t kLast4 = 4;
constexpr std::size_t kLast4MinimumLength = 9;

const char* unavailableText(BiometricGate::Answer why) {
    if (why == BiometricGate::Answer::notInstalled)
        return "approval unavailable \u2014 Vael cannot ask the owner on this computer: its polkit policy is not "
               "installed (Vael's window shows the owner the command that adds it)";
    return "approval unavailable \u2014 Vael cannot ask the owner on this computer: no polkit authority or "
           "authentication agent is running";
}

// The owner's answer. An answer given after the vault locked acts on nothing, and a question nobody
// could be asked is not an answer at all: both are said to the agent as what they are. A yes for an
// agent that has gone meanwhile is a no: nobody is there to act for.
bool askOwner(BiometricGate& gate, const std::function<bool()>& sessionOpen, const std::string& reason,
              Withdrawal& withdrawal) {
    const auto answer = gate.check(agentAsks(reason), withdrawal);
    if (sessionOpen && !sessionOpen()) throw VaelCryptoError(VaelCryptoError::Code::Locked, "the vault is locked");
    if (withdrawal.withdrawn()) return false;
    switch (answer) {
        case BiometricGate::Answer::confirmed: return true;
        case BiometricGate::Answer::refused: return false;
        case BiometricGate::Answer::unavailable:
        case BiometricGate::Answer::notInstalled: throw ApprovalUnavailableError(answer);
    }
    return false;
}

bool isLockedVault(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VaelCryptoError& e) {
        return e.code() == VaelCryptoError::Code::Locked;
    } catch (...) {
        return false;
    }
}

}  // namespace

ApprovalUnavailableError::ApprovalUnavailableError(BiometricGate::Answer why)
    : std::runtime_error(unavailableText(why)), why_(why) {}

VaultResolver::VaultResolver(std::shared_ptr<VaultItemSource> source, std::shared_ptr<BiometricGate> biometric,
                             std::function<bool()> killSwitch, std::function<bool()> sessionOpen)
    : source_(std::move(source)), biometric_(std::move(biometric)), killSwitch_(std::move(killSwitch)),
      sessionOpen_(std::move(sessionOpen)) {
    if (!source_ || !biometric_ || !killSwitch_) {
        throw std::invalid_argument("a resolver needs an item source, a biometric gate and a kill switch");
    }
}

VaultUDSResponse VaultResolver::handle(const VaultUDSRequest& request, Withdrawal& withdrawal) const {
    try {
        switch (request.op) {
            case VaultUDSRequest::Op::resolve: return resolve(request, withdrawal);
            case VaultUDSRequest::Op::preview: return preview(request);
            default: return VaultUDSResponse::refusal();
        }
    } catch (const ApprovalUnavailableError&) {
        throw;
    } catch (const VaultUDSManagementError&) {
        throw;  // what the item source says about the reference (two items answer it), as writes say it
    } catch (...) {
        if (isLockedVault(std::current_exception())) throw;
        // A faulty item source or gate is a refusal, never a crash of the connection.
        return VaultUDSResponse::refusal();
    }
}

std::optional<VaultRef> VaultResolver::parsedRef(const VaultUDSRequest& request) const {
    if (shutOut(request.op) || !request.ref) return std::nullopt;
    try {
        return VaultRef::parse(*request.ref);
    } catch (const VaultRef::ParseError&) {
        return std::nullopt;
    }
}

std::optional<ResolvedItem> VaultResolver::lookup(const VaultUDSRequest& request) const {
    const auto ref = parsedRef(request);
    if (!ref) return std::nullopt;
    return source_->lookup(*ref);
}

VaultUDSResponse VaultResolver::resolve(const VaultUDSRequest& request, Withdrawal& withdrawal) const {
    const auto ref = parsedRef(request);
    if (!ref) return VaultUDSResponse::refusal();
    // Found by its name and its fields' labels: no value is opened until it is known to go out, so none
    // waits in memory while the owner decides, and none is left after a no.
    auto candidate = source_->findForReveal(*ref);
    if (!candidate) return VaultUDSResponse::refusal();
    const auto& shown = candidate->shown;
    const auto asksFor = [](const ResolvedItem& item) {
        return item.aiAccess == UDSAIAccess::humanGated && item.type != "username";
    };

    VaultUDSResponse answer;
    answer.aiAccess = shown.aiAccess;
    answer.decision = UDSDecision::refused;
    if (shown.aiAccess == UDSAIAccess::aiHidden) return answer;
    const bool asks = asksFor(shown);
    if (asks && request.approved != true) {
        answer.decision = UDSDecision::needsApproval;
        answer.type = shown.type;
        return answer;
    }
    if (asks && !askOwner(*biometric_, sessionOpen_, revealPrompt(shown.name, shown.place), withdrawal)) return answer;
    // Read again, from the item that was found (and shown), only now.
    auto opened = candidate->open();
    if (!opened) return answer;
    // An item made gated or hidden since it was found goes out only as its tier now allows.
    if (opened->aiAccess != UDSAIAccess::aiHidden && (asks || !asksFor(*opened))) {
        answer.decision = UDSDecision::allowed;
        answer.aiAccess = opened->aiAccess;
        answer.value = std::move(opened->value);
        answer.type = std::move(opened->type);
        answer.allowedHosts = std::move(opened->allowedHosts);
        answer.allowedCommands = std::move(opened->allowedCommands);
    }
    wipeText(opened->value);
    return answer;
}

VaultUDSResponse VaultResolver::preview(const VaultUDSRequest& request) const {
    auto item = lookup(request);
    if (!item || item->aiAccess == UDSAIAccess::aiHidden) {
        if (item) wipeText(item->value);
        return VaultUDSResponse::refusal();
    }
    VaultUDSResponse answer;
    answer.decision = UDSDecision::allowed;
    answer.aiAccess = item->aiAccess;
    answer.type = std::move(item->type);
    auto tail = graphemeTail(item->value, kLast4);
    answer.length = static_cast<std::int64_t>(tail.count);
    if (item->aiAccess == UDSAIAccess::injectable && tail.count >= kLast4MinimumLength) {
        answer.last4 = std::string(tail.tail);
    }
    answer.url = std::move(item->url);
    answer.allowedHosts = std::move(item->allowedHosts);
    wipeText(item->value);
    return answer;
}

std::vector<VaultUDSListEntry> VaultResolver::listEntries(const VaultUDSRequest& request) const {
    if (shutOut(VaultUDSRequest::Op::list)) return {};
    return source_->list(request.collection, request.query);
}

bool VaultResolver::shutOut(VaultUDSRequest::Op op) const {
    return kAgentOperations[static_cast<std::size_t>(op)].killSwitch != WhenKillSwitchOn::served && killSwitch_();
}

void VaultResolver::admit(VaultUDSRequest::Op op) const {
    if (shutOut(op)) throw VaultUDSManagementError(Case::unsupported);
}

VaultItemSource::ApproveChange VaultResolver::ownerApproval(Withdrawal& withdrawal) const {
    return VaultItemSource::ApproveChange(
        [gate = biometric_, open = sessionOpen_, &withdrawal](const std::string& reason) {
            return askOwner(*gate, open, reason, withdrawal);
        },
        [&withdrawal] { return !withdrawal.withdrawn(); });
}

// The item source decides, on the one item it found, whether a change needs the owner's yes: a
// second lookup here could land on another item of the same name.
#define VAEL_RESOLVER_DEFINE_reference(op, Answer, member)
#define VAEL_RESOLVER_DEFINE_listing(op, Answer, member)
#define VAEL_RESOLVER_DEFINE_nothing(op, Answer, member) \
    Answer VaultResolver::member() const {               \
        admit(Op::op);                                   \
        return source_->member();                        \
    }
#define VAEL_RESOLVER_DEFINE_request(op, Answer, member)                 \
    Answer VaultResolver::member(const VaultUDSRequest& request) const { \
        admit(Op::op);                                                   \
        return source_->member(request);                                 \
    }
#define VAEL_RESOLVER_DEFINE_approval(op, Answer, member)                                        \
    Answer VaultResolver::member(const VaultUDSRequest& request, Withdrawal& withdrawal) const { \
        admit(Op::op);                                                                           \
        return source_->member(request, ownerApproval(withdrawal));                              \
    }
#define VAEL_RESOLVER_DEFINE_capture(op, Answer, member)                                               \
    Answer VaultResolver::member(const VaultUDSRequest& request) const {                               \
        admit(Op::op);                                                                                 \
        try {                                                                                          \
            return source_->member(request);                                                           \
        } catch (const VaultUDSManagementError&) {                                                     \
            /* A lock closes the sheet: the owner cancelled nothing. */                                \
            if (sessionOpen_ && !sessionOpen_()) throw VaelCryptoError(VaelCryptoError::Code::Locked, "the vault is locked"); \
            throw;                                                                                     \
        }                                                                                              \
    }
#define VAEL_RESOLVER_DEFINE(op, text, killSwitch, takes, Answer, member) VAEL_RESOLVER_DEFINE_##takes(op, Answer, member)
VAEL_AGENT_OPERATIONS(VAEL_RESOLVER_DEFINE)

}  // namespace vael
