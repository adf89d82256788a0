#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/custody/BiometricGate.h"
#include "crypto/ItemPayload.h"

namespace vael {

// Another live item that a reference of the shown one also answers, because both have one name in
// groups of one name, so that agents reach neither: its name, where it is ("Project / group") and its
// website, which tells two of one group apart.
struct ShadowingItem {
    std::string name;
    std::string place;
    std::string website;
    bool operator==(const ShadowingItem&) const = default;
};

// One decrypted item while the detail pane shows it, and what the pane may show of each field: its
// value, or a fixed mask for a concealed field the owner has not approved. A field stays revealed
// until the model forgets its values (the pane shows another item, closes, or the vault locks); the
// window builds a new model, masked again, at every load. Main thread only.
class ItemDetailViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::set<int> revealedIndices READ revealedIndices NOTIFY revealedIndicesChanged)
    Q_PROPERTY(QString presenceNote READ presenceNote NOTIFY presenceNoteChanged)
    Q_PROPERTY(QString changeNote READ changeNote NOTIFY changeNoteChanged)

public:
    // Eight U+2022: neither the value nor its length shows through.
    static constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    static constexpr std::string_view kNobodyToAsk =
        "No authentication agent is running, so Vael cannot confirm it's you.";
    static constexpr std::string_view kNotInstalled =
        "Vael's system policy is not installed, so Vael cannot confirm it's you.";

    ItemDetailViewModel(ItemPayload payload, std::shared_ptr<BiometricGate> biometric, QObject* parent = nullptr);

    const ItemPayload& payload() const { return payload_; }
    const std::set<int>& revealedIndices() const { return revealedIndices_; }
    // Why the last reveal did nothing when nobody could be asked or the system does not know Vael's
    // request; empty otherwise.
    const QString& presenceNote() const { return presenceNote_; }
    // Names the revealed fields whose values were written since the owner approved them (they show
    // the value as it is now); empty otherwise.
    const QString& changeNote() const { return changeNote_; }

    // A field by its position in payload().fields; positions outside the list answer "" and false.
    // The view points into the model's own copy, so showing a value leaves no copy behind.
    std::string_view displayValue(int index) const;
    bool isRevealed(int index) const;
    // Asks the gate for a concealed field, every time, naming the field, the item and where it is;
    // true when the value may now be shown. A plain field answers true without asking.
    QCoro::Task<bool> reveal(int index);
    // Where the item is, as its reveal prompt says it ("in" its group ...); the window sets it.
    void setPlace(std::string words) { place_ = std::move(words); }

    // The item was read again and `next` holds it as it is now: what the owner revealed here stays
    // revealed there, and an approval still being asked for here lands there, each field found by its
    // label; where the value changed meanwhile, `next` says so. Then this model forgets its values.
    // While asking() it must outlive the hand-over; it goes by itself once the last answer is passed on.
    void handOver(ItemDetailViewModel* next);
    bool asking() const { return asking_ > 0; }

    // Overwrites every value of the item and masks every field; nothing can be revealed afterwards.
    // Emits valuesForgotten first, so views drop their copies while the fields are still there.
    void forget();
    bool forgotten() const { return forgotten_; }

signals:
    void revealedIndicesChanged();
    void valuesForgotten();
    void presenceNoteChanged();
    void changeNoteChanged();

private:
    const ItemField* fieldAt(int index) const;
    // An approval for `index`, given here or passed on from an earlier model of the item.
    void passApproval(int index, bool changed);
    void noteChange(const std::string& label);

    ItemPayload payload_;
    std::string place_;
    std::shared_ptr<BiometricGate> biometric_;
    std::set<int> revealedIndices_;
    bool forgotten_ = false;
    QString presenceNote_;
    QString changeNote_;
    std::vector<std::string> changedLabels_;
    int asking_ = 0;
    // Set by handOver: where approvals go, the field each of ours is there, and which of ours changed.
    QPointer<ItemDetailViewModel> successor_;
    std::vector<std::optional<int>> successorIndex_;
    std::set<int> changedAtHandOver_;
    // Earlier models still asking, whose approvals now come here; they follow this one's hand-over.
    std::vector<QPointer<ItemDetailViewModel>> predecessors_;
};

}  // namespace vael
