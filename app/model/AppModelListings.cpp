// The rows the screens show: items, one-time codes and the tree of projects and groups. Every call
// opens what it shows afresh (the window's listing only the items written since its last read); no
// decrypted payload outlives it.

#include <QPointer>
#include <QString>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/agent/ops/ItemLayout.h"
#include "app/model/AppModel.h"
#include "app/model/DisplayOrder.h"
#include "core/InParallel.h"
#include "app/model/Blocking.h"
#include "app/model/DefaultRecords.h"
#include "app/model/ModelLog.h"
#include "app/model/ModelVault.h"
#include "app/model/VaultListing.h"
#include "core/Memory.h"
#include "core/text/TextRules.h"
#include "crypto/TOTP.h"
#include "store/ReplicaSnapshot.h"

namespace vael {

namespace {

const ItemField* firstOfKind(const ItemPayload& payload, ItemField::Kind kind) {
    for (const auto& field : payload.fields) {
        if (field.kind == kind) return &field;
    }
    return nullptr;
}

// One store read of a listing: a failure is logged with its cause, reads as nothing and marks the
// listing unreadable, so the window says the list may be incomplete rather than show an empty vault.
template <class Read>
auto readForListing(bool& unreadable, std::string_view what, const Read& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::exception&) {
        logFailure("could not read " + std::string(what) + " for the listing");
        unreadable = true;
        return {};
    }
}

// Runs of items for each thread that opens them: enough that one slowed thread's last run is short.
constexpr std::size_t kRunsPerThread = 8;

template <class Row>
void sortByName(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return canonicallyLess(a.name, b.name); });
}

// Takes the payload's name and first label: a hundred thousand copies are as many allocations.
std::optional<AppModel::ItemRow> itemRowOf(const Uuid& group, const ItemRecord& item, ItemPayload&& payload) {
    if (payload.fields.empty()) return std::nullopt;
    return AppModel::ItemRow{item.id, std::move(payload.name), std::move(payload.fields.front().label), item.aiAccess, group};
}

std::optional<AppModel::CodeRow> codeRowOf(const ItemRecord& item, const ItemPayload& payload) {
    const auto* code = firstOfKind(payload, ItemField::Kind::otp);
    if (!code) return std::nullopt;
    std::optional<std::string> account;
    bool fromSeed = false;
    try {
        auto seed = TOTP::parameters(code->value);
        if (seed.account) {
            account = *seed.account;
            fromSeed = true;
        }
    } catch (const std::exception&) {
        // A code that does not parse names no account: the item's user name stands in.
    }
    if (!fromSeed) {
        if (const auto* username = firstOfKind(payload, ItemField::Kind::username)) account = username->value;
    }
    return AppModel::CodeRow{item.id, payload.name, std::move(account), code->value};
}

std::vector<AppModel::ProjectNode> readTree(const ModelVault& work, bool& unreadable) {
    const auto projects = readForListing(unreadable, "the projects", [&] { return work.store().projects(); });
    const auto groups = readForListing(unreadable, "the groups", [&] { return work.store().collections(); });
    std::vector<AppModel::ProjectNode> nodes;
    std::unordered_map<Uuid, std::size_t> byID;
    for (const auto& project : projects) {
        auto name = work.projectName(project);
        if (auto known = byID.find(project.id); known != byID.end()) {
            nodes[known->second].name = std::move(name);
            continue;
        }
        byID.emplace(project.id, nodes.size());
        nodes.push_back(AppModel::ProjectNode{project.id, std::move(name), {}});
    }
    for (const auto& group : groups) {
        auto key = work.collectionKey(group);
        if (!key) continue;
        auto project = byID.find(group.orgId);
        if (project == byID.end()) continue;
        nodes[project->second].groups.push_back(
            AppModel::GroupNode{group.id, work.groupName(group, *key), group.orgId, group.parentId});
    }
    for (auto& node : nodes) sortByName(node.groups);
    sortByName(nodes);
    return nodes;
}

