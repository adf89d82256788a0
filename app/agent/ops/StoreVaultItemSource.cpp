/*
 * Keeps the item source's shared state, runs its background name tagging, and wraps opening and
 * sealing of payloads. The constructor takes a store, vault and clock, and the destructor stops
 * and joins the tagging thread. tagNamesInBackground starts one thread, which searches then feed
 * name tags they learned. requestTagging asks that thread for a pass over the untagged rows.
 * taggerMutex_ guards the thread's flags and queue, and taggingStopped_ lets forgetOpened end a
 * pass early. Changing the default key drops every opened name, view and mark, so later calls read
 * the store afresh.
 */
#include "app/agent/ops/StoreVaultItemSource.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemLayout.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using itemsource::isLocked;

// --- state ---

StoreVaultItemSource::StoreVaultItemSource(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault,
                                           Defaults defaults, std::shared_ptr<SyncEngine> syncEngine,
                                           std::shared_ptr<CredentialCapturePresenter> capturePresenter,
                                           std::shared_ptr<const Clock> clock)
    : store_(std::move(store)),
      vault_(std::move(vault)),
      defaults_(std::move(defaults)),
      syncEngine_(std::move(syncEngine)),
      capturePresenter_(std::move(capturePresenter)),
      clock_(std::move(clock)),
      names_(store_, vault_, [this](const ItemRecord& record, const CollectionKey& key) {
          // The name index opens rows through openPayload, so a locked vault ends its search with
          // the Locked error, while any other failure counts as a row that does not open.
          return openPayload(record, key);
      }) {
    // The sync engine and the capture presenter may be null; these three may not.
    if (!store_ || !vault_ || !clock_) throw std::invalid_argument("an item source needs a store, a vault and a clock");
}

StoreVaultItemSource::~StoreVaultItemSource() {
    {
        std::lock_guard lock(taggerMutex_);
        taggerEnds_ = true;
        // Setting this too makes a pass under way stop between batches and groups rather than run
        // to its end.
        taggingStopped_ = true;
    }
    taggerWake_.notify_one();
    // The thread uses `this`, so it must end before the members go.
    if (tagger_.joinable()) tagger_.join();
}

void StoreVaultItemSource::tagNamesInBackground() {
    try {
        std::lock_guard lock(taggerMutex_);
        // At most one thread is ever started; a later call only asks it for another pass.
        if (!tagger_.joinable()) tagger_ = std::thread([this] { tagUntaggedRows(); });
    } catch (const std::system_error&) {
        return;  // no thread: searches tag what they open, as they always can
    }
    names_.handTagsTo([this](std::vector<NameTag>& tags) {
        // A few are written at once, as without this thread; many would hold the search up for seconds.
        if (tags.size() <= ItemNameIndex::kTagBatch) return false;
        {
            std::lock_guard lock(taggerMutex_);
            // Once the destructor has begun, tags are refused, and the search writes them itself.
            if (taggerEnds_) return false;
            tagsToWrite_.insert(tagsToWrite_.end(), std::make_move_iterator(tags.begin()),
                                std::make_move_iterator(tags.end()));
        }
        taggerWake_.notify_one();
        // True tells the index the thread took the tags, so the search does not write them.
        return true;
    });
    requestTagging();
}

void StoreVaultItemSource::requestTagging() const {
    {
        std::lock_guard lock(taggerMutex_);
        // With no thread running, nothing is asked for and no flag is left set.
        if (!tagger_.joinable()) return;
        taggingWanted_ = true;
    }
    taggerWake_.notify_one();
}

