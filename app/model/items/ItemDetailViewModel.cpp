/*
 * Holds one decrypted item and decides what the pane may show of each field: plain fields always,
 * concealed ones only after the biometric gate confirms, asked on a worker. When the item is read
 * again, handOver maps each field by label onto the new model, passes on what was revealed, and
 * points any model still waiting for an answer at the newest one. forget overwrites every value;
 * after it, approvals only travel on to the successor. A model with reveals under way lives until
 * its last answer, then deletes itself once it has a successor.
 */
#include "app/model/items/ItemDetailViewModel.h"

#include <QPointer>

#include <sodium.h>

#include <algorithm>

#include "app/agent/PromptText.h"
#include "app/model/Blocking.h"
#include "core/text/UnicodeText.h"

namespace vael {

ItemDetailViewModel::ItemDetailViewModel(ItemPayload payload, std::shared_ptr<BiometricGate> biometric, QObject* parent)
    : QObject(parent), payload_(std::move(payload)), biometric_(std::move(biometric)) {}

const ItemField* ItemDetailViewModel::fieldAt(int index) const {
    // A negative or past-the-end index gives nullptr, which every caller treats as no field.
    if (index < 0 || static_cast<std::size_t>(index) >= payload_.fields.size()) return nullptr;
    return &payload_.fields[static_cast<std::size_t>(index)];
}

bool ItemDetailViewModel::isRevealed(int index) const {
    const auto* field = fieldAt(index);
    // Once forgotten, even a plain field reports not revealed, since its value has been cleared.
    if (!field || forgotten_) return false;
    return !field->concealed || revealedIndices_.contains(index);
}

std::string_view ItemDetailViewModel::displayValue(int index) const {
    const auto* field = fieldAt(index);
    if (!field) return {};
    return isRevealed(index) ? std::string_view(field->value) : kMask;
}

QCoro::Task<bool> ItemDetailViewModel::reveal(int index) {
    const auto* field = fieldAt(index);
    if (!field) co_return false;
    if (forgotten_) co_return false;
    if (!field->concealed) co_return true;
    // The gate blocks until the person answers, so it waits on a worker; the window may drop this
    // model meanwhile.
    QPointer<ItemDetailViewModel> self(this);
    // The label and the name may be an agent's: quoted and made safe as agents' prompts show them.
    auto reason = "Reveal " + quotedName(field->label) + " of " + quotedName(payload_.name) +
                  (place_.empty() ? "" : " " + place_) + ".";
    // The shared_ptr is copied into the worker's lambda so the gate outlives this model; with no
    // gate the answer is unavailable, which sets kNobodyToAsk below.
    auto asking = runBlocking([gate = biometric_, reason = std::move(reason)] {
        return gate ? gate->check(reason) : BiometricGate::Answer::unavailable;
    });
    ++asking_;
    const auto answer = co_await asking;
    if (!self) co_return false;
    // With two reveals pending, the first answer takes asking_ from 2 to 1 and keeps the model;
    // the second reaches 0 and deletes it. Without a successor the model is kept.
    if (--asking_ == 0 && successor_) deleteLater();  // kept only for the answer
    if (forgotten_) {
        // The item was read again while the owner was asked: the yes goes to the pane's model now.
        if (answer != BiometricGate::Answer::confirmed || !successor_) co_return false;
        passApproval(index, false);
        co_return true;
    }
    // A confirmed or refused answer clears any earlier note, so a stale note goes away on the next
    // reveal.
    const auto why = answer == BiometricGate::Answer::unavailable    ? kNobodyToAsk
                     : answer == BiometricGate::Answer::notInstalled ? kNotInstalled
                                                                     : std::string_view();
    const QString note = QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
    if (note != presenceNote_) {
        presenceNote_ = note;
        emit presenceNoteChanged();
    }
    if (answer != BiometricGate::Answer::confirmed) co_return false;
    passApproval(index, false);
    co_return true;
}

void ItemDetailViewModel::passApproval(int index, bool changed) {
    if (forgotten_) {
        // A field whose label is gone from the newer item maps to nullopt, and its approval is
        // dropped.
        if (!successor_ || index < 0 || static_cast<std::size_t>(index) >= successorIndex_.size()) return;
        const auto there = successorIndex_[static_cast<std::size_t>(index)];
        // The flag is ORed with changedAtHandOver_ so a change seen at any earlier hand-over still
        // reaches the newest model's note.
        if (there) successor_->passApproval(*there, changed || changedAtHandOver_.contains(index));
        return;
    }
    const auto* field = fieldAt(index);
    // Plain fields are never added, so revealedIndices_ holds only concealed positions.
    if (!field || !field->concealed) return;
    if (changed) noteChange(field->label);
    if (revealedIndices_.insert(index).second) emit revealedIndicesChanged();
}

void ItemDetailViewModel::noteChange(const std::string& label) {
    // A label already noted is skipped; the note is rebuilt whole, in first-noted order, e.g.
    // "password" then "pin" gives … “password”, “pin”.
    if (std::find(changedLabels_.begin(), changedLabels_.end(), label) != changedLabels_.end()) return;
    changedLabels_.push_back(label);
    QString note = QStringLiteral("Changed since you revealed it, shown as it is now:");
    for (std::size_t i = 0; i < changedLabels_.size(); ++i)
        note += (i == 0 ? QStringLiteral(" \u201C") : QStringLiteral(", \u201C")) +
                QString::fromStdString(displayLine(changedLabels_[i])) + QStringLiteral("\u201D");
    changeNote_ = note + QStringLiteral(".");
    emit changeNoteChanged();
}

void ItemDetailViewModel::handOver(ItemDetailViewModel* next) {
    // Handing to nothing, to itself, or from an already forgotten model only forgets.
    if (!next || next == this || forgotten_) {
        forget();
        return;
    }
    const auto& fields = payload_.fields;
    const auto& nextFields = next->payload_.fields;
    successorIndex_.assign(fields.size(), std::nullopt);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The same place when the label is still there, else the first field of that label.
        std::optional<std::size_t> there;
        // Old fields [user, pass] and new [pass, user]: index 0 misses at 0 and is found at 1;
        // index 1 likewise maps to 0.
        if (i < nextFields.size() && nextFields[i].label == fields[i].label) {
            there = i;
        } else {
            const auto found = std::find_if(nextFields.begin(), nextFields.end(),
                                            [&](const ItemField& field) { return field.label == fields[i].label; });
            if (found != nextFields.end()) there = static_cast<std::size_t>(found - nextFields.begin());
        }
        if (!there) continue;
        successorIndex_[i] = static_cast<int>(*there);
        if (nextFields[*there].value != fields[i].value) changedAtHandOver_.insert(static_cast<int>(i));
    }
    successor_ = next;
    // An earlier model still asking sends its answer straight to the newest one.
    for (const auto& earlier : predecessors_) {
        if (!earlier) continue;
        // Each earlier model's map is rewritten through ours so it points straight into next, and
        // it inherits our changed positions.
        for (std::size_t i = 0; i < earlier->successorIndex_.size(); ++i) {
            auto& there = earlier->successorIndex_[i];
            if (!there) continue;
            if (changedAtHandOver_.contains(*there)) earlier->changedAtHandOver_.insert(static_cast<int>(i));
            there = successorIndex_[static_cast<std::size_t>(*there)];
        }
        earlier->successor_ = next;
        next->predecessors_.push_back(earlier);
    }
    predecessors_.clear();
    // This model joins next's predecessors only while an answer is still due to arrive here.
    if (asking_ > 0) next->predecessors_.push_back(this);
    // Earlier notes stay with the item; its labels are carried over.
    for (const auto& label : changedLabels_) next->noteChange(label);
    // Copied because forget clears the set; after forget, passApproval takes the forwarding
    // branch, so each reveal lands in next.
    const auto revealed = revealedIndices_;
    forget();
    for (const int index : revealed) passApproval(index, false);
}

void ItemDetailViewModel::forget() {
    if (forgotten_) return;
    forgotten_ = true;
    emit valuesForgotten();
    // The bytes are zeroed before clear, which alone would only reset the length.
    for (auto& field : payload_.fields) {
        sodium_memzero(field.value.data(), field.value.size());
        field.value.clear();
    }
    const bool hadRevealed = !revealedIndices_.empty();
    revealedIndices_.clear();
    if (hadRevealed) emit revealedIndicesChanged();
}

}  // namespace vael
