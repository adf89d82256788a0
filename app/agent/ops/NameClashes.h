#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/ops/ItemNameIndex.h"

namespace vael::nameclash {

// The rules that keep one reference on one item, for the window's writes and the agents' alike: a
// reference names a group by its name alone, so every group of that name, in any project, counts.
// Both ask the agents' name index, so both refuse the same names. A failed read throws.

// A live group whose key opens, as the checks see it.
struct Group {
    Uuid id;
    Uuid project;
    const CollectionKey& key;
    const Bytes& wrappedKey;
    std::string nameKey;  // of its name
};

// The groups of `open` (entries with the group's `record` and open `key`) but `except`; `nameKeyAt(i)`
// is the name key of the i-th entry.
template <class Open, class NameKeyAt>
std::vector<Group> namedGroups(const Open& open, NameKeyAt&& nameKeyAt, const std::optional<Uuid>& except = {}) {
    std::vector<Group> groups;
    groups.reserve(open.size() + 1);
    for (std::size_t i = 0; i < open.size(); ++i) {
        const auto& entry = open[i];
        if (entry.record.id == except) continue;
        groups.push_back({entry.record.id, entry.record.orgId, entry.key, entry.record.wrappedKey, nameKeyAt(i)});
    }
    return groups;
}

// Whether an item other than `except` bears a name canonically equal to `name` in `target`, or in
// another of `groups` with the target's name (`groupNameKey`).
bool itemNameTaken(ItemNameIndex& names, const std::vector<Group>& groups, const std::optional<Uuid>& target,
                   const std::string& groupNameKey, const std::string& name, const std::optional<Uuid>& except);

// Throws VaultUDSManagementError::alreadyExists when another group of `renamed`'s project is named like
// `name`, and alreadyExistsInGroup when an item of `renamed` bears the name of an item in another group
// named like `name`. `itemNames` gives the names of `renamed`'s live items; it is asked only when a
// group of that name is in another project.
void refuseGroupName(ItemNameIndex& names, const std::vector<Group>& groups, const Uuid& renamed, const Uuid& project,
                     const std::string& name, const std::function<std::vector<std::string>()>& itemNames);

}  // namespace vael::nameclash
