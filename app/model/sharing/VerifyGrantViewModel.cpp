/*
 * Drives the owner's check of a claimed invite through a small state machine. load() fetches the
 * invite on a worker through runBlocking, decodes the invitee's two public keys, derives their
 * fingerprint locally, picks the collections that can be granted and moves to ready.
 * confirmAndGrant() runs only from ready, and only when the typed fingerprint matches, a
 * collection is selected and an account claimed the invite. It then pins the fingerprint in the
 * trust store, seals and signs each selected collection key, and sends every grant in one
 * grantInvite call. Each setter emits its signal only when assignChanged returns true.
 */
#include "app/model/sharing/VerifyGrantViewModel.h"

#include <QString>

#include "api/Base64URL.h"
#include "app/model/Blocking.h"
#include "app/model/Observed.h"
#include "app/model/sharing/SharingViewModel.h"

namespace vael {

// Going through QString makes lower-casing and the space test apply to Unicode characters, not
// only to ASCII bytes. For example, "AB 12\tcd" becomes "ab12cd".
std::string VerifyGrantViewModel::normalize(const std::string& text) {
    const auto lower = QString::fromStdString(text).toLower();
    QString kept;
    kept.reserve(lower.size());
    for (auto i = 0; i < lower.size(); ++i) {
        // Surrogate pairs are never white space; keep both halves.
        if (!lower.at(i).isSpace()) kept.append(lower.at(i));
    }
    return kept.toStdString();
}

VerifyGrantViewModel::VerifyGrantViewModel(std::shared_ptr<InviteAPI> api, std::shared_ptr<VaultCrypto> vault,
                                           std::shared_ptr<TrustedKeyStore> trustStore, Uuid orgID,
                                           std::string inviteID, SharingKeys collectionKeys, std::uint32_t keyEpoch)
    : api_(std::move(api)),
      vault_(std::move(vault)),
      trustStore_(std::move(trustStore)),
      orgID_(orgID),
      inviteID_(std::move(inviteID)),
      collectionKeys_(std::move(collectionKeys)),
      keyEpoch_(keyEpoch) {}

// These three setters share one rule: setting the current value again emits nothing.
void VerifyGrantViewModel::setState(State state) {
    if (assignChanged(state_, state)) emit stateChanged();
}

void VerifyGrantViewModel::setErrorMessage(std::optional<std::string> message) {
    if (assignChanged(errorMessage_, std::move(message))) emit errorMessageChanged();
}

void VerifyGrantViewModel::setTypedFingerprint(std::string text) {
    if (assignChanged(typedFingerprint_, std::move(text))) emit typedFingerprintChanged();
}

void VerifyGrantViewModel::setCollectionSelected(const Uuid& id, bool selected) {
    // insert().second is false for an id already selected, and erase() returns 0 for one that was
    // not selected. Either no-op therefore emits no signal. Any id is accepted here, including one
    // with no key.
    const bool changed = selected ? selectedCollectionIDs_.insert(id).second : selectedCollectionIDs_.erase(id) > 0;
    if (changed) emit selectedCollectionIDsChanged();
}

bool VerifyGrantViewModel::fingerprintMatches() const {
    // Before a successful load the derived fingerprint is empty. Without this check, an empty
    // typed field would then normalize to "" and count as a match.
    if (derivedFingerprint_.empty()) return false;
    return normalize(typedFingerprint_) == normalize(derivedFingerprint_);
}

QCoro::Task<> VerifyGrantViewModel::load() {
    // Holds the object across the awaits when a shared_ptr owns it; otherwise lock() gives null
    // and nothing is held.
    auto keep = weak_from_this().lock();
    setState(State::loading);
    setErrorMessage(std::nullopt);
    InviteDTO invite;
    try {
        // The lambda captures copies, so the worker reads no member. Any exception from the fetch
        // ends in the error state with kLoadFailed.
        auto fetched = runBlocking([api = api_, org = orgID_, id = inviteID_] { return api->getInvite(org, id); });
        invite = co_await fetched;
    } catch (...) {
        setState(State::error);
        setErrorMessage(std::string(kLoadFailed));
        co_return;
    }
    // Any status other than "claimed" stops here, before the keys are read.
    if (invite.status != "claimed") {
        setState(State::error);
        setErrorMessage(std::string(kNotClaimed));
        co_return;
    }
    std::optional<Bytes> x25519, ed25519;
    // Both keys must be present in the invite. A missing one leaves its optional empty and stops
    // at kNoKeys.
    if (invite.inviteeX25519PublicKey) x25519 = Base64URL::decode(*invite.inviteeX25519PublicKey);
    if (invite.inviteeEd25519PublicKey) ed25519 = Base64URL::decode(*invite.inviteeEd25519PublicKey);
    if (!x25519 || !ed25519) {
        setState(State::error);
        setErrorMessage(std::string(kNoKeys));
        co_return;
    }
    rawX25519_ = std::move(*x25519);
    rawEd25519_ = std::move(*ed25519);
    claimedAccountID_ = invite.claimedAccountId;
    role_ = invite.role;
    // The fingerprint shown to the owner is computed here from the decoded keys; the server does
    // not supply it.
    if (assignChanged(derivedFingerprint_, VaultCrypto::fingerprint(rawX25519_, rawEd25519_)))
        emit derivedFingerprintChanged();

    // The candidates are the invite's folderIds when it names any, else every collection this
    // owner has a key for. Only those with a key survive. For example, folderIds {A,B} with keys
    // {A,C} gives [A]. Every grantable collection starts selected.
    std::vector<Uuid> candidates;
    if (invite.folderIds) {
        candidates = *invite.folderIds;
    } else {
        for (const auto& [id, key] : collectionKeys_) candidates.push_back(id);
    }
    std::vector<Uuid> grantable;
    for (const auto& id : candidates)
        if (collectionKeys_.contains(id)) grantable.push_back(id);
    if (assignChanged(grantableCollections_, grantable)) emit grantableCollectionsChanged();
    std::set<Uuid> selected(grantable.begin(), grantable.end());
    if (assignChanged(selectedCollectionIDs_, std::move(selected))) emit selectedCollectionIDsChanged();
    setState(State::ready);
}

QCoro::Task<> VerifyGrantViewModel::confirmAndGrant() {
    // A call while granting, after granted, or after a failed load returns without a message.
    if (state_ != State::ready) co_return;
    if (!fingerprintMatches()) {
        setErrorMessage(std::string(kMismatch));
        co_return;
    }
    if (selectedCollectionIDs_.empty()) {
        setErrorMessage(std::string(kNoFolder));
        co_return;
    }
    if (!claimedAccountID_) {
        setErrorMessage(std::string(kNoAccount));
        co_return;
    }
    // Pinned as confirmed before anything is sealed; the pin stays whatever happens next. The owner
    // saw no handle and no account, only the keys: the claimed account is the server's word, so the
    // pin names no handle and gives way to a key the owner types for that account under a handle.
    if (!trustStore_->confirm(derivedFingerprint_, *claimedAccountID_, "")) {
        // A false result from confirm stops the grant before the state leaves ready, so nothing is
        // sealed.
        setErrorMessage(std::string(kKeyChanged));
        co_return;
    }
    auto keep = weak_from_this().lock();
    setState(State::granting);
    setErrorMessage(std::nullopt);

    // The guard is built around the same fingerprint that was just pinned and is confirmed at
    // once, so sealKey gets the raw keys that fingerprint came from.
    SharingViewModel guard("", derivedFingerprint_);
    guard.setFingerprintConfirmed(true);
    // The set is copied into a vector and ordered with sortedByText; the grants are sealed, signed
    // and sent in that order.
    const auto order = sortedByText(std::vector<Uuid>(selectedCollectionIDs_.begin(), selectedCollectionIDs_.end()));
    try {
        std::vector<SignedCollectionGrant> grants;
        for (const auto& id : order) {
            auto found = collectionKeys_.find(id);
            // A selected id with no key is skipped, because setCollectionSelected accepts any id.
            if (found == collectionKeys_.end()) continue;
            const auto key = found->second;
            auto sealed = co_await guard.sealKey(key, rawX25519_, rawEd25519_, vault_);
            // Each grant is signed over the collection id, the key epoch, the key, the invitee's
            // X25519 key and the organization.
            auto signing = runBlocking([vault = vault_, id, epoch = keyEpoch_, key, x = rawX25519_, org = orgID_] {
                return vault->signGrant(id, epoch, key, x, org);
            });
            auto signature = co_await signing;
            grants.push_back(SignedCollectionGrant{id, Base64URL::encode(sealed), Base64URL::encode(signature)});
        }
        // The grants go out only after every collection is sealed and signed. An exception from
        // any of them means no call is made.
        auto sending = runBlocking([api = api_, org = orgID_, invite = inviteID_, grants = std::move(grants)] {
            api->grantInvite(org, invite, grants);
        });
        co_await sending;
    } catch (...) {
        // Any failure returns to ready with kGrantFailed so the owner can retry; the trust-store
        // pin made above stays.
        setState(State::ready);
        setErrorMessage(std::string(kGrantFailed));
        co_return;
    }
    setState(State::granted);
}

}  // namespace vael
