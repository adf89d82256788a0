#include "app/agent/ops/ItemNameIndex.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sodium.h>

#include "core/text/TextRules.h"

namespace vael {

namespace {

// Seals whose rows are not written yet (or were written by no commit this index follows) age out.
constexpr std::size_t kSealsKept = 8;

bool inStoreOrder(const std::shared_ptr<const ItemNameIndex::Entry>& a,
                  const std::shared_ptr<const ItemNameIndex::Entry>& b) {
    return a->record.nameBlob < b->record.nameBlob;
}

}  // namespace

ItemNameIndex::ItemNameIndex(std::shared_ptr<VaelStore> store, std::shared_ptr<VaultCrypto> vault,
                             OpenPayload openPayload, std::size_t keptNamesWithoutAnswer)
    : store_(std::move(store)),
      vault_(std::move(vault)),
      openPayload_(std::move(openPayload)),
      keptNamesWithoutAnswer_(keptNamesWithoutAnswer) {}

Bytes ItemNameIndex::tagFor(const CollectionKey& key, const std::string& name) const {
    return vault_->nameTag(key, nameKey(name));
}

void ItemNameIndex::insert(Group& group, const std::string& name, std::shared_ptr<const Entry> entry) {
    auto& entries = group.byName[name];
    const auto at = std::upper_bound(entries.begin(), entries.end(), entry, inStoreOrder);
    group.nameOf[entry->record.id] = name;
    entries.insert(at, std::move(entry));
}

// The oldest names without an answer go first; one that answers now goes to the back instead. A call
// moves only a few of those, so that no search waits while tens of thousands are moved at once: the
// group may pass its bound by a little for a while, and the next calls bring it back.
void ItemNameIndex::keepWithinBound(Group& group) const {
    constexpr std::size_t kMovesPerCall = 64;
    std::size_t moved = 0;
    // Each kept row is under one name: past this many names, some have no answer.
    while (group.byName.size() > keptNamesWithoutAnswer_ + group.nameOf.size() && moved < kMovesPerCall &&
           !group.order.empty()) {
        auto name = std::move(group.order.front());
        group.order.pop_front();
        const auto named = group.byName.find(name);
        if (named == group.byName.end()) continue;
        if (named->second.empty()) {
            group.byName.erase(named);
        } else {
            group.order.push_back(std::move(name));
            ++moved;
        }
    }
}

void ItemNameIndex::erase(Group& group, const Uuid& id) {
    const auto found = group.nameOf.find(id);
    if (found == group.nameOf.end()) return;
    const auto named = group.byName.find(found->second);
    if (named != group.byName.end()) {
        std::erase_if(named->second, [&](const auto& entry) { return entry->record.id == id; });
    }
    group.nameOf.erase(found);
}

namespace {

// What an answer keeps of a payload: its name, labels and the rest, never a field's value or the
// notes; whoever needs a value opens the item again for it. Built field by field so no value is copied.
ItemPayload withoutValues(const ItemPayload& payload) {
    ItemPayload kept;
    kept.name = payload.name;
    kept.fields.reserve(payload.fields.size());
    for (const auto& field : payload.fields) {
        auto& copy = kept.fields.emplace_back();
        copy.label = field.label;
        copy.kind = field.kind;
        copy.concealed = field.concealed;
    }
    kept.url = payload.url;
    kept.tags = payload.tags;
    kept.allowedHosts = payload.allowedHosts;
    kept.allowedCommands = payload.allowedCommands;
    kept.strictMatch = payload.strictMatch;
    return kept;
}

}  // namespace

void ItemNameIndex::noteSealed(Sealed sealed, const ItemPayload& payload) {
    sealed.payload = withoutValues(payload);
    std::lock_guard lock(sealedMutex_);
    std::erase_if(sealed_, [&](const Sealed& earlier) { return earlier.id == sealed.id; });
    sealed_.push_back(std::move(sealed));
    if (sealed_.size() > kSealsKept) sealed_.pop_front();
}

// Equal sealed bytes and item key in the same group under the same key open to the same payload.
std::optional<ItemPayload> ItemNameIndex::takeSealed(const ItemRecord& row, const Bytes& groupWrappedKey) {
    std::lock_guard lock(sealedMutex_);
    const auto found = std::find_if(sealed_.begin(), sealed_.end(), [&](const Sealed& sealed) {
        return sealed.id == row.id && sealed.group == row.collectionId && sealed.groupWrappedKey == groupWrappedKey &&
               sealed.blob == row.contentBlob && sealed.wrappedItemKey == row.wrappedItemKey;
    });
    if (found == sealed_.end()) return std::nullopt;
    auto payload = std::move(found->payload);
    sealed_.erase(found);
    return payload;
}

void ItemNameIndex::handTagsTo(TagHandOff handOff) {
    std::lock_guard lock(handOffMutex_);
    handOff_ = std::move(handOff);
}

void ItemNameIndex::tagUntagged(const Uuid& group, const CollectionKey& key, const std::atomic<bool>& stop) const {
    VaelStore::UntaggedFrom from;
    while (!stop.load()) {
        const auto rows = store_->untaggedItems(group, from, kTagBatch);
        std::vector<NameTag> learned;
        for (const auto& row : rows) {
            if (stop.load()) return;
            if (auto payload = openPayload_(row, key))
                learned.push_back(NameTag{row.id, row.collectionId, row.nameBlob, row.wrappedItemKey,
                                          tagFor(key, payload->name)});
        }
        store_->tagNames(learned);
        if (rows.size() < kTagBatch) return;
    }
}

// Reads the rows tagged with the name and the untagged ones, opens them, and tags the untagged.
ItemNameIndex::Entries ItemNameIndex::lookUp(const Uuid& group, const GroupKey& key, const std::string& wanted,
                                             ValuesWanted* values) const {
    const auto tag = vault_->nameTag(key.key, wanted);
    Entries entries;
    std::vector<NameTag> learned;
    for (auto& [row, tagged] : store_->itemsTaggedOrUntagged(group, tag)) {
        auto payload = openPayload_(row, key.key);
        if (!payload) continue;
        auto itsKey = nameKey(payload->name);
        if (!tagged) {
            learned.push_back(NameTag{row.id, row.collectionId, row.nameBlob, row.wrappedItemKey,
                                      itsKey == wanted ? tag : vault_->nameTag(key.key, itsKey)});
        }
        if (itsKey != wanted) continue;
        if (values && values->wanted && values->wanted(row)) {
            auto opened = std::make_shared<const ItemPayload>(std::move(*payload));
            entries.push_back(std::make_shared<const Entry>(Entry{std::move(row), withoutValues(*opened)}));
            values->opened.push_back(WithValues{entries.back(), std::move(opened)});
        } else {
            entries.push_back(std::make_shared<const Entry>(Entry{std::move(row), withoutValues(*payload)}));
        }
    }
    if (learned.empty()) return entries;
    TagHandOff handOff;
    {
        std::lock_guard lock(handOffMutex_);
        handOff = handOff_;
    }
    if (handOff && handOff(learned)) return entries;
    try {
        store_->tagNames(learned);
    } catch (const std::exception&) {
        // Untagged rows are only slower to find; they are tagged on a later search.
    }
    return entries;
}

std::shared_ptr<const ItemPayload> ItemNameIndex::ValuesWanted::of(const std::shared_ptr<const Entry>& entry) const {
    for (const auto& each : opened) {
        if (each.entry == entry) return each.payload;
    }
    return nullptr;
}

ItemNameIndex::Entries ItemNameIndex::find(const Uuid& group, const GroupKey& key, const std::string& name,
                                           OnReadFailure policy, ValuesWanted* values) {
    const auto wanted = nameKey(name);
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(mutex_);
        const auto found = groups_.find(group);
        if (found != groups_.end() && found->second.wrappedKey == key.wrappedKey) {
            const auto named = found->second.byName.find(wanted);
            if (named != found->second.byName.end()) return named->second;
        }
        generation = generation_;
    }
    Entries entries;
    try {
        entries = lookUp(group, key, wanted, values);
    } catch (const VaelCryptoError&) {
        throw;
    } catch (const std::exception&) {
        if (policy == OnReadFailure::raise) throw;
        return {};  // unreadable now: nothing found, nothing kept
    }
    Group dropped;
    {
        std::lock_guard lock(mutex_);
        // Kept only when no write was applied meanwhile: such a write may be missing from what was read.
        if (generation == generation_) {
            auto& kept = groups_[group];
            if (kept.wrappedKey != key.wrappedKey) dropped = std::exchange(kept, Group{key.wrappedKey, {}, {}, {}});
            const bool keptAnswer = !entries.empty() || wanted.size() <= kLongestKeptNameWithoutAnswer;
            if (keptAnswer && kept.byName.try_emplace(wanted).second) kept.order.push_back(wanted);
            for (const auto& entry : entries) {
                erase(kept, entry->record.id);  // a row is kept under one name only
                insert(kept, wanted, entry);
            }
            keepWithinBound(kept);
        }
    }
    releaseElsewhere(std::move(dropped));
    return entries;
}

