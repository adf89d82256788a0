// Creating, reading, changing and deleting secrets: one field of one item, to an agent.
#include <algorithm>

#include "app/agent/PromptText.h"
#include "app/agent/ops/ItemSourceSupport.h"
#include "app/agent/ops/NameClashes.h"
#include "core/text/TextRules.h"

namespace vael {

using namespace itemsource;
using Case = VaultUDSManagementError::Case;

// The change a request makes to the item as found; nothing is written.
struct StoreVaultItemSource::PlannedChange {
    ItemPayload payload;
    ItemField updated;
    ItemField::Kind kind = ItemField::Kind::token;
    UDSAIAccess tier = UDSAIAccess::aiHidden;
    std::string groupName;
    std::string projectName;
    bool movesGroup = false;
    // The group a move goes to, fixed when the plan is made, so that a yes moves the item into the
    // group the owner was shown whatever is renamed meanwhile; none when the move makes a new group.
    std::optional<CollectionContext> target;
};

namespace {

// A tier change always needs the owner; so does any change that lets agents or browser operations
// read more of an item that is not injectable (resolve answers a gated username without asking,
// and the browser operations hand out passwords of items with a website whatever their tier), and
// any change that would make the owner's next prompt about it name something else: its name, a
// field's label or value, its username, or its group. Otherwise an agent could rename a guarded
// item to something harmless and have the owner approve a reveal of what it really is.
bool needsOwnerApproval(const StoreVaultItemSource::FoundItem& found, const ItemPayload& changed,
                        ItemField::Kind kind, UDSAIAccess tier, bool movesGroup) {
    const auto stored = tierOf(found.record.aiAccess);
    if (tier != stored) return true;
    if (stored == UDSAIAccess::injectable) return false;
    return kind != found.field.kind || changed.url != found.payload.url ||
           changed.allowedHosts != found.payload.allowedHosts ||
           changed.allowedCommands != found.payload.allowedCommands || changed.name != found.payload.name ||
           changed.fields != found.payload.fields || movesGroup;
}

// Whether the group and project an update names are other than the item's own group; known
// before ensureGroup, which may create the target.
bool namesAnotherGroup(const StoreVaultItemSource::CollectionContext& current, const std::string& groupName,
                       const std::string& projectName) {
    if (groupName.empty() && projectName.empty()) return false;
    if (current.parentId) return true;  // the target is always a top-level group
    if (!groupName.empty() && !spelledAlike(groupName, current.name)) return true;
    // A project may be named by its id.
    return !projectName.empty() && !spelledAlike(projectName, current.project) &&
           Uuid::parse(projectName) != std::optional(current.record.orgId);
}

// Whether a list of allowed hosts or commands lets an agent do more than `before`: cleared (none
// allows any), or holding an entry that was not there.
bool widens(const std::optional<std::vector<std::string>>& before,
            const std::optional<std::vector<std::string>>& after) {
    if (!before) return false;
    if (!after) return true;
    return std::any_of(after->begin(), after->end(), [&](const std::string& entry) {
        return std::find(before->begin(), before->end(), entry) == before->end();
    });
}

// The sentence for a changed list of allowed hosts or commands; `what` is "hosts" or "commands".
std::string listSentence(const std::optional<std::vector<std::string>>& before,
                         const std::optional<std::vector<std::string>>& after, const std::string& what) {
    if (!after) return "Agents may use it with any " + what.substr(0, what.size() - 1) + ": its allowed " + what +
                       " are removed.";
    const auto list = quotedList(*after);
    if (widens(before, after)) return "Agents may use it with more " + what + ": its allowed " + what + " become " + list + ".";
    return "Its allowed " + what + " become " + list + ".";
}

// What the owner said yes to: the item as it was, and the group a move goes to.
struct Approved {
    ItemRecord record;
    std::optional<Uuid> target;
    bool operator==(const Approved&) const = default;
};

std::optional<std::string> usernameOf(const ItemPayload& payload) {
    if (auto index = firstOfKind(payload, ItemField::Kind::username)) return payload.fields[*index].value;
    return std::nullopt;
}

}  // namespace

// The reason sentence, the item and where it is, then one sentence for each part of the change:
// what lets agents or the browser read more first, each in words that say so. Every text an agent
// chose is quoted, cleaned and cut as prompts show them; no value is shown.
std::string StoreVaultItemSource::describeChange(const FoundItem& found, const PlannedChange& change) {
    const auto storedTier = tierOf(found.record.aiAccess);
    const auto reason = change.tier != storedTier ? "Change an automated-access level in Vael: "
                                                  : "Change a secret in Vael: ";
    PromptText prompt(reason + quotedName(found.payload.name) + " " + found.place + ".");
    const auto& before = found.field;
    const auto& after = change.updated;
    const auto field = quotedName(before.label);
    const bool guardedAfter = change.tier != UDSAIAccess::injectable;

    // What loosens access.
    if (change.tier < storedTier) {
        const auto effect = change.tier == UDSAIAccess::injectable ? "Agents will read its values without asking"
                                                                   : "Agents will see it and may ask for its values";
        prompt.addLoosening(std::string(effect) + ": AI access goes from " + tierWords(storedTier) + " to " +
                            tierWords(change.tier) + ".");
    }
    const bool becomesUsername = after.kind == ItemField::Kind::username && before.kind != ItemField::Kind::username;
    if (becomesUsername && guardedAfter) {
        prompt.addLoosening("Agents will read " + field + " without asking: it becomes a username.");
    }
    const bool newWebsite = change.payload.url && change.payload.url != found.payload.url;
    if (newWebsite) {
        prompt.addLoosening("Its website becomes " + quotedName(*change.payload.url) +
                            ": the browser may fill its password there.");
    }
    const auto& hostsBefore = found.payload.allowedHosts;
    const auto& hostsAfter = change.payload.allowedHosts;
    const bool hostsChange = hostsAfter != hostsBefore;
    if (hostsChange && widens(hostsBefore, hostsAfter)) {
        prompt.addLoosening(listSentence(hostsBefore, hostsAfter, "hosts"));
    }
    const auto& commandsBefore = found.payload.allowedCommands;
    const auto& commandsAfter = change.payload.allowedCommands;
    const bool commandsChange = commandsAfter != commandsBefore;
    if (commandsChange && widens(commandsBefore, commandsAfter)) {
        prompt.addLoosening(listSentence(commandsBefore, commandsAfter, "commands"));
    }

    // The rest.
    if (change.payload.name != found.payload.name) {
        prompt.add("Its name becomes " + quotedName(change.payload.name) + ".", "its name");
    }
    if (after.value != before.value) {
        if (after.kind == ItemField::Kind::username) {
            prompt.add("Its username " + field + " is replaced.", "its username");
        } else {
            prompt.add("The value of " + field + " is replaced.", "the value of " + field);
        }
    }
    if (after.label != before.label) {
        prompt.add("The field " + field + " is renamed " + quotedName(after.label) + ".", "the name of " + field);
    }
    if (after.kind != before.kind && !(becomesUsername && guardedAfter)) {
        prompt.add("The kind of " + field + " becomes " + std::string(kindText(after.kind)) + ".", "the kind of " + field);
    }
    // A username field that is not the one this request changes.
    const auto usernameBefore = usernameOf(found.payload);
    const auto usernameAfter = usernameOf(change.payload);
    if (before.kind != ItemField::Kind::username && after.kind != ItemField::Kind::username &&
        usernameBefore != usernameAfter) {
        prompt.add(usernameAfter ? (usernameBefore ? "Its username is replaced." : "A username is added.")
                                 : "Its username is removed.",
                   "its username");
    }
    if (change.payload.url != found.payload.url && !newWebsite) prompt.add("Its website is removed.", "its website");
    if (hostsChange && !widens(hostsBefore, hostsAfter)) {
        prompt.add(listSentence(hostsBefore, hostsAfter, "hosts"), "its allowed hosts");
    }
    if (commandsChange && !widens(commandsBefore, commandsAfter)) {
        prompt.add(listSentence(commandsBefore, commandsAfter, "commands"), "its allowed commands");
    }
    if (change.movesGroup) {
        if (change.target) {
            prompt.add("It moves to the group " + quotedName(change.target->name) +
                           (change.target->record.orgId != found.collection.record.orgId
                                ? " of the project " + quotedName(change.target->project)
                                : std::string()) +
                           ".",
                       "its group");
        } else {
            const auto group = change.groupName.empty() ? found.collection.name : change.groupName;
            prompt.add("It moves to a new group " + quotedName(group) +
                           (change.projectName.empty() ? std::string()
                                                       : " of the project " + quotedName(change.projectName)) +
                           ".",
                       "its group");
        }
    }
    if (change.tier > storedTier) {
        prompt.add("AI access goes from " + tierWords(storedTier) + " to " + tierWords(change.tier) + ".",
                   "its AI access");
    }
    return prompt.text();
}

VaultUDSSecretMetadata StoreVaultItemSource::createSecret(const VaultUDSRequest& request) {
    // Every argument is checked before anything is written.
    const auto name = required(request.name);
    const auto label = trimmedOr(request.fieldLabel, "token");
    const SecretText value(requiredValue(request.value));
    const auto kind = request.kind ? kindFromText(*request.kind) : ItemField::Kind::token;
    if (!kind) fail(Case::invalid);
    const auto tier = request.aiAccess ? aiAccessFromText(*request.aiAccess) : UDSAIAccess::humanGated;
    if (!tier) fail(Case::invalid);
    const auto groupName = trimmedOr(request.group, {});
    const auto projectName = trimmedOr(request.project, {});
    ItemPayload payload;
    payload.name = name;
    if (auto username = trimmedOr(request.username, {}); !username.empty()) {
        payload.fields.push_back(ItemField{"username", ItemField::Kind::username, std::move(username), false});
    }
    payload.fields.push_back(ItemField{label, *kind, value.text(), true});
    if (auto url = trimmedOr(request.url, {}); !url.empty()) payload.url = std::move(url);
    payload.allowedHosts = cleanList(request.allowedHosts);
    payload.allowedCommands = cleanList(request.allowedCommands);
    nameclash::refuseFieldLabels(payload);
    requireUnlocked();

    const auto target = targetGroup(groupName, projectName, name);
    SyncEngine::Holds holds(holdLiveGroup(target.record.id));
    holds.add(refuseItemNameClash(target, name, std::nullopt));
    const auto id = Uuid::random();

    writeNewItem(itemBody(id, target.record.id, "login", sealPayload(payload, id, target),
                          std::string(toText(*tier)), 1),
                 nameTag(payload.name, target.key), &holds);
    return metadata(id, target.name, payload, payload.fields.back(), *tier);
}

VaultUDSSecretMetadata StoreVaultItemSource::getSecret(const VaultUDSRequest& request) {
    if (!request.ref) fail(Case::invalid);
    const auto found = findItem(VaultRef::parse(*request.ref));
    return metadata(found.record.id, found.collection.name, found.payload, found.field,
                    tierOf(found.record.aiAccess));
}

StoreVaultItemSource::PlannedChange StoreVaultItemSource::planChange(const FoundItem& found,
                                                                    const VaultUDSRequest& request) const {
    PlannedChange change;
    change.payload = found.payload;
    auto& payload = change.payload;

    const auto kind = request.kind ? kindFromText(*request.kind) : std::optional(found.field.kind);
    if (!kind) fail(Case::invalid);
    const auto tier = aiAccessFromText(request.aiAccess ? *request.aiAccess : found.record.aiAccess);
    if (!tier) fail(Case::invalid);
    change.kind = *kind;
    change.tier = *tier;

    // Before the owner is asked about a rename that would be refused anyway; one that reads as no
    // change is none.
    if (auto name = trimmedOr(request.name, {}); !name.empty())
        payload.name = nameclash::renamedName(payload.name, name);
    change.updated = found.field;
    change.updated.label = nameclash::renamedName(found.field.label, trimmedOr(request.fieldLabel, found.field.label));
    change.updated.kind = *kind;
    if (request.value) change.updated.value = *request.value;
    payload.fields[found.fieldIndex] = change.updated;
    if (change.updated.label != found.field.label) nameclash::refuseFieldLabel(payload, found.fieldIndex);

    // Where the field this ref names ends up once a username field is added or removed before it.
    auto index = found.fieldIndex;
    if (request.username) {
        const auto username = trimWhitespace(*request.username);
        if (auto at = firstOfKind(payload, ItemField::Kind::username)) {
            if (*at == index) {
                // The username is the field this ref names: one value for it, or the prompt would
                // name one and the write keep the other.
                if (username.empty()) {
                    throw VaultUDSManagementError::invalidBecause(
                        "an empty username would remove the field this ref names");
                }
                if (request.value && *request.value != username) {
                    throw VaultUDSManagementError::invalidBecause(
                        "value and username both set the field this ref names");
                }
                payload.fields[*at].value = username;
            } else if (username.empty()) {
                payload.fields.erase(payload.fields.begin() + static_cast<std::ptrdiff_t>(*at));
                if (*at < index) --index;
            } else {
                payload.fields[*at].value = username;
            }
        } else if (!username.empty()) {
            payload.fields.insert(payload.fields.begin(),
                                  ItemField{"username", ItemField::Kind::username, username, false});
            nameclash::refuseFieldLabel(payload, 0);
            ++index;
        }
    }
    change.updated = payload.fields[index];
    if (request.allowedHosts) payload.allowedHosts = cleanList(request.allowedHosts);
    if (request.allowedCommands) payload.allowedCommands = cleanList(request.allowedCommands);
    if (request.url) {
        auto url = trimWhitespace(*request.url);
        payload.url = url.empty() ? std::nullopt : std::optional(std::move(url));
    }
    change.groupName = trimmedOr(request.group, {});
    change.projectName = trimmedOr(request.project, {});
    change.movesGroup = namesAnotherGroup(found.collection, change.groupName, change.projectName);
    if (change.movesGroup) {
        change.target = groupNamed(*snapshot(OnReadFailure::raise),
                                   change.groupName.empty() ? found.collection.name : change.groupName,
                                   change.projectName.empty() ? found.collection.project : change.projectName);
    }
    return change;
}

// The owner is asked with no lock held, about the item as it is then; the lock is taken after the
// answer and the item read again. An item that changed meanwhile is asked about once more; one
// that changes again is left as it is, and a renamed or moved one is no longer found by the ref.
VaultUDSSecretMetadata StoreVaultItemSource::updateSecret(const VaultUDSRequest& request,
                                                         const ApproveChange& approve) {
    constexpr int kMostPrompts = 2;
    if (!request.ref) fail(Case::invalid);
    const auto ref = VaultRef::parse(*request.ref);
    std::optional<Approved> approved;
    std::optional<Uuid> made;  // the new group the owner was shown, once this request made it
    int prompts = 0;
    for (;;) {
        const auto found = findItem(ref);
        // Checked before anything is written, so an invalid request cannot leave a new group or
        // project behind.
        const auto change = planChange(found, request);
        const Approved asked{found.record, change.target ? std::optional(change.target->record.id) : std::nullopt};
        const bool madeAsShown = made && approved == std::optional(Approved{found.record, std::nullopt}) &&
                                 asked.target == made;
        if (needsOwnerApproval(found, change.payload, change.kind, change.tier, change.movesGroup) &&
            approved != std::optional(asked) && !madeAsShown) {
            if (prompts == kMostPrompts) fail(Case::conflict);
            ++prompts;
            if (!approve(describeChange(found, change))) fail(Case::cancelled);
            approved = asked;
        }
        const auto groupName = change.groupName.empty() ? found.collection.name : change.groupName;
        const auto projectName = change.projectName.empty() ? found.collection.project : change.projectName;
        if (change.movesGroup && !change.target) {
            // A new group was shown: one of that name made meanwhile, or ours renamed since, is not it.
            if (made) fail(Case::conflict);
            // Made before the item is locked, and its holds given up once it is stored, so that no lock
            // is held while the server is asked for it; the item is then read again and moved into it.
            SyncEngine::Holds holds;
            holds.add(holdContainers(projectName, std::nullopt));
            if (groupNamed(*snapshot(OnReadFailure::raise), groupName, projectName)) fail(Case::conflict);
            made = ensureGroupHeld(groupName, projectName, std::nullopt, &holds, NewGroup::forItem,
                                   ItemToPlace{change.payload.name, found.record.id})
                       .record.id;
            continue;
        }
        // Where the item goes, before the item itself: a deletion of it takes them in that order.
        std::vector<RecordWriteLocks::Lock> containers;
        if (change.movesGroup) containers.push_back(store_->lockRecordForWrite(change.target->record.id));
        auto lock = store_->lockRecordForWrite(found.record.id);
        if (!unchangedSince(found.record)) continue;
        // Its agent gone since the yes: nobody wants this write any more.
        if (approved && !approve.stillWanted()) fail(Case::cancelled);

        // By id: the group shown, whatever it is called now.
        const auto target = change.movesGroup ? liveGroup(change.target->record.id) : found.collection;
        SyncEngine::Holds holds;
        holds.add(std::move(containers));
        holds.add(std::move(lock));
        if (target.record.id != found.collection.record.id || change.payload.name != found.payload.name) {
            holds.add(refuseItemNameClash(target, change.payload.name, found.record.id));
        }
        // The stored type stays: an agent's change must not turn, say, an SSH key into a login.
        writeChangedItem(itemBody(found.record.id, target.record.id, found.record.type,
                                  sealPayload(change.payload, found.record.id, target),
                                  std::string(toText(change.tier)), found.record.revision),
                         nameTag(change.payload.name, target.key), &holds);
        return metadata(found.record.id, target.name, change.payload, change.updated, change.tier);
    }
}

// The item the owner was asked about, by id: renamed, moved or deleted meanwhile, it is not found.
VaultUDSDeleteResult StoreVaultItemSource::deleteSecret(const VaultUDSRequest& request, const ApproveChange& approve) {
    if (!request.ref) fail(Case::invalid);
    const auto found = findItem(VaultRef::parse(*request.ref));
    if (!approve("Delete a secret from Vael: the " + tierWords(tierOf(found.record.aiAccess)) + " item " +
                 quotedName(found.payload.name) + " " + found.place + ".")) {
        fail(Case::cancelled);
    }
    auto lock = store_->lockRecordForWrite(found.record.id);
    const auto row = store_->item(found.record.id);
    if (!row || row->deleted || row->collectionId != found.record.collectionId) fail(Case::notFound);
    if (*row != found.record) {
        const auto now = openPayload(*row, found.collection.key);
        if (!now || now->name != found.payload.name) fail(Case::notFound);
    }
    if (!approve.stillWanted()) fail(Case::cancelled);
    tombstoneItemHeld(found.record.id, lock);
    return VaultUDSDeleteResult{true};
}

}  // namespace vael
