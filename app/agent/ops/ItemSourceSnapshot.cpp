// The item source's view of the vault: its projects and groups opened, kept up to date with the store
// together with the name index.

#include <string_view>
#include <unordered_map>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using itemsource::isLocked;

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

}  // namespace vael