// Tens of thousands of answers take about a tenth of a second to free: neither the search that started the
// group again nor any other waits for that. They hold no values, so nothing is left to wipe.
void ItemNameIndex::releaseElsewhere(Group&& dropped) {
    if (dropped.byName.empty()) return;
    auto gone = std::make_unique<Group>(std::move(dropped));
    try {
        std::thread([gone = std::move(gone)]() mutable { gone.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: freed here, as before.
    }
}

void ItemNameIndex::apply(const std::vector<ItemRecord>& written, const FindGroup& findGroup) {
    std::lock_guard lock(mutex_);
    ++generation_;
    for (const auto& row : written) {
        // An item may have moved: it leaves whichever group holds it.
        for (auto& [id, group] : groups_) erase(group, row.id);
        if (row.deleted) continue;
        const auto group = groups_.find(row.collectionId);
        if (group == groups_.end()) continue;  // looked up in the store on its first search
        const auto key = findGroup(row.collectionId);
        if (!key || key->wrappedKey != group->second.wrappedKey) {
            groups_.erase(group);
            continue;
        }
        auto payload = takeSealed(row, key->wrappedKey);
        if (!payload) payload = openPayload_(row, key->key);
        if (!payload) continue;
        auto itsKey = nameKey(payload->name);
        // Only an answer already kept takes the row; any other name is read from the store when asked.
        if (group->second.byName.count(itsKey) == 0) continue;
        insert(group->second, itsKey, std::make_shared<const Entry>(Entry{row, withoutValues(*payload)}));
    }
}

void ItemNameIndex::keepGroups(const FindGroup& findGroup) {
    std::lock_guard lock(mutex_);
    ++generation_;
    std::erase_if(groups_, [&](const auto& group) {
        const auto key = findGroup(group.first);
        return !key || key->wrappedKey != group.second.wrappedKey;
    });
}

void ItemNameIndex::forget() {
    std::unordered_map<Uuid, Group> dropped;  // freed with no search waiting on it
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        dropped.swap(groups_);
    }
    std::lock_guard lock(sealedMutex_);
    sealed_.clear();
}

}  // namespace vael
