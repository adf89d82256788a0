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

namespace {

bool isLocked(const VaelCryptoError& error) { return error.code() == VaelCryptoError::Code::Locked; }

}  // namespace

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
          return openPayload(record, key);
      }) {
    if (!store_ || !vault_ || !clock_) throw std::invalid_argument("an item source needs a store, a vault and a clock");
}

StoreVaultItemSource::~StoreVaultItemSource() {
    {
        std::lock_guard lock(taggerMutex_);
        taggerEnds_ = true;
        taggingStopped_ = true;
    }
    taggerWake_.notify_one();
    if (tagger_.joinable()) tagger_.join();
}

void StoreVaultItemSource::tagNamesInBackground() {
    try {
        std::lock_guard lock(taggerMutex_);
        if (!tagger_.joinable()) tagger_ = std::thread([this] { tagUntaggedRows(); });
    } catch (const std::system_error&) {
        return;  // no thread: searches tag what they open, as they always can
    }
    names_.handTagsTo([this](std::vector<NameTag>& tags) {
        // A few are written at once, as without this thread; many would hold the search up for seconds.
        if (tags.size() <= ItemNameIndex::kTagBatch) return false;
        {
            std::lock_guard lock(taggerMutex_);
            if (taggerEnds_) return false;
            tagsToWrite_.insert(tagsToWrite_.end(), std::make_move_iterator(tags.begin()),
                                std::make_move_iterator(tags.end()));
        }
        taggerWake_.notify_one();
        return true;
    });
    requestTagging();
}

