#include "app/agent/ops/NameClashes.h"

#include "app/agent/VaultUDSAnswers.h"
#include "core/text/TextRules.h"

namespace vael::nameclash {

namespace {

// Whether an item other than `except` in `group` bears `name`.
bool borneIn(ItemNameIndex& names, const Group& group, const std::string& name, const std::optional<Uuid>& except) {
    for (const auto& entry :
         names.find(group.id, {group.key, group.wrappedKey}, name, ItemNameIndex::OnReadFailure::raise)) {
        if (entry->record.id != except) return true;
    }
    return false;
}

}  // namespace

bool itemNameTaken(ItemNameIndex& names, const std::vector<Group>& groups, const std::optional<Uuid>& target,
                   const std::string& groupNameKey, const std::string& name, const std::optional<Uuid>& except) {
    for (const auto& group : groups) {
        if (std::optional(group.id) != target && group.nameKey != groupNameKey) continue;
        if (borneIn(names, group, name, except)) return true;
    }
    return false;
}

void refuseGroupName(ItemNameIndex& names, const std::vector<Group>& groups, const Uuid& renamed, const Uuid& project,
                     const std::string& name, const std::function<std::vector<std::string>()>& itemNames) {
    const auto wanted = nameKey(name);
    std::vector<const Group*> namesakes;
    for (const auto& other : groups) {
        if (other.id == renamed || other.nameKey != wanted) continue;
        // Two groups of one name in a project are told apart by nothing an agent or a prompt shows.
        if (other.project == project) throw VaultUDSManagementError::alreadyExists(name);
        namesakes.push_back(&other);
    }
    if (namesakes.empty()) return;
    for (const auto& itemName : itemNames()) {
        for (const auto* other : namesakes) {
            if (borneIn(names, *other, itemName, std::nullopt))
                throw VaultUDSManagementError::alreadyExistsInGroup(itemName, name);
        }
    }
}

}  // namespace vael::nameclash