AppModel::ListingEntry entryOf(const Uuid& group, const ItemRecord& item, std::optional<ItemPayload>& payload) {
    AppModel::ListingEntry entry{item.id, std::nullopt, std::nullopt};
    if (!payload) return entry;
    entry.code = codeRowOf(item, *payload);
    entry.row = itemRowOf(group, item, std::move(*payload));
    return entry;
}

// Every readable live item of every live group whose key opens, groups by sort and items in `order`,
// each payload opened on one of several threads into its row and code, with what `made` asks beside
// it; `groups` gets each listed group. The rows come from `readAhead` when given (in the store's
// unordered listing order), else from the store. A failed store read sets `unreadable`; an item whose
// body does not open with its group's key is left out and, when asked, named in `unopened`.
FoundRows readEntries(const ModelVault& work, bool& unreadable, std::unordered_set<Uuid>& groups,
                      VaelStore::ItemOrder order = VaelStore::ItemOrder::byNameBlob,
                      ReplicaSnapshot* readAhead = nullptr, FoundRows::Keys made = FoundRows::Keys::none,
                      PreparedListing::Room* room = nullptr, std::vector<Uuid>* unopened = nullptr) {
    struct Pending {
        const ItemRecord* item;
        std::size_t group;  // its place among the listed groups
    };
    auto stored = readForListing(unreadable, "the groups",
                                 [&] { return readAhead ? std::move(readAhead->groups) : work.store().collections(); });
    std::vector<CollectionKey> keys;
    std::vector<std::vector<ItemRecord>> itemsByGroup;
    std::vector<Uuid> groupOf;
    for (const auto& group : stored) {
        auto key = work.collectionKey(group);
        if (!key) continue;
        auto items = readForListing(unreadable, "the items of group " + group.id.text(), [&] {
            std::vector<ItemRecord> read;
            if (!readAhead) read = work.store().items(group.id, order);
            else if (auto ahead = readAhead->items.find(group.id); ahead != readAhead->items.end())
                read = std::move(ahead->second);
            return read;
        });
        groups.insert(group.id);
        keys.push_back(std::move(*key));
        itemsByGroup.push_back(std::move(items));
        groupOf.push_back(group.id);
    }
    std::vector<Pending> pending;
    std::size_t read = 0;
    for (const auto& items : itemsByGroup) read += items.size();
    reservePopulated(pending, read);
    for (std::size_t g = 0; g < itemsByGroup.size(); ++g)
        for (const auto& item : itemsByGroup[g])
            if (!item.deleted) pending.push_back({&item, g});
    if (room) room->make(pending.size(), made == FoundRows::Keys::searchable);
    // The items are cut in runs of neighbouring items, several for each thread, each run opened into a
    // part of its own by whichever thread is free next: a thread slowed by other work leaves its runs
    // to the others. The parts one after the other are in the order read. A row's keys are made as
    // it is, while its name is at hand.
    FoundRows found;
    found.keys = made;
    const std::size_t threads = threadsFor(pending.size());
    const std::size_t runs = threads == 1 ? 1 : threads * kRunsPerThread;
    found.parts.resize(runs);
    std::atomic<std::size_t> nextRun{0};
    std::mutex unopenedMutex;  // rare: taken only for an item that does not open
    onThreads(threads, [&](std::size_t) {
        const DisplayOrder display;
        // Each group's key opened once by each thread, when it first meets one of its items.
        std::vector<std::optional<VaultCrypto::BlobOpener>> openers(keys.size());
        const auto open = [&](const Pending& at) -> std::optional<ItemPayload> {
            try {
                auto& opener = openers[at.group];
                if (!opener) opener.emplace(work.vault(), keys[at.group]);
                return itemlayout::openPayload(*opener, *at.item);
            } catch (const std::exception&) {
                // Unreadable: left out, as a single read leaves it, and counted for the window to say.
                if (unopened) {
                    std::lock_guard lock(unopenedMutex);
                    unopened->push_back(at.item->id);
                }
                return std::nullopt;
            }
        };
        for (std::size_t run; (run = nextRun.fetch_add(1)) < runs;) {
            auto& part = found.parts[run];
            const std::size_t begin = pending.size() * run / runs, end = pending.size() * (run + 1) / runs;
            reservePopulated(part.rows, end - begin);
            if (made != FoundRows::Keys::none) {
                reservePopulated(part.sortKeys, end - begin);
                reservePopulated(part.names, end - begin);
            }
            if (made == FoundRows::Keys::searchable) reservePopulated(part.searchKeys, end - begin);
            for (std::size_t i = begin; i < end; ++i) {
                const auto& item = *pending[i].item;
                auto payload = open(pending[i]);
                if (!payload) continue;
                auto code = codeRowOf(item, *payload);
                auto row = itemRowOf(groupOf[pending[i].group], item, std::move(*payload));
                if (!row) continue;
                if (code) part.codes.emplace_back(part.rows.size(), std::move(*code));
                part.rows.push_back(std::move(*row));
                PreparedListing::keyLastRow(part, made, display);
            }
        }
    });
    found.madeFrom = std::make_shared<decltype(itemsByGroup)>(std::move(itemsByGroup));
    return found;
}