void StoreVaultItemSource::requestTagging() const {
    {
        std::lock_guard lock(taggerMutex_);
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
        const bool pass = std::exchange(taggingWanted_, false);
        auto learned = std::exchange(tagsToWrite_, {});
        taggingStopped_ = false;
        lock.unlock();
        try {
            // In batches, so that agents wait behind one short write at a time.
            constexpr auto kBatch = ItemNameIndex::kTagBatch;
            for (std::size_t at = 0; at < learned.size() && !taggingStopped_; at += kBatch) {
                const auto end = learned.begin() + static_cast<std::ptrdiff_t>(std::min(learned.size(), at + kBatch));
                store_->tagNames(std::vector<NameTag>(learned.begin() + static_cast<std::ptrdiff_t>(at), end));
            }
            if (pass) {
                const auto view = snapshot(OnReadFailure::empty);
                for (const auto& group : view->collections)
                    names_.tagUntagged(group.record.id, group.key, taggingStopped_);
            }
        } catch (const std::exception&) {
            // Locked or unreadable: searches open whatever stays untagged, as they always can.
        }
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
        taggingStopped_ = true;
        tagsToWrite_.clear();
    }
    {
        std::lock_guard lock(snapshotMutex_);
        names_.forget();
        snapshot_.reset();
        mark_.reset();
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

// --- contexts ---

std::vector<StoreVaultItemSource::ProjectContext> StoreVaultItemSource::openProjects(Reads& reads) const {
    std::vector<ProjectContext> contexts;
    for (auto& row : read(reads, [&] { return store_->projects(); })) {
        try {
            auto name = vault_->openBlob(VaultCrypto::kEnvelopeVersion, row.nameBlob, row.id, row.nameWrappedKey,
                                         defaultCollectionKey());
            auto text = utf8Lossy(name.data(), name.size());
            contexts.push_back(ProjectContext{std::move(row), std::move(text)});
        } catch (const VaelCryptoError& error) {
            if (isLocked(error)) throw;
        }
    }
    return contexts;
}

std::vector<StoreVaultItemSource::CollectionContext> StoreVaultItemSource::openCollections(
    const std::vector<ProjectContext>& projects, Reads& reads) const {
    std::unordered_map<Uuid, std::string> projectNames;
    for (const auto& project : projects) projectNames[project.record.id] = project.name;

    std::vector<CollectionContext> contexts;
    for (auto& row : read(reads, [&] { return store_->collections(); })) {
        CollectionKey key;
        try {
            key = vault_->unwrapCollectionKey(row.wrappedKey);
        } catch (const VaelCryptoError& error) {
            if (isLocked(error)) throw;
            continue;
        }
        std::optional<std::string> name;
        if (row.nameWrappedKey) {
            try {
                auto opened =
                    vault_->openBlob(VaultCrypto::kEnvelopeVersion, row.nameBlob, row.id, *row.nameWrappedKey, key);
                name = utf8Lossy(opened.data(), opened.size());
            } catch (const VaelCryptoError& error) {
                if (isLocked(error)) throw;
            }
        }
        if (!name) name = row.id == defaults_.collectionID ? defaults_.collectionName : row.id.text().substr(0, 8);
        auto project = projectNames.find(row.orgId);
        auto parentId = row.parentId;
        contexts.push_back(CollectionContext{
            .record = std::move(row),
            .name = std::move(*name),
            .project = project == projectNames.end() ? defaults_.projectName : project->second,
            .key = std::move(key),
            .parentId = std::move(parentId),
        });
    }
    return contexts;
}

std::shared_ptr<StoreVaultItemSource::Snapshot> StoreVaultItemSource::openSnapshot(Reads& reads) const {
    auto view = std::make_shared<Snapshot>();
    view->projects = openProjects(reads);
    view->collections = openCollections(view->projects, reads);
    std::unordered_map<Uuid, std::string_view> names;
    for (const auto& context : view->collections) {
        view->collectionNames.push_back(nameKey(context.name));
        names.emplace(context.record.id, context.name);
    }
    for (const auto& context : view->collections) {
        std::optional<std::string_view> parent;
        if (context.parentId) {
            if (auto found = names.find(*context.parentId); found != names.end()) parent = found->second;
        }
        view->collectionPlaces.push_back(itemPlace(context.name, parent, shownProject(context)));
    }
    view->kept = !reads.failed;
    return view;
}

ItemNameIndex::FindGroup StoreVaultItemSource::groupKeys(std::shared_ptr<const Snapshot> view) {
    return [view = std::move(view)](const Uuid& id) -> std::optional<ItemNameIndex::GroupKey> {
        for (const auto& context : view->collections) {
            if (context.record.id == id) return ItemNameIndex::GroupKey{context.key, context.record.wrappedKey};
        }
        return std::nullopt;
    };
}

// Brings the view and the name index up to date with what the store went through since they were
// made: rows written here or by a sync run reopen one name each; new or changed groups and projects
// reopen the few group and project names; anything unknown is read again.
//
// Requests that arrive together share one look at the store: each waits for a look that began
// after it arrived, so none is answered from a state older than its own arrival.
std::shared_ptr<const StoreVaultItemSource::Snapshot> StoreVaultItemSource::snapshot(OnReadFailure policy) const {
    if (policy == OnReadFailure::raise) return bringUpToDate(policy);
    // Nothing written anywhere since the view and the index were brought up to date: no look needed.
    {
        std::shared_lock lock(currentMutex_);
        if (current_.view && store_->contentUnchangedSince(current_.mark)) return current_.view;
    }
    std::unique_lock lock(lookMutex_);
    const auto wanted = looksBegun_ + 1;
    while (looksDone_ < wanted) {
        if (looking_) {
            lookDone_.wait(lock);
            continue;
        }
        looking_ = true;
        const auto look = ++looksBegun_;
        lock.unlock();
        std::shared_ptr<const Snapshot> view;
        try {
            view = bringUpToDate(policy);
        } catch (...) {
            lock.lock();
            looking_ = false;
            lookDone_.notify_all();
            throw;
        }
        lock.lock();
        looking_ = false;
        looksDone_ = look;
        lastLook_ = std::move(view);
        lookDone_.notify_all();
    }
    return lastLook_;
}

void StoreVaultItemSource::setCurrent(std::shared_ptr<const Snapshot> view, std::uint64_t mark) const {
    std::lock_guard lock(currentMutex_);
    current_ = Current{std::move(view), mark};
}

std::shared_ptr<const StoreVaultItemSource::Snapshot> StoreVaultItemSource::bringUpToDate(OnReadFailure policy) const {
    std::lock_guard lock(snapshotMutex_);
    ContentChanges changes;
    bool journalRead = true;
    try {
        changes = store_->contentChangesSince(mark_);
    } catch (const std::exception&) {
        if (policy == OnReadFailure::raise) throw;
        journalRead = false;
    }
    if (snapshot_ && changes.known && !changes.structure) {
        if (!changes.items.empty()) names_.apply(changes.items, groupKeys(snapshot_));
        mark_ = changes.mark;
        setCurrent(snapshot_, changes.mark);
        return snapshot_;
    }
    Reads reads{policy};
    auto view = openSnapshot(reads);
    if (!view->kept || !journalRead) {
        // A failed read: nothing here is what a fresh read would give.
        names_.forget();
        snapshot_.reset();
        mark_.reset();
        setCurrent(nullptr, 0);
        return view;
    }
    if (changes.known) {
        names_.keepGroups(groupKeys(view));
        names_.apply(changes.items, groupKeys(view));
    } else {
        names_.forget();
    }
    // Read again: another writer or new groups may have brought untagged rows.
    if (snapshot_) requestTagging();
    snapshot_ = view;
    mark_ = changes.mark;
    setCurrent(snapshot_, changes.mark);
    return view;
}

// --- sealing ---

std::optional<ItemPayload> StoreVaultItemSource::openPayload(const ItemRecord& record, const CollectionKey& key) const {
    try {
        return itemlayout::openPayload(*vault_, record, key);
    } catch (const VaelCryptoError& error) {
        if (isLocked(error)) throw;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SealedBlob StoreVaultItemSource::sealPayload(const ItemPayload& payload, const Uuid& id,
                                             const CollectionContext& group) const {
    auto sealed = itemlayout::sealPayload(*vault_, payload, id, group.key);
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
    return itemlayout::itemBody(id, collectionId, std::move(type), std::move(sealed), std::move(aiAccess), revision,
                                now());
}

}  // namespace vael
