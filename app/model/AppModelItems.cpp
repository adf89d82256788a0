// Creating items, changing an item's website or one-time-code field, and SSH keys stored as items.

#include <QPointer>

#include "app/agent/VaultRef.h"
#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/NameClashes.h"
#include "app/agent/ops/StoreVaultItemSource.h"
#include "app/model/AppModel.h"
#include "app/model/Blocking.h"
#include "app/model/DefaultRecords.h"
#include "app/model/ModelLog.h"
#include "app/model/ModelVault.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

using AppError = AppModel::AppError;

// Every missing vault, group, item or payload in this file ends in this same notUnlocked error.
[[noreturn]] void notUnlocked() { throw AppError(AppError::Case::notUnlocked); }

// groupName is the name read under the group's key, which the login addItem uses to build the
// agent reference.
struct NewItem {
    Uuid id;
    std::string groupName;
};

// A new item of revision 1: the payload sealed under its group's key.
ItemBody newItemBody(const ModelVault& work, const ItemPayload& payload, const std::string& type,
                     const std::string& aiAccess, const Uuid& group, const CollectionKey& key) {
    // The fresh id becomes the record id and is also passed to sealPayload with the key.
    const auto id = Uuid::random();
    return itemlayout::itemBody(id, group, type, itemlayout::sealPayload(work.vault(), payload, id, key), aiAccess, 1,
                                work.now());
}

// Seals the payload under the target group's key and writes a new item of revision 1.
NewItem storeNewItem(const ModelVault& work, const ItemPayload& payload, const std::string& type,
                     const std::string& aiAccess, const std::optional<Uuid>& groupID) {
    // Refused with the sentence the sheet shows, before anything is read or written.
    nameclash::refuseFieldLabels(payload);
    // With no group given, the item goes to the default group.
    const auto target = groupID.value_or(AppModel::localCollectionID());
    // Held from the group's read to the write: a deletion of the group either counts the new item or
    // comes before it, and then the group is read as deleted. Also keeps two of the window's writes
    // from both taking a name.
    SyncEngine::Holds holds(work.lockRecordForWrite(target));
    CollectionKey key;
    // Only the default group keeps this name; any other group's name is read from its row below.
    std::string groupName(kDefaultCollectionName);
    if (target == AppModel::localCollectionID()) {
        // The default group's key is the session's own; its row need not exist yet.
        key = work.defaultKey();
    } else {
        std::optional<CollectionRecord> row;
        try {
            row = work.store().collection(target);
        } catch (const std::exception&) {
            // After a failed read, row stays empty, so the next line refuses it as a missing
            // group.
            logFailure("could not read the group to add an item to");
        }
        // A missing or deleted group is refused before anything is written.
        if (!row || row->deleted) notUnlocked();
        auto opened = work.collectionKey(*row);
        if (!opened) notUnlocked();
        key = std::move(*opened);
        groupName = work.groupName(*row, key);
    }
    // The name check's hold joins the group's, so both are held until the write finishes.
    holds.add(work.refuseNameTaken(target, groupName, key, payload.name));
    const auto body = newItemBody(work, payload, type, aiAccess, target, key);
    // Passing the holds keeps the locks held through the write itself.
    work.writeNewItem(body, work.nameTag(key, payload.name), &holds);
    return NewItem{body.id, std::move(groupName)};
}

// Re-seals a changed payload under the located item's key, keeping its group, type, tier and revision.
void rewriteItem(const ModelVault& work, const ModelVault::Located& item, const ItemPayload& payload,
                 SyncEngine::RecordHold hold) {
    // The record lock taken in changeItem is handed over here, so it lasts until the rewrite is
    // stored.
    SyncEngine::Holds holds(std::move(hold));
    auto sealed = itemlayout::sealPayload(work.vault(), payload, item.record.id, item.key);
    // Id, group, type, aiAccess and revision go in as read; only the sealed payload and the time
    // are new.
    work.writeChangedItem(itemlayout::itemBody(item.record.id, item.record.collectionId, item.record.type,
                                               std::move(sealed), item.record.aiAccess, item.record.revision,
                                               work.now()),
                          work.nameTag(item.key, payload.name), &holds);
}

