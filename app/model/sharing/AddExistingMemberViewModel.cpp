/*
 * Finds an existing account by its handle, derives the fingerprint of its published keys, and
 * after verification grants it the chosen collections. lookup and grant are coroutines that share
 * the lookups_ counter. Each lookup takes a number and writes its answer only while that number is
 * still the latest, and grant raises the counter so that a pending answer is dropped. Verification
 * is either vouched for by the trust store or a typed fingerprint equal to the derived one. grant
 * confirms the key in the trust store, seals each selected collection key to the raw keys, and
 * sends every grant in one request. The state moves from idle to found, then granting and granted,
 * or to error.
 */
#include "app/model/sharing/AddExistingMemberViewModel.h"

#include "api/Base64URL.h"
#include "app/custody/AccountHandle.h"
#include "app/model/Blocking.h"
#include "app/model/Observed.h"
#include "app/model/sharing/SharingViewModel.h"
#include "app/model/sharing/VerifyGrantViewModel.h"

namespace vael {

AddExistingMemberViewModel::AddExistingMemberViewModel(std::shared_ptr<InviteAPI> api,
                                                       std::shared_ptr<VaultCrypto> vault,
                                                       std::shared_ptr<TrustedKeyStore> trustStore, Uuid orgID,
                                                       SharingKeys collectionKeys)
    : api_(std::move(api)),
      vault_(std::move(vault)),
      trustStore_(std::move(trustStore)),
      orgID_(orgID),
      collectionKeys_(std::move(collectionKeys)) {}

void AddExistingMemberViewModel::setState(State state) {
    if (assignChanged(state_, state)) emit stateChanged();
}

void AddExistingMemberViewModel::setErrorMessage(std::optional<std::string> message) {
    if (assignChanged(errorMessage_, std::move(message))) emit errorMessageChanged();
}

void AddExistingMemberViewModel::setAutoVerified(bool verified) {
    if (assignChanged(autoVerified_, verified)) emit autoVerifiedChanged();
}

void AddExistingMemberViewModel::setTypedFingerprint(std::string text) {
    if (assignChanged(typedFingerprint_, std::move(text))) emit typedFingerprintChanged();
}

void AddExistingMemberViewModel::setRole(std::string role) {
    if (assignChanged(role_, std::move(role))) emit roleChanged();
}

void AddExistingMemberViewModel::setCollectionSelected(const Uuid& id, bool selected) {
    // insert reports false for an id already chosen, and erase reports zero for one that was not
    // chosen, so a repeated select or deselect emits nothing.
    const bool changed = selected ? selectedCollectionIDs_.insert(id).second : selectedCollectionIDs_.erase(id) > 0;
    if (changed) emit selectedCollectionIDsChanged();
}

bool AddExistingMemberViewModel::fingerprintMatches() const {
    // An empty derived fingerprint means no lookup has succeeded, so nothing typed, not even empty
    // text, matches.
    if (derivedFingerprint_.empty()) return false;
    return VerifyGrantViewModel::normalize(typedFingerprint_) == VerifyGrantViewModel::normalize(derivedFingerprint_);
}

bool AddExistingMemberViewModel::canGrant() const {
    // Mirrors the verification and selection checks in grant, without the state check.
    return (autoVerified_ || fingerprintMatches()) && !selectedCollectionIDs_.empty();
}

QCoro::Task<> AddExistingMemberViewModel::lookup(std::string handle) {
    // The grant in flight names its account: a lookup meanwhile would put another over it.
    if (state_ == State::granting) co_return;
    // Holds shared ownership across the awaits when the model is owned by a shared_ptr.
    auto keep = weak_from_this().lock();
    // Example: lookup A takes 1 and B takes 2; when A's answer arrives, 1 differs from 2 and A's
    // result is dropped.
    const auto run = ++lookups_;
    // Verification is reset before the server answers, but the previous account and fingerprint
    // stay until a new lookup succeeds.
    setState(State::idle);
    setErrorMessage(std::nullopt);
    setAutoVerified(false);
    AccountDTO found;
    try {
        // The lambda captures copies, so the worker never touches the model.
        auto asking = runBlocking([api = api_, org = orgID_, handle] { return api->lookupAccount(org, handle); });
        found = co_await asking;
    } catch (...) {
        // A stale failure is dropped as well. Any exception is reported as "not found".
        if (run != lookups_) co_return;
        setState(State::error);
        setErrorMessage(std::string(kNotFound));
        co_return;
    }
    // A later lookup, or a grant, took over while the server answered.
    if (run != lookups_) co_return;
    // The owner sees only what they typed: an answer for anybody else is not shown, let alone pinned.
    if (!sameHandle(handle, found.handle)) {
        setState(State::error);
        setErrorMessage(std::string(kOtherHandle));
        co_return;
    }
    auto x25519 = Base64URL::decode(found.x25519PublicKey);
    auto ed25519 = Base64URL::decode(found.ed25519PublicKey);
    // Either key failing to decode counts as no published keys, and nothing from the answer is
    // kept.
    if (!x25519 || !ed25519) {
        setState(State::error);
        setErrorMessage(std::string(kNoKeys));
        co_return;
    }
    // The account, the handle asked for and the keys are stored only after every check has passed.
    if (assignChanged(account_, std::optional(found))) emit accountChanged();
    askedHandle_ = handle;
    rawX25519_ = std::move(*x25519);
    rawEd25519_ = std::move(*ed25519);
    if (assignChanged(derivedFingerprint_, VaultCrypto::fingerprint(rawX25519_, rawEd25519_))) emit derivedFingerprintChanged();
    // With no pin, auto-verification stays false and the owner has to type the fingerprint.
    if (auto pin = trustStore_->pinnedFingerprint(found.id)) {
        // Only a key the owner confirmed for this account, under the handle asked for, needs no typing.
        setAutoVerified(trustStore_->vouchesFor(derivedFingerprint_, found.id, handle));
        // A differing pin shows a warning, but the state still becomes found, so a typed match can
        // still grant.
        if (*pin != derivedFingerprint_) setErrorMessage(std::string(kPinDiffers));
    }
    setState(State::found);
}

QCoro::Task<> AddExistingMemberViewModel::grant() {
    if (state_ != State::found || !account_) co_return;
    if (!(autoVerified_ || fingerprintMatches()) || selectedCollectionIDs_.empty()) co_return;
    // Copied before the awaits, so the values sent are the ones verified here.
    const auto account = *account_;
    const auto fingerprint = derivedFingerprint_;
    // Typed or vouched for, the owner confirmed this key for this account under the handle they asked for.
    if (!trustStore_->confirm(fingerprint, account.id, askedHandle_)) {
        setErrorMessage(std::string(kKeyChanged));
        co_return;
    }
    auto keep = weak_from_this().lock();
    // Invalidates any lookup still awaiting its answer.
    ++lookups_;
    setState(State::granting);
    setErrorMessage(std::nullopt);

    SharingViewModel guard(askedHandle_, fingerprint);
    guard.setFingerprintConfirmed(true);
    // Sorting by text gives the sealing a fixed order, whatever the set's own order is.
    const auto order = sortedByText(std::vector<Uuid>(selectedCollectionIDs_.begin(), selectedCollectionIDs_.end()));
    try {
        std::vector<CollectionGrant> grants;
        for (const auto& id : order) {
            auto key = collectionKeys_.find(id);
            // A selected collection without a known key is skipped silently.
            if (key == collectionKeys_.end()) continue;
            // The keys are read again for every seal: a lookup finishing meanwhile fails the guard.
            auto sealed = co_await guard.sealKey(key->second, rawX25519_, rawEd25519_, vault_);
            grants.push_back(CollectionGrant{id, Base64URL::encode(sealed)});
        }
        auto sending = runBlocking([api = api_, org = orgID_, accountId = account.id, role = role_,
                                    grants = std::move(grants)] { api->addExistingMember(org, accountId, role, grants); });
        co_await sending;
    } catch (...) {
        // Any failure while sealing or sending returns to found with one sentence, so the owner
        // can retry.
        setState(State::found);
        setErrorMessage(std::string(kAddFailed));
        co_return;
    }
    setState(State::granted);
}

}  // namespace vael
