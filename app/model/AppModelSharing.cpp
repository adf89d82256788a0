// The sharing context, the sharing screen-model factories and the default group's key rotation.

#include <QUrl>

#include "app/model/sharing/AcceptInviteViewModel.h"
#include "app/model/AppModel.h"
#include "app/model/items/ItemDetailViewModel.h"
#include "app/model/Blocking.h"
#include "app/model/DefaultGroupGate.h"
#include "app/model/DefaultRecords.h"
#include "app/model/ModelVault.h"
#include "app/model/sharing/RotateCollectionViewModel.h"
#include "crypto/CryptoError.h"
#include "store/RecordJson.h"

namespace vael {

namespace {

// The sharing context presents the local user as the inviter and as the owner of the local org.
constexpr const char* kInviterLabel = "You";
constexpr const char* kOwnerRole = "owner";

// Maps each item's id to its wrapped item key, which the rotation screen-model rewraps; a repeated
// id keeps the last item's key.
std::map<Uuid, Bytes> wrappedItemKeys(const std::vector<ItemRecord>& items) {
    std::map<Uuid, Bytes> keys;
    for (const auto& item : items) keys[item.id] = item.wrappedItemKey;
    return keys;
}

// Every row of the local copy that changes key: the default group, its items and the project names
// sealed under it, re-wrapped from `from` to `to`. Raises on any failure; writes nothing itself.
struct SwitchedRows {
    // Stays empty when no collection of the local org carries the local collection id; the upsert
    // then receives no group row.
    std::optional<CollectionRecord> group;
    std::vector<ItemRecord> items;
    std::vector<ProjectRecord> projects;
    std::vector<PendingOpRecord> queued;  // item bodies waiting for the server, with their new payloads
};

// Builds the rows in memory, so a throw here leaves the store untouched. The group key is wrapped
// to self afresh, while item, name and queued-body keys are rewrapped from `from` to `to`. Every
// project in the store is tried, and only those whose name opened under `from` come back.
SwitchedRows rewrapLocalCopy(VaelStore& store, VaultCrypto& vault, const std::vector<ItemRecord>& items,
                             const CollectionKey& from, const CollectionKey& to) {
    SwitchedRows rows;
    // Only the first matching group is taken; the loop stops there.
    for (auto& group : store.collections(AppModel::localOrgID())) {
        if (group.id != AppModel::localCollectionID()) continue;
        group.wrappedKey = vault.wrapCollectionKeyToSelf(to, group.id);
        if (group.nameWrappedKey) group.nameWrappedKey = vault.rewrapItemKey(*group.nameWrappedKey, from, to);
        rows.group = std::move(group);
        break;
    }
    // Items are copied, so the caller's list stays as read. Any rewrap failure propagates, because
    // every item of the group has to move to the new key together.
    for (auto item : items) {
        item.wrappedItemKey = vault.rewrapItemKey(item.wrappedItemKey, from, to);
        rows.items.push_back(std::move(item));
    }
    // A queued body is sent as it was queued: its item key must open under the key the server will hold.
    for (auto op : store.pendingOps()) {
        // Other kinds of operation carry no body with an item key to rewrap.
        if (op.kind != PendingOpRecord::Kind::put && op.kind != PendingOpRecord::Kind::create) continue;
        ItemBody body;
        try {
            body = itemBodyFromJson(textView(op.payloadBlob));
        } catch (const JsonDecodingError&) {
            continue;  // the replay drops it
        }
        // Bodies of other groups keep their keys.
        if (body.collectionId != AppModel::localCollectionID()) continue;
        try {
            body.wrappedItemKey = vault.rewrapItemKey(body.wrappedItemKey, from, to);
        } catch (const VaelCryptoError& error) {
            // A body whose key does not open under the old key stays queued unchanged. Any other
            // crypto error aborts the whole switch.
            if (error.code() != VaelCryptoError::Code::AuthenticationFailed) throw;
            continue;
        }
        op.payloadBlob = bytesOf(toJsonText(body));
        rows.queued.push_back(std::move(op));
    }
    for (auto project : store.projects()) {
        try {
            project.nameWrappedKey = vault.rewrapItemKey(project.nameWrappedKey, from, to);
        } catch (const VaelCryptoError& error) {
            // A name that never opened under the old key stays as it is.
            if (error.code() != VaelCryptoError::Code::AuthenticationFailed) throw;
            continue;
        }
        rows.projects.push_back(std::move(project));
    }
    return rows;
}

}  // namespace

// Empty without a session, a store or a collection key, as `modelVault` decides.
std::optional<CollectionKey> AppModel::collectionKey() const {
    auto work = modelVault();
    if (!work) return std::nullopt;
    return work->defaultKey();
}

std::string AppModel::publicBaseURL() const {
    const QUrl endpoint(QString::fromStdString(serverEndpoint()));
    return endpoint.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString()
        .toStdString();
}

// Yields a null pointer when no payload loads for the id.
QCoro::Task<std::unique_ptr<ItemDetailViewModel>> AppModel::makeItemDetailViewModel(Uuid id) {
    auto loading = loadPayload(id);
    auto payload = co_await loading;
    if (!payload) co_return std::unique_ptr<ItemDetailViewModel>();
    co_return std::make_unique<ItemDetailViewModel>(std::move(*payload), biometric_);
}

// Empty when no session is open. The context offers a single folder, the default collection, under
// its current key.
std::optional<SharingContext> AppModel::makeSharingContext() const {
    auto key = collectionKey();
    if (!key) return std::nullopt;
    return SharingContext{
        .api = inviteAPI_,
        .vault = vault_,
        .trustStore = trustStore_,
        .orgID = localOrgID(),
        .callerRole = kOwnerRole,
        .orgLabel = std::string(kDefaultProjectName),
        .inviterLabel = kInviterLabel,
        .publicBaseURL = publicBaseURL(),
        .folders = {SharingFolder{localCollectionID(), std::string(kDefaultCollectionName)}},
        .collectionKeys = {{localCollectionID(), *key}},
    };
}

// When the configuration cannot be loaded, the screen-model receives an empty fingerprint rather
// than an error.
std::shared_ptr<AcceptInviteViewModel> AppModel::makeAcceptInviteViewModel(std::string token) const {
    std::string own;
    try {
        own = configStore_.load().accountPublicKeys.fingerprint();
    } catch (...) {
        own.clear();
    }
    return std::make_shared<AcceptInviteViewModel>(inviteAPI_, vault_, std::move(token), std::move(own));
}

// Null without a session. If the items cannot be read, the rotation gets an empty key map.
std::shared_ptr<RotateCollectionViewModel> AppModel::makeRotateCollectionViewModel(std::uint32_t currentKeyEpoch) const {
    auto work = modelVault();
    if (!work) return nullptr;
    std::vector<ItemRecord> items;
    try {
        items = work->store().items(localCollectionID());
    } catch (...) {
        items.clear();
    }
    return std::make_shared<RotateCollectionViewModel>(inviteAPI_, vault_, trustStore_, localOrgID(),
                                                       localCollectionID(), work->defaultKey(), currentKeyEpoch,
                                                       wrappedItemKeys(items));
}

// Runs in a fixed order: hold the default-group gate, read the group's items, rotate on the
// server, rewrite the local copy in one upsert, and only then switch the in-memory key. The
// `session_` comparisons stop a rotation begun in one session from writing into a later one.
QCoro::Task<> AppModel::rotateLocalCollection(std::uint32_t currentKeyEpoch) {
    auto work = modelVault();
    if (!work) co_return;
    QPointer<AppModel> self(this);
    const auto session = session_;
    auto gate = defaultGroupGate_;
    bool switched = false;
    // Released on every way out, so that no writer waits for a rotation that ended.
    struct Release {
        std::shared_ptr<DefaultGroupGate> gate;
        // Held by reference, so the destructor reports the final value. Because `switched` is
        // declared before the guard, it outlives it.
        const bool& switched;
        ~Release() { gate->release(switched); }
    };

    // Holding may wait on writers, so it runs off the main thread.
    auto holding = runBlocking([gate] { gate->hold(); });
    co_await holding;
    // The guard exists only after `hold` has returned; a hold that throws releases nothing.
    Release release{gate, switched};
    if (!self || session_ != session) co_return;

    // Everything below sees the default group exactly as read here until the key switch.
    std::vector<ItemRecord> items;
    try {
        auto reading = runBlocking([work = *work] { return work.store().items(AppModel::localCollectionID()); });
        items = co_await reading;
    } catch (...) {
        if (self) setErrorMessage(std::string(kRotationFailed));
        co_return;
    }
    if (!self || session_ != session) co_return;

    auto rotation = std::make_shared<RotateCollectionViewModel>(inviteAPI_, vault_, trustStore_, localOrgID(),
                                                                localCollectionID(), work->defaultKey(),
                                                                currentKeyEpoch, wrappedItemKeys(items));
    // From here on the server may already hold the new key, so the lock path waits on this gate
    // before tearing down.
    co_await rotation->rotate();
    if (!self || session_ != session) co_return;
    // A rotation that reports success but returns no key also counts as a failure.
    if (rotation->state() != RotateCollectionViewModel::State::rotated || !rotation->newCollectionKey()) {
        setErrorMessage(rotation->errorMessage().value_or(std::string(kRotationFailed)));
        co_return;
    }

    const auto newKey = *rotation->newCollectionKey();
    // Group, items, projects and queued bodies go into one upsert, so the local copy never mixes
    // the two keys. On failure `switched` stays false for the release.
    try {
        auto writing = runBlocking([work = *work, items, newKey] {
            auto rows = rewrapLocalCopy(work.store(), work.vault(), items, work.defaultKey(), newKey);
            work.store().upsertGroupWithContents(rows.group, rows.items, rows.projects, rows.queued);
        });
        co_await writing;
    } catch (...) {
        if (self) setErrorMessage(std::string(kLocalRotationFailed));
        co_return;
    }
    if (!self || session_ != session) co_return;
    // The model and the agent item source change key only after the rows are written.
    switchDefaultCollectionKey(newKey);
    switched = true;
    setErrorMessage(std::nullopt);
}

}  // namespace vael
