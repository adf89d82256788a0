#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/agent/VaultItemSource.h"
#include "app/model/DefaultGroupGate.h"

namespace vael {

// The session's item source behind the default group's gate: while a rotation switches keys, agent
// requests wait, and none runs with the key being retired. A request gives its pass back while the
// owner is asked, so an open prompt never holds a rotation; the item source reads again after the
// answer.
class GatedItemSource final : public VaultItemSource {
public:
    GatedItemSource(std::shared_ptr<VaultItemSource> inner, std::shared_ptr<DefaultGroupGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    const std::shared_ptr<VaultItemSource>& inner() const { return inner_; }

    std::optional<ResolvedItem> lookup(const VaultRef& ref) override {
        auto pass = gate_->enter();
        return inner_->lookup(ref);
    }
    std::optional<RevealCandidate> findForReveal(const VaultRef& ref) override {
        auto pass = gate_->enter();
        auto found = inner_->findForReveal(ref);
        // Opened after the owner's answer, when this pass is long given back.
        if (found) {
            found->open = [open = std::move(found->open), gate = gate_] {
                auto again = gate->enter();
                return open();
            };
        }
        return found;
    }
    std::vector<VaultUDSListEntry> list(const std::optional<std::string>& collection, const std::optional<std::string>& query) override {
        auto pass = gate_->enter();
        return inner_->list(collection, query);
    }
    // Every operation of the table, each under a pass; one that may wait for the owner gives its
    // pass back meanwhile.
#define VAEL_GATED_reference(Answer, member)
#define VAEL_GATED_listing(Answer, member)
#define VAEL_GATED_nothing(Answer, member) \
    Answer member() override {             \
        auto pass = gate_->enter();        \
        return inner_->member();           \
    }
#define VAEL_GATED_request(Answer, member)                      \
    Answer member(const VaultUDSRequest& request) override {    \
        auto pass = gate_->enter();                             \
        return inner_->member(request);                         \
    }
#define VAEL_GATED_approval(Answer, member)                                                   \
    Answer member(const VaultUDSRequest& request, const ApproveChange& approve) override {    \
        std::optional<DefaultGroupGate::Pass> pass(gate_->enter());                           \
        return inner_->member(request, askWithoutPass(pass, approve));                        \
    }
#define VAEL_GATED_capture(Answer, member)                                                     \
    Answer member(const VaultUDSRequest& request, const WhileAsking& whileAsking) override {   \
        std::optional<DefaultGroupGate::Pass> pass(gate_->enter());                            \
        return inner_->member(request, [&pass, &whileAsking, gate = gate_](const std::function<void()>& ask) { \
            pass.reset();                                                                      \
            whileAsking(ask);                                                                  \
            pass.emplace(gate->enter());                                                       \
        });                                                                                    \
    }
#define VAEL_GATED(op, text, killSwitch, takes, Answer, member) VAEL_GATED_##takes(Answer, member)
    VAEL_AGENT_OPERATIONS(VAEL_GATED)
#undef VAEL_GATED
    using VaultItemSource::captureSecret;

private:
    ApproveChange askWithoutPass(std::optional<DefaultGroupGate::Pass>& pass, const ApproveChange& approve) const {
        return ApproveChange(
            [&pass, &approve, gate = gate_](const std::string& reason) {
                pass.reset();
                const bool yes = approve(reason);
                pass.emplace(gate->enter());
                return yes;
            },
            [&approve] { return approve.stillWanted(); });
    }

    std::shared_ptr<VaultItemSource> inner_;
    std::shared_ptr<DefaultGroupGate> gate_;
};

}  // namespace vael