AppModel::ListingRead readWholeListing(const ModelVault& work, bool keyed, ReplicaSnapshot* readAhead = nullptr) {
    AppModel::ListingRead read;
    // Taken before the reads: a commit they may or may not see is read again from the journal.
    const std::uint64_t mark = readForListing(read.unreadable, "the change journal",
                                              [&] { return work.store().contentChangesSince(std::nullopt).mark; });
    // Rows read ahead stand for a read of the store only while nothing has written the file since:
    // checked after the mark, so a commit after the check is one the journal gives again.
    if (readAhead && !readAhead->stillCurrent()) readAhead = nullptr;
    auto groups = std::make_shared<std::unordered_set<Uuid>>();
    // Put in display order next, so the store need not sort them first.
    PreparedListing::Room room;
    const LargeHeapSteps growingFast;
    auto found = readEntries(work, read.unreadable, *groups, VaelStore::ItemOrder::unordered, readAhead,
                             keyed ? FoundRows::Keys::searchable : FoundRows::Keys::listing, &room, &read.unopened);
    read.prepared = std::make_shared<PreparedListing>(std::move(found), room, readTree(work, read.unreadable));
    // A listing read in part is read whole the next time, not continued from it.
    if (read.unreadable) groups.reset();
    read.basis = AppModel::ListingBasis{{}, work.keyEpoch(), mark, std::move(groups)};
    return read;
}

// The items written since `since`; the whole listing when the journal cannot say, or groups or
// projects were written.
AppModel::ListingRead readListingSince(const ModelVault& work, const AppModel::ListingBasis& since, bool keyed) {
    const bool sameBasis = since.store.lock() == work.sharedStore() && since.keyEpoch == work.keyEpoch() && since.groups;
    ContentChanges changes;
    if (sameBasis) {
        try {
            changes = work.store().contentChangesSince(since.mark);
        } catch (const std::exception&) {
            changes.known = false;
        }
    }
    if (!sameBasis || !changes.known || changes.structure) return readWholeListing(work, keyed);
    AppModel::ListingRead read;
    read.whole = false;
    read.from = since.mark;
    for (const auto& item : changes.items) {
        if (item.deleted || !since.groups->contains(item.collectionId)) {
            read.entries.push_back({item.id, std::nullopt, std::nullopt});
            continue;
        }
        std::optional<ItemPayload> payload;
        bool unreadable = false;
        const auto group = readForListing(unreadable, "group " + item.collectionId.text(),
                                          [&] { return work.store().collection(item.collectionId); });
        // Its row would go for a read that failed: the whole listing is read instead, and says so.
        if (unreadable) return readWholeListing(work, keyed);
        if (group && !group->deleted) {
            if (auto key = work.collectionKey(*group)) {
                payload = work.loadPayload(ModelVault::Located{item, *key});
                if (!payload) read.unopened.push_back(item.id);
            }
        }
        read.entries.push_back(entryOf(item.collectionId, item, payload));
    }
    read.basis = since;
    read.basis->mark = changes.mark;
    return read;
}

}  // namespace

