/*
 * Refuses names that would clash by throwing a VaultUDSManagementError. It covers field labels
 * within one item, item names in the groups a group name reaches (found through the name index),
 * group names within and across projects, and project names. Groups are matched by their nameKey,
 * names by sameName or spelledAlike. Each refusal tells the error whether the blocker is spelled
 * like the wanted name. Item lookups read the index with OnReadFailure::raise, so a failed read
 * throws instead of passing a clash unseen.
 */
#include "app/agent/ops/NameClashes.h"

#include "app/agent/VaultUDSAnswers.h"
#include "core/text/TextRules.h"

namespace vael::nameclash {

namespace {

// The first item other than `except` in `group` whose name looks like `name`.
std::shared_ptr<const ItemNameIndex::Entry> borneIn(ItemNameIndex& names, const Group& group, const std::string& name,
                                                    const std::optional<Uuid>& except) {
    // The entry whose id equals `except` is passed over, so an item never blocks itself. With no
    // `except`, every entry found counts.
    for (auto& entry : names.find(group.id, {group.key, group.wrappedKey}, name, ItemNameIndex::OnReadFailure::raise)) {
        if (entry->record.id != except) return entry;
    }
    return nullptr;
}

std::string quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

// `blocker` (what stands there, with its kind) keeps `name` from being taken `where`.
[[noreturn]] void refuse(const std::string& what, std::string_view blocker, const std::string& where,
                         const std::string& name) {
    throw VaultUDSManagementError::nameTaken(what + quoted(blocker), where, spelledAlike(blocker, name));
}

}  // namespace

void refuseFaultyName(const std::string& name) {
    if (auto fault = nameFault(name)) throw VaultUDSManagementError::invalidName(*fault);
}

// The checks run in this order. A canonically equal name keeps the current one without a fault
// check. A faulty wanted name is refused. One spelled like the current keeps the current spelling.
// One that sameName matches but is spelled differently is refused as a look-alike. Anything else
// is taken.
std::string renamedName(const std::string& current, const std::string& wanted) {
    if (canonicallyEqual(current, wanted)) return current;
    refuseFaultyName(wanted);
    if (spelledAlike(current, wanted)) return current;
    if (sameName(current, wanted)) {
        throw VaultUDSManagementError::invalidName(
            quoted(std::string_view(wanted)) + " only looks like the name it has, " +
            quoted(std::string_view(current)) + ": keep that name, or choose one that reads differently.");
    }
    return wanted;
}

void refuseFieldLabel(const ItemPayload& payload, std::size_t at) {
    const auto& label = payload.fields.at(at).label;
    refuseFaultyName(label);
    for (std::size_t i = 0; i < payload.fields.size(); ++i) {
        const auto& other = payload.fields[i].label;
        // Compares against every other field, so a duplicate label is refused whichever of the
        // pair is checked. refuseFieldLabels stops at the first pair, since refuse throws.
        if (i != at && sameName(other, label))
            refuse("the field ", other, "the item " + quoted(std::string_view(payload.name)), label);
    }
}

void refuseFieldLabels(const ItemPayload& payload) {
    for (std::size_t i = 0; i < payload.fields.size(); ++i) refuseFieldLabel(payload, i);
}

std::optional<std::size_t> fieldLabelled(const std::vector<ItemField>& fields, std::string_view label,
                                         const std::string& item) {
    std::optional<std::size_t> found;
    // Scans all fields instead of stopping at the first match, so two labels spelled like `label`
    // throw as ambiguous. No match returns nothing.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!spelledAlike(fields[i].label, label)) continue;
        if (found) throw VaultUDSManagementError::twoFieldsAnswer(item, std::string(label));
        found = i;
    }
    return found;
}

void refuseItemName(ItemNameIndex& names, const std::vector<Group>& groups, const std::optional<Uuid>& target,
                    const std::string& groupNameKey, const std::string& name, const std::optional<Uuid>& except) {
    // An item that keeps its name may move: one stored before the rules, or synced in, is not stranded.
    if (!except) refuseFaultyName(name);
    for (const auto& group : groups) {
        // Checks the target group and every group whose name key equals groupNameKey in any
        // project: each group a reference by that group name could reach.
        if (std::optional(group.id) != target && group.nameKey != groupNameKey) continue;
        if (const auto entry = borneIn(names, group, name, except))
            refuse({}, entry->payload.name, "the group " + quoted(group.name), name);
    }
}

void refuseGroupName(ItemNameIndex& names, const std::vector<Group>& groups, const Uuid& renamed, const Uuid& project,
                     const std::string& name, const std::function<std::vector<std::string>()>& itemNames) {
    const auto wanted = nameKey(name);
    std::vector<const Group*> namesakes;
    for (const auto& other : groups) {
        // Skips the renamed group itself. A namesake in the same project is refused at once.
        // Namesakes elsewhere are allowed only if none of them already bears one of the renamed
        // group's item names. itemNames is called only when such namesakes exist.
        if (other.id == renamed || other.nameKey != wanted) continue;
        // Two groups of one name in a project are told apart by nothing an agent or a prompt shows.
        if (other.project == project) refuse("the group ", other.name, "its project", name);
        namesakes.push_back(&other);
    }
    if (namesakes.empty()) return;
    for (const auto& itemName : itemNames()) {
        for (const auto* other : namesakes) {
            if (const auto entry = borneIn(names, *other, itemName, std::nullopt))
                refuse({}, entry->payload.name, "the group " + quoted(other->name), itemName);
        }
    }
}

void refuseNewGroupName(const std::vector<Group>& projectGroups, const std::string& name, bool named) {
    refuseFaultyName(name);
    const auto wanted = nameKey(name);
    for (const auto& other : projectGroups) {
        // With `named` false, a same-key group spelled alike does not block. With `named` true,
        // any group with the same key blocks.
        if (other.nameKey == wanted && (named || !spelledAlike(other.name, name)))
            refuse("the group ", other.name, "its project", name);
    }
}

void refuseProjectName(const std::vector<Project>& projects, const std::optional<Uuid>& renamed,
                       const std::string& name) {
    refuseFaultyName(name);
    for (const auto& other : projects) {
        // Compares against every project with sameName, skipping only `renamed`. When `renamed` is
        // absent, as for a new project, no project is skipped.
        if (std::optional(other.id) != renamed && sameName(other.name, name))
            refuse("the project ", other.name, "Vael", name);
    }
}

}  // namespace vael::nameclash
