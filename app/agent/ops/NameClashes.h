#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/ops/ItemNameIndex.h"

namespace vael::nameclash {

// The rules every name given to an item, group or project passes, for the window's writes and the
// agents' alike: a name hides nothing (nameFault), and no two names that look alike (nameKey) are
// where one reference or one prompt could stand for both. A reference names a group by its name
// alone, so every group of that name, in any project, counts. Both ask the agents' name index, so
// both refuse the same names. A refusal names what blocks the name and where; a failed read throws.

// A live group whose key opens, as the checks see it.
struct Group {
    Uuid id;
    Uuid project;
    const CollectionKey& key;
    const Bytes& wrappedKey;
    std::string nameKey;  // of its name
    std::string_view name;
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
        groups.push_back(
            {entry.record.id, entry.record.orgId, entry.key, entry.record.wrappedKey, nameKeyAt(i), entry.name});
    }
    return groups;
}

// A live project whose name opens.
struct Project {
    Uuid id;
    std::string_view name;
};

// Throws VaultUDSManagementError::invalid, saying what is wrong, when no item, group or project may
// bear `name`.
void refuseFaultyName(const std::string& name);

// What a rename of an item, group or project named `current` to `wanted` (trimmed) leaves it named:
// `current` when the two are spelled alike, for then a prompt would show no change and a yes would
// only move the owner's reference off it. Throws VaultUDSManagementError::invalid, saying what is
// wrong, when `wanted` is faulty or only looks like `current`.
std::string renamedName(const std::string& current, const std::string& wanted);

// The field piece of a reference names one field, so field labels are names too. Throws
// VaultUDSManagementError::invalid when a label of `payload` is faulty, and alreadyExists when one
// looks like another of its labels.
void refuseFieldLabels(const ItemPayload& payload);
// The same for the label of the field at `at` alone, beside the item's other labels.
void refuseFieldLabel(const ItemPayload& payload, std::size_t at);
// The field whose label is spelled `label`, or nothing. Throws twoFieldsAnswer, naming `item`, when
// more than one is: as with two items, the reference then reaches neither.
std::optional<std::size_t> fieldLabelled(const std::vector<ItemField>& fields, std::string_view label,
                                         const std::string& item);

// Throws VaultUDSManagementError::alreadyExists, naming the item and its group, when an item other than
// `except` bears a name that looks like `name` in `target`, or in another of `groups` with the target's
// name (`groupNameKey`). A new item's faulty name (no `except`) is refused first; a renamed item's name
// is checked with refuseFaultyName before, so an item moved under the name it has is never refused for it.
void refuseItemName(ItemNameIndex& names, const std::vector<Group>& groups, const std::optional<Uuid>& target,
                    const std::string& groupNameKey, const std::string& name, const std::optional<Uuid>& except);

// Throws VaultUDSManagementError::alreadyExists when another group of `renamed`'s project (`project`) has
// a name that looks like `name`, and when an item of `renamed` looks like an item in another group whose
// name looks like `name`. `itemNames` gives the names of `renamed`'s live items; it is asked only when a
// group of that name is in another project. The name is not checked for faults: a group moved keeps the
// name it has, and a name given is checked with refuseFaultyName before.
void refuseGroupName(ItemNameIndex& names, const std::vector<Group>& groups, const Uuid& renamed, const Uuid& project,
                     const std::string& name, const std::function<std::vector<std::string>()>& itemNames);

// The same for a group about to be made in the project whose groups are `projectGroups`, which holds no
// items yet: one named for its own sake (`named`) takes no name that looks like a name of the project's
// groups; one made to hold an item may repeat a group's spelling under another parent, but not take a
// name that only looks like it.
void refuseNewGroupName(const std::vector<Group>& projectGroups, const std::string& name, bool named);

// Throws VaultUDSManagementError::alreadyExists when a project other than `renamed` has a name that looks
// like `name`; a faulty name is refused first.
void refuseProjectName(const std::vector<Project>& projects, const std::optional<Uuid>& renamed,
                       const std::string& name);

}  // namespace vael::nameclash