void StoreVaultItemSource::tagUntaggedRows() {
    std::unique_lock lock(taggerMutex_);
    for (;;) {
        taggerWake_.wait(lock, [&] { return taggingWanted_ || !tagsToWrite_.empty() || taggerEnds_; });
        if (taggerEnds_) return;
        // The request and the queue are taken under the lock, which is then released so searches
        // can keep queueing while this thread writes.
        const bool pass = std::exchange(taggingWanted_, false);
        auto learned = std::exchange(tagsToWrite_, {});
        // Cleared for each new pass; a forgetOpened after this point stops it.
        taggingStopped_ = false;
        lock.unlock();
        try {
            // In batches, so that agents wait behind one short write at a time.
            constexpr auto kBatch = ItemNameIndex::kTagBatch;
            for (std::size_t at = 0; at < learned.size() && !taggingStopped_; at += kBatch) {
                // For example, 2.5 batches of tags become three writes: two full batches, then the
                // remaining half batch.
                const auto end = learned.begin() + static_cast<std::ptrdiff_t>(std::min(learned.size(), at + kBatch));
                store_->tagNames(std::vector<NameTag>(learned.begin() + static_cast<std::ptrdiff_t>(at), end));
            }
            if (pass) {
                // On a failed read the view is empty, so the pass tags nothing instead of
                // throwing.
                const auto view = snapshot(OnReadFailure::empty);
                for (const auto& group : view->collections)
                    names_.tagUntagged(group.record.id, group.key, taggingStopped_);
            }
        } catch (const std::exception&) {
            // Locked or unreadable: searches open whatever stays untagged, as they always can.
        }
        // Retaken before the loop's wait, which requires the lock held.
        lock.lock();
    }
}

void StoreVaultItemSource::setDefaultCollectionKey(CollectionKey key) {
    {
        std::lock_guard lock(defaultKeyMutex_);
        defaults_.collectionKey = std::move(key);
    }
    // Everything opened under the old key is read afresh.
    forgetOpened();
}

void StoreVaultItemSource::forgetOpened() {
    {
        std::lock_guard lock(taggerMutex_);
        // Queued tags belong to what was opened before, so they are dropped with it.
        taggingStopped_ = true;
        tagsToWrite_.clear();
    }
    {
        std::lock_guard lock(snapshotMutex_);
        names_.forget();
        snapshot_.reset();
        mark_.reset();
        // The kept view goes back to none with mark 0, so the next operation builds a new one.
        setCurrent(nullptr, 0);
    }
    std::lock_guard lock(lookMutex_);
    lastLook_.reset();
}

CollectionKey StoreVaultItemSource::defaultCollectionKey() const {
    std::lock_guard lock(defaultKeyMutex_);
    return defaults_.collectionKey;
}

void StoreVaultItemSource::requireUnlocked() const {
    if (!vault_->isUnlocked()) throw VaelCryptoError(VaelCryptoError::Code::Locked, "the vault is locked");
}

// --- sealing ---

std::optional<ItemPayload> StoreVaultItemSource::openPayload(const ItemRecord& record, const CollectionKey& key) const {
    try {
        return itemlayout::openPayload(*vault_, record, key);
    } catch (const VaelCryptoError& error) {
        // Only the Locked error passes through; every other failure makes the row count as
        // unreadable.
        if (isLocked(error)) throw;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SealedBlob StoreVaultItemSource::sealPayload(const ItemPayload& payload, const Uuid& id,
                                             const CollectionContext& group) const {
    auto sealed = itemlayout::sealPayload(*vault_, payload, id, group.key);
    // The index records the row written with this seal, so it need not open that row again later.
    names_.noteSealed(
        ItemNameIndex::Sealed{id, group.record.id, group.record.wrappedKey, sealed.blob, sealed.wrappedKey, {}},
        payload);
    return sealed;
}

SealedBlob StoreVaultItemSource::sealName(const std::string& name, const Uuid& id, const CollectionKey& key) const {
    return itemlayout::sealName(*vault_, name, id, key);
}

ItemBody StoreVaultItemSource::itemBody(const Uuid& id, const Uuid& collectionId, std::string type, SealedBlob sealed,
                                        std::string aiAccess, std::int64_t revision) const {
    // The update time comes from the injected clock.
    return itemlayout::itemBody(id, collectionId, std::move(type), std::move(sealed), std::move(aiAccess), revision,
                                now());
}

}  // namespace vael