// The record is locked before it is located and read, so the change applies to the same version
// that gets rewritten; the change callback runs only once the item was found and its payload
// opened.
template <class Change>
void changeItem(const ModelVault& work, const Uuid& id, Change change) {
    auto lock = work.lockRecordForWrite(id);
    auto located = work.locateItem(id);
    if (!located) notUnlocked();
    auto payload = work.loadPayload(*located);
    if (!payload) notUnlocked();
    change(*payload);
    rewriteItem(work, *located, *payload, std::move(lock));
}

}  // namespace

// The stored failure is rethrown so its type can be tested; an empty pointer yields nullopt.
std::optional<std::string> AppModel::nameTakenSentence(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const VaultUDSManagementError& error) {
        // The window's name checks throw these two only, each with a sentence that says what to do.
        if (error.code() == VaultUDSManagementError::Case::alreadyExists ||
            error.code() == VaultUDSManagementError::Case::invalid)
            return std::string(error.what());
    } catch (...) {
        // Any other failure is not a name taken.
    }
    return std::nullopt;
}

QCoro::Task<Uuid> AppModel::addItem(ItemPayload payload, std::string type, std::string aiAccess,
                                    std::optional<Uuid> groupID) {
    // While locked, modelVault gives nothing and the call throws before any work is queued.
    auto work = modelVault();
    if (!work) notUnlocked();
    auto job = runBlocking([work = std::move(*work), payload = std::move(payload), type = std::move(type),
                            aiAccess = std::move(aiAccess), groupID] {
        return storeNewItem(work, payload, type, aiAccess, groupID).id;
    });
    co_return co_await job;
}

// Every payload goes to the default group under the default key in a single writeNewItems call,
// without the label or name checks that storeNewItem makes.
QCoro::Task<> AppModel::addItems(std::vector<ItemPayload> payloads, std::string type, std::string aiAccess) {
    auto work = modelVault();
    if (!work) notUnlocked();
    auto job = runBlocking([work = std::move(*work), payloads = std::move(payloads), type = std::move(type),
                            aiAccess = std::move(aiAccess)] {
        std::vector<SyncEngine::TaggedBody> items;
        items.reserve(payloads.size());
        for (const auto& payload : payloads)
            items.push_back({newItemBody(work, payload, type, aiAccess, AppModel::localCollectionID(), work.defaultKey()),
                             work.nameTag(work.defaultKey(), payload.name)});
        work.writeNewItems(items);
    });
    co_await job;
}

QCoro::Task<std::string> AppModel::addItem(std::string name, std::string fieldLabel, std::string value,
                                           std::string aiAccess, std::optional<std::string> username,
                                           std::optional<Uuid> groupID) {
    auto work = modelVault();
    if (!work) notUnlocked();
    ItemPayload payload;
    // The name is copied rather than moved because it is used again for the reference.
    payload.name = name;
    // The username field is added only when a non-empty username is given.
    if (username && !username->empty()) {
        payload.fields.push_back(ItemField{"username", ItemField::Kind::username, std::move(*username), false});
    }
    payload.fields.push_back(ItemField{fieldLabel, ItemField::Kind::password, std::move(value), true});
    auto job = runBlocking([work = std::move(*work), payload = std::move(payload), aiAccess = std::move(aiAccess),
                            groupID] { return storeNewItem(work, payload, "login", aiAccess, groupID); });
    // The returned group name is the one read inside storeNewItem, so the reference names the
    // group the item actually went to.
    const auto stored = co_await job;
    // The reference an agent can resolve: the item's real group, every part percent-encoded.
    co_return VaultRef::make(stored.groupName, name, fieldLabel);
}

