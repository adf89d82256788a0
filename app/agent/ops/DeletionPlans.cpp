// What a group or project deletion takes: counted and named when the owner is asked, and deleted
// exactly as counted after the yes.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "core/text/TextRules.h"

namespace vael {

using namespace itemsource;
using Case = VaultUDSManagementError::Case;

namespace {

// The groups in an order where every group comes after the groups below it that are in the list,
// otherwise in store order. A parent cycle is broken where the walk meets it.
std::vector<Uuid> childrenFirst(const std::vector<CollectionRecord>& groups) {
    std::unordered_map<Uuid, std::size_t> position;
    for (std::size_t i = 0; i < groups.size(); ++i) position.emplace(groups[i].id, i);
    std::vector<std::vector<std::size_t>> children(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!groups[i].parentId) continue;
        if (auto parent = position.find(*groups[i].parentId); parent != position.end()) {
            children[parent->second].push_back(i);
        }
    }
    struct Frame {
        std::size_t index;
        std::size_t next = 0;
    };
    std::vector<bool> visited(groups.size(), false);
    std::vector<Uuid> ordered;
    ordered.reserve(groups.size());
    for (std::size_t start = 0; start < groups.size(); ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        std::vector<Frame> stack{Frame{start}};
        while (!stack.empty()) {
            auto& top = stack.back();
            if (top.next < children[top.index].size()) {
                const auto child = children[top.index][top.next++];
                if (visited[child]) continue;
                visited[child] = true;
                stack.push_back(Frame{child});
                continue;
            }
            ordered.push_back(groups[top.index].id);
            stack.pop_back();
        }
    }
    return ordered;
}

}  // namespace

// Parents' items before their children's, each group's in store order.
std::vector<ItemRecord> StoreVaultItemSource::liveItems(const std::vector<Uuid>& childrenFirst) const {
    std::vector<ItemRecord> items;
    for (auto group = childrenFirst.rbegin(); group != childrenFirst.rend(); ++group) {
        for (auto& item : store_->items(*group)) {
            if (!item.deleted) items.push_back(std::move(item));
        }
    }
    return items;
}

// Parent links come from elsewhere (a sync), so a cycle is walked once.
StoreVaultItemSource::DeletionPlan StoreVaultItemSource::planGroupDeletion(const Uuid& collectionId,
                                                                           Counted counted) const {
    const auto all = store_->collections();
    std::unordered_set<Uuid> below{collectionId};
    std::vector<CollectionRecord> subtree;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& row : all) {
            if (row.parentId && below.contains(*row.parentId) && below.insert(row.id).second) grew = true;
        }
    }
    for (const auto& row : all) {
        if (below.contains(row.id)) subtree.push_back(row);
    }
    // The group itself last, even when a cycle leads back to it.
    auto groups = childrenFirst(subtree);
    std::erase(groups, collectionId);
    groups.push_back(collectionId);
    for (const auto& id : groups) {
        if (counted == Counted::forDeletion && id != collectionId && id == defaults_.collectionID)
            fail(Case::protectedDefault);
    }
    DeletionPlan plan;
    plan.groups = std::move(groups);
    plan.items = liveItems(plan.groups);
    return plan;
}

StoreVaultItemSource::DeletionPlan StoreVaultItemSource::planProjectDeletion(const Uuid& projectId,
                                                                             Counted counted) const {
    DeletionPlan plan;
    plan.groups = childrenFirst(store_->collections(projectId));
    for (const auto& id : plan.groups) {
        if (counted == Counted::forDeletion && id == defaults_.collectionID) fail(Case::protectedDefault);
    }
    plan.items = liveItems(plan.groups);
    return plan;
}