QCoro::Task<std::optional<ItemPayload>> AppModel::loadPayload(Uuid id) {
    auto work = modelVault();
    if (!work) co_return std::nullopt;
    auto job = runBlocking([work = std::move(*work), id] { return work.loadPayload(id); });
    try {
        co_return co_await job;
    } catch (const std::exception&) {
        logFailure("could not read an item");
        co_return std::nullopt;
    }
}

QCoro::Task<std::vector<AppModel::ItemRow>> AppModel::listItems() {
    std::vector<ItemRow> rows;
    auto work = modelVault();
    if (!work) co_return rows;
    auto job = runBlocking([work = std::move(*work)] {
        std::vector<ItemRow> found;
        bool unreadable = false;
        std::unordered_set<Uuid> groups;
        for (auto& part : readEntries(work, unreadable, groups).parts)
            std::move(part.rows.begin(), part.rows.end(), std::back_inserter(found));
        return found;
    });
    try {
        rows = co_await job;
    } catch (const std::exception&) {
        logFailure("could not list the items");
    }
    co_return rows;
}

QCoro::Task<std::vector<AppModel::CodeRow>> AppModel::listCodes() {
    std::vector<CodeRow> rows;
    auto work = modelVault();
    if (!work) co_return rows;
    auto job = runBlocking([work = std::move(*work)] {
        std::vector<CodeRow> found;
        bool unreadable = false;
        std::unordered_set<Uuid> groups;
        for (auto& part : readEntries(work, unreadable, groups).parts)
            for (auto& code : part.codes) found.push_back(std::move(code.second));
        return found;
    });
    try {
        rows = co_await job;
    } catch (const std::exception&) {
        logFailure("could not list the codes");
    }
    DisplayOrder().sort(rows);
    co_return rows;
}

QCoro::Task<std::vector<AppModel::ProjectNode>> AppModel::vaultTree() {
    std::vector<ProjectNode> tree;
    auto work = modelVault();
    if (!work) co_return tree;
    auto job = runBlocking([work = std::move(*work)] {
        bool unreadable = false;
        return readTree(work, unreadable);
    });
    try {
        tree = co_await job;
    } catch (const std::exception&) {
        logFailure("could not read the projects and groups");
    }
    co_return tree;
}

void AppModel::noteUnopenedItems(const ListingRead& read) {
    if (!read.basis) {
        unopened_.clear();
    } else if (read.whole) {
        unopened_ = std::unordered_set<Uuid>(read.unopened.begin(), read.unopened.end());
    } else {
        for (const auto& entry : read.entries) unopened_.erase(entry.id);
        unopened_.insert(read.unopened.begin(), read.unopened.end());
    }
    const auto count = static_cast<qint64>(unopened_.size());
    if (count == unopenedCount_) return;
    unopenedCount_ = count;
    emit unopenedCountChanged();
}

void AppModel::showListingUnreadable(bool unreadable) {
    if (unreadable) setErrorMessage(std::string(kListingUnreadable));
    else if (errorMessage() == kListingUnreadable) setErrorMessage(std::nullopt);
}

Blocking<AppModel::ListingRead> AppModel::startListingRead(ModelVault work, std::optional<ListingBasis> since,
                                                          std::shared_ptr<ReplicaSnapshot> readAhead, bool keyed) {
    return runBlocking([work = std::move(work), since = std::move(since), readAhead = std::move(readAhead), keyed] {
        auto found = since ? readListingSince(work, *since, keyed) : readWholeListing(work, keyed, readAhead.get());
        found.basis->store = work.sharedStore();
        return found;
    });
}

QCoro::Task<AppModel::ListingRead> AppModel::readListing(std::optional<ListingBasis> since, bool keyed) {
    ListingRead read;
    QPointer<AppModel> self(this);
    auto job = since ? std::nullopt : takeFirstListing();
    if (!job) {
        auto work = modelVault();
        if (!work) co_return read;
        job.emplace(startListingRead(std::move(*work), std::move(since), nullptr, keyed));
    }
    try {
        read = co_await *job;
    } catch (const std::exception&) {
        logFailure("could not read the listing");
        read = ListingRead{};
        read.unreadable = true;
    }
    if (self) {
        showListingUnreadable(read.unreadable);
        noteUnopenedItems(read);
    }
    co_return read;
}

}  // namespace vael