QCoro::Task<std::optional<std::vector<AppModel::Answering>>> AppModel::itemsAnswering(VaultRef reference) {
    auto agents = std::dynamic_pointer_cast<StoreVaultItemSource>(agentItemSource());
    // Without an agent item source, or with one that is not a StoreVaultItemSource, the answer is
    // nullopt instead of an empty list.
    if (!agents) co_return std::nullopt;
    auto job = runBlocking([agents = std::move(agents), reference = std::move(reference)] {
        std::vector<Answering> answering;
        for (auto& each : agents->itemsAnswering(reference)) answering.push_back(Answering{each.id, std::move(each.website)});
        return answering;
    });
    co_return co_await job;
}

QCoro::Task<> AppModel::updateItemWebsite(Uuid id, std::optional<std::string> url, bool strictMatch) {
    auto work = modelVault();
    if (!work) notUnlocked();
    auto job = runBlocking([work = std::move(*work), id, url = std::move(url), strictMatch] {
        changeItem(work, id, [&](ItemPayload& payload) {
            // The old URL is always cleared first, so a missing or blank URL removes it; for
            // example, " a.com " is stored as "a.com", and "  " leaves no URL.
            payload.url.reset();
            if (url) {
                auto trimmed = trimWhitespace(*url);
                if (!trimmed.empty()) payload.url = std::move(trimmed);
            }
            // A false strictMatch is stored as nullopt, not as false.
            payload.strictMatch = strictMatch ? std::optional<bool>(true) : std::nullopt;
        });
    });
    co_await job;
}

QCoro::Task<> AppModel::setOTPField(Uuid item, std::string fieldValue) {
    auto work = modelVault();
    if (!work) notUnlocked();
    auto job = runBlocking([work = std::move(*work), item, fieldValue = std::move(fieldValue)] {
        changeItem(work, item, [&](ItemPayload& payload) {
            ItemField code{"otp", ItemField::Kind::otp, fieldValue, true};
            // The first otp field is replaced whole, label included; the label check below runs
            // only when a field is appended.
            for (auto& field : payload.fields) {
                if (field.kind == ItemField::Kind::otp) {
                    field = std::move(code);
                    return;
                }
            }
            payload.fields.push_back(std::move(code));
            // A field of another kind labelled so would leave the label answering neither.
            nameclash::refuseFieldLabel(payload, payload.fields.size() - 1);
        });
    });
    co_await job;
}

QCoro::Task<SSHKeyPair> AppModel::createSSHKey(std::string name, SSHKeyType type, SecureBytes passphrase,
                                               std::string aiAccess) {
    // Key generation runs off the main thread, so the model may be destroyed before it finishes;
    // the pointer is checked once it returns.
    QPointer<AppModel> self(this);
    auto generating = runBlocking([type, comment = name + " (vael)", passphrase = std::move(passphrase),
                                   options = sshKeyOptions_] {
        // The passphrase bytes are viewed as text without copying, and the view is used only
        // inside the job that owns them.
        const std::string_view text(reinterpret_cast<const char*>(passphrase.data()), passphrase.size());
        return SSHKeyGenerator::generate(type, comment, text, options);
    });
    auto pair = co_await generating;
    // If the model was destroyed during generation, nothing is stored and the call fails with
    // notUnlocked.
    if (!self) notUnlocked();

    ItemPayload payload;
    payload.name = name;
    // The private key bytes are copied into the field's string value.
    payload.fields.push_back(ItemField{"private key", ItemField::Kind::sshPrivateKey,
                                       std::string(reinterpret_cast<const char*>(pair.privateKey.data()),
                                                   pair.privateKey.size()),
                                       true});
    payload.fields.push_back(ItemField{"public key", ItemField::Kind::sshPublicKey, pair.publicKey, false});
    payload.tags = {"ssh"};
    // If storing fails, the error propagates and the generated pair is never returned.
    auto stored = addItem(std::move(payload), "ssh_key", std::move(aiAccess), std::nullopt);
    co_await stored;
    co_return pair;
}

}  // namespace vael