std::string StoreVaultItemSource::describeDeletion(std::string words, const DeletionPlan& plan,
                                                   std::size_t groupsBelow) const {
    words += " with ";
    if (groupsBelow > 0) words += std::to_string(groupsBelow) + (groupsBelow == 1 ? " group and " : " groups and ");
    words += countedItems(plan.items.size());
    if (plan.items.empty()) return words + ".";
    std::array<std::size_t, 3> tiers{};
    for (const auto& item : plan.items) ++tiers[static_cast<std::size_t>(tierOf(item.aiAccess))];
    std::string counts;
    for (auto tier : {UDSAIAccess::injectable, UDSAIAccess::humanGated, UDSAIAccess::aiHidden}) {
        if (const auto n = tiers[static_cast<std::size_t>(tier)]; n > 0) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + tierWords(tier);
        }
    }
    words += ": " + counts + ".";
    // The guarded ones by name, so that a harmless group name cannot hide what goes with it.
    const auto view = snapshot(OnReadFailure::empty);
    // Longest unchanged first: items an agent made a moment ago cannot push the owner's own older
    // ones behind "and N more"; by name among equals.
    std::vector<std::pair<TimePoint, std::string>> named;
    for (const auto& item : plan.items) {
        if (tierOf(item.aiAccess) == UDSAIAccess::injectable) continue;
        std::optional<ItemPayload> payload;
        for (const auto& context : view->collections) {
            if (context.record.id == item.collectionId) payload = openPayload(item, context.key);
        }
        named.emplace_back(item.updatedAt, payload ? payload->name : "?");
    }
    if (named.empty()) return words;
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : canonicallyLess(a.second, b.second);
    });
    std::vector<std::string> guarded;
    for (auto& entry : named) guarded.push_back(std::move(entry.second));
    // Fewer names where even shortened ones would not fit the dialog beside the agent's sentence;
    // the count stays.
    for (auto shown = kPromptListEntries;; --shown) {
        auto prompt = words + " Guarded: " + quotedList(guarded, shown) + ".";
        if (shown == 0 || promptFits(prompt, kPromptFittedNameColumns)) return prompt;
    }
}

std::vector<Uuid> StoreVaultItemSource::approveRename(const std::string& lead, const DeletionPlan& plan,
                                                      std::size_t groupsBelow, const ApproveChange& approve) const {
    auto guarded = plan.guarded();
    if (!guarded.empty() && !approve(describeDeletion(lead, plan, groupsBelow))) fail(Case::cancelled);
    return guarded;
}

std::vector<Uuid> StoreVaultItemSource::DeletionPlan::guarded() const {
    std::vector<Uuid> ids;
    for (const auto& item : items) {
        if (tierOf(item.aiAccess) != UDSAIAccess::injectable) ids.push_back(item.id);
    }
    return ids;
}

// Every write that adds to, moves into or makes something under a group or project takes its lock
// first, and an item's after, so with all of them held the recount stays true until the last delete:
// either everything counted goes, or nothing does.
void StoreVaultItemSource::carryOut(const DeletionPlan& plan, const std::function<DeletionPlan()>& recount) {
    // One order for everyone who takes several, so two deletions cannot wait for each other.
    auto groups = plan.groups;
    std::sort(groups.begin(), groups.end());
    std::unordered_map<Uuid, RecordWriteLocks::Lock> groupLocks;
    for (const auto& id : groups) {
        if (!groupLocks.contains(id)) groupLocks.emplace(id, store_->lockRecordForWrite(id));
    }
    std::vector<Uuid> items;
    for (const auto& item : plan.items) items.push_back(item.id);
    std::sort(items.begin(), items.end());
    std::unordered_map<Uuid, RecordWriteLocks::Lock> itemLocks;
    for (const auto& id : items) {
        if (!itemLocks.contains(id)) itemLocks.emplace(id, store_->lockRecordForWrite(id));
    }
    if (recount() != plan) fail(Case::conflict);
    for (const auto& item : plan.items) tombstoneItemHeld(item.id, itemLocks.at(item.id));
    for (const auto& group : plan.groups) tombstoneGroupHeld(group, groupLocks.at(group));
}

}  // namespace vael
