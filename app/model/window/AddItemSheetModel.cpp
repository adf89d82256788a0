/*
 * Backs the new-item sheet. Setters go through assign(), which signals only on change and wipes a
 * replaced string secret. Pasted text is reparsed into draft rows, and having any rows switches
 * the sheet from manual to draft mode. add() snapshots the sheet into an AddRequest and hands it
 * to the static coroutine runAdd(). runAdd() reaches back to the sheet only through a QPointer, so
 * it can finish after the sheet is gone. runAdd() and the destructor share madeFolder_ and
 * addedToFolder_ to decide whether a "General" folder made for the project is reused or dropped.
 */
#include "app/model/window/AddItemSheetModel.h"

#include <sodium.h>

#include <algorithm>
#include <unordered_set>

#include "app/items/SmartPaste.h"
#include "core/text/TextRules.h"
#include "store/StorageFault.h"

namespace vael {

namespace {

void wipe(std::string& text) {
    // Zeroes the string's bytes in place; callers overwrite or destroy the string right after.
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

// Assigns and signals only when the value differs; a replaced secret is wiped first.
template <class T, class Signal>
void assign(AddItemSheetModel* model, T& field, T value, Signal signal) {
    // An equal value returns before any wipe or signal.
    if (field == value) return;
    // Only plain string fields are wiped. Optional strings, ids and bools are just assigned.
    if constexpr (std::is_same_v<T, std::string>) wipe(field);
    field = std::move(value);
    emit (model->*signal)();
}

// Whether a folder made by an earlier attempt is still there to take the item.
QCoro::Task<bool> stillInProject(AppModel& app, Uuid project, Uuid folder) {
    // The tree is read fresh each time, so a folder deleted since the earlier attempt is not
    // reused.
    auto reading = app.vaultTree();
    const auto tree = co_await std::move(reading);
    for (const auto& node : tree) {
        if (node.id != project) continue;
        for (const auto& group : node.groups)
            if (group.id == folder) co_return true;
    }
    co_return false;
}

}  // namespace

// The value is wiped whenever a row is destroyed, including when a reparse or removeDraft drops
// it.
AddItemSheetModel::DraftField::~DraftField() { wipe(value); }

AddItemSheetModel::AddItemSheetModel(AppModel& app, std::optional<AppModel::ProjectNode> project, OnAdded onAdded,
                                     QObject* parent)
    : QObject(parent), app_(app), project_(std::move(project)), onAdded_(std::move(onAdded)) {
    // The default target is the first group in path order. It is none when there is no project or
    // the project has no groups.
    const auto groups = sortedProjectGroups();
    if (!groups.empty()) targetGroupID_ = groups.front().id;
}

AddItemSheetModel::~AddItemSheetModel() {
    wipe(value_);
    wipe(pasteText_);
    // A folder made for an add that never came goes with the sheet; one an add in flight may still
    // need is left to that add (runAdd).
    if (madeFolder_ && !busy_ && !addedToFolder_) app_.dropEmptyGroup(*madeFolder_);
}

void AddItemSheetModel::setName(std::string name) { assign(this, name_, std::move(name), &AddItemSheetModel::nameChanged); }
void AddItemSheetModel::setFieldLabel(std::string label) {
    assign(this, fieldLabel_, std::move(label), &AddItemSheetModel::fieldLabelChanged);
}
void AddItemSheetModel::setUsername(std::string username) {
    assign(this, username_, std::move(username), &AddItemSheetModel::usernameChanged);
}
void AddItemSheetModel::setValue(std::string value) {
    assign(this, value_, std::move(value), &AddItemSheetModel::valueChanged);
}
void AddItemSheetModel::setTierID(std::string tier) {
    assign(this, tierID_, std::move(tier), &AddItemSheetModel::tierIDChanged);
}
void AddItemSheetModel::setTargetGroupID(std::optional<Uuid> group) {
    assign(this, targetGroupID_, group, &AddItemSheetModel::targetGroupIDChanged);
}
void AddItemSheetModel::setDraftURL(std::string url) {
    assign(this, draftURL_, std::move(url), &AddItemSheetModel::draftURLChanged);
}
void AddItemSheetModel::setBusy(bool busy) { assign(this, busy_, busy, &AddItemSheetModel::busyChanged); }
void AddItemSheetModel::setError(std::optional<std::string> error) {
    assign(this, error_, std::move(error), &AddItemSheetModel::errorChanged);
}

void AddItemSheetModel::setPasteText(std::string text) {
    // Identical text returns before the wipe, so the field is never zeroed while it is kept.
    if (text == pasteText_) return;
    wipe(pasteText_);
    pasteText_ = std::move(text);
    emit pasteTextChanged();
    reparse(pasteText_);
}

void AddItemSheetModel::reparse(std::string_view text) {
    auto draft = SmartPaste::parse(text);
    std::vector<DraftField> rows;
    rows.reserve(draft.fields.size());
    // Every row gets a fresh id, so ids from before a reparse find no row afterwards.
    for (auto& field : draft.fields) rows.push_back({Uuid::random(), field.label, field.value, field.concealed});
    draftFields_ = std::move(rows);
    emit draftRowsChanged();
    // What the paste filled follows it until the owner types over it; a found website replaces even a typed one.
    const auto url = draft.url.value_or(std::string());
    // The site follows the paste while it equals the last suggestion. For example, with "a.com"
    // suggested and unchanged, a paste with no site clears it. With "b.com" typed, a paste finding
    // "c.com" replaces it, while a paste finding none keeps "b.com".
    if (draft.url || draftURL_ == suggestedURL_) setDraftURL(url);
    suggestedURL_ = url;
    // The name is replaced only while it is empty or still the last suggestion, so a name the
    // owner typed survives any reparse.
    if (name_.empty() || name_ == suggestedName_) {
        suggestedName_ = draft.name.value_or(std::string());
        setName(suggestedName_);
    }
}

AddItemSheetModel::DraftField* AddItemSheetModel::draft(const Uuid& id) {
    auto it = std::find_if(draftFields_.begin(), draftFields_.end(), [&](const DraftField& f) { return f.id == id; });
    // The pointer is into draftFields_ and is valid only until the rows are next rebuilt or
    // erased.
    return it == draftFields_.end() ? nullptr : &*it;
}

void AddItemSheetModel::setDraftLabel(const Uuid& id, std::string label) {
    auto* field = draft(id);
    if (!field || field->label == label) return;
    field->label = std::move(label);
    emit draftFieldChanged(id);
}

void AddItemSheetModel::setDraftValue(const Uuid& id, std::string value) {
    auto* field = draft(id);
    if (!field || field->value == value) return;
    wipe(field->value);
    field->value = std::move(value);
    emit draftFieldChanged(id);
}

void AddItemSheetModel::toggleConcealed(const Uuid& id) {
    auto* field = draft(id);
    if (!field) return;
    field->concealed = !field->concealed;
    emit draftFieldChanged(id);
}

void AddItemSheetModel::removeDraft(const Uuid& id) {
    if (std::erase_if(draftFields_, [&](const DraftField& f) { return f.id == id; }) > 0) emit draftRowsChanged();
}

std::string AddItemSheetModel::groupPath(const AppModel::GroupNode& group) const {
    std::vector<std::string_view> names{group.name};
    if (project_) {
        std::unordered_set<Uuid> seen{group.id};
        auto parent = group.parentID;
        // The walk follows parentID within the project's own groups. The seen set stops a cycle,
        // and a parent not found ends the path. For example, C under B under A gives "A / B / C".
        // Without a project, only the group's own name is used.
        while (parent && seen.insert(*parent).second) {
            const auto& groups = project_->groups;
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == *parent; });
            if (it == groups.end()) break;
            names.push_back(it->name);
            parent = it->parentID;
        }
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += " / ";
        path += *it;
    }
    return path;
}

std::vector<AppModel::GroupNode> AddItemSheetModel::sortedProjectGroups() const {
    if (!project_) return {};
    std::vector<std::pair<std::string, AppModel::GroupNode>> keyed;
    keyed.reserve(project_->groups.size());
    for (const auto& group : project_->groups) keyed.emplace_back(groupPath(group), group);
    // stable_sort keeps groups with equal paths in the project's order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return canonicallyLess(a.first, b.first); });
    std::vector<AppModel::GroupNode> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

bool AddItemSheetModel::canAdd() const {
    if (name_.empty() || busy_) return false;
    // Manual mode needs the typed value. Draft mode needs at least one row with a non-empty value;
    // empty labels do not matter.
    if (!isDraftMode()) return !value_.empty();
    return std::any_of(draftFields_.begin(), draftFields_.end(), [](const DraftField& f) { return !f.value.empty(); });
}

ItemPayload AddItemSheetModel::buildPayload() const {
    ItemPayload payload;
    payload.name = name_;
    if (isDraftMode()) {
        for (const auto& field : draftFields_) {
            // Rows with an empty value are left out. Each kept field's kind comes from
            // SmartPaste::kind of its label.
            if (field.value.empty()) continue;
            payload.fields.push_back({field.label, SmartPaste::kind(field.label), field.value, field.concealed});
        }
        auto url = trimWhitespace(draftURL_);
        // The website is trimmed, and is stored only when something is left.
        if (!url.empty()) payload.url = std::move(url);
    } else {
        // In manual mode the username row is added only when filled. The secret is always stored
        // concealed under fieldLabel_.
        if (!username_.empty()) payload.fields.push_back({"username", ItemField::Kind::username, username_, false});
        payload.fields.push_back({fieldLabel_, ItemField::Kind::password, value_, true});
    }
    return payload;
}

// 600 in draft mode and 524 in manual mode, plus 56 for the folder picker when there is a project;
// for example, draft mode with a project gives 656.
int AddItemSheetModel::sheetHeight() const { return (isDraftMode() ? 600 : 524) + (project_ ? 56 : 0); }

void AddItemSheetModel::add() {
    if (!canAdd()) return;
    setBusy(true);
    setError(std::nullopt);
    // The request copies everything runAdd needs, including any folder an earlier attempt made, so
    // the coroutine reads no sheet field directly.
    AddRequest request{buildPayload(), tierID_, targetGroupID_,
                       project_ ? std::optional<Uuid>(project_->id) : std::nullopt, madeFolder_};
    runAdd(QPointer<AddItemSheetModel>(this), QPointer<AppModel>(&app_), std::move(request));
}

QCoro::Task<> AddItemSheetModel::runAdd(QPointer<AddItemSheetModel> self, QPointer<AppModel> app, AddRequest request) {
    // Messages are tried in order: a name-taken sentence, then a storage-fault sentence, then
    // kAddFailed. Nothing happens once the sheet is gone.
    auto fail = [&self](std::exception_ptr failure = nullptr) {
        if (!self) return;
        self->setError(AppModel::nameTakenSentence(failure).value_or(
            storageFaultSentence(failure).value_or(std::string(kAddFailed))));
        self->setBusy(false);
    };
    auto group = request.group;
    std::optional<Uuid> folder;  // the folder made for this add, or for an earlier try of it
    // A folder is needed only when no group was chosen and there is a project. A folder from an
    // earlier try is reused if the vault still holds it; otherwise a new "General" is made.
    if (!group && request.project && app) {
        if (request.madeFolder) {
            auto checking = stillInProject(*app, *request.project, *request.madeFolder);
            if (co_await std::move(checking)) group = request.madeFolder;
        }
        if (!group && app) {
            auto making = app->createGroup(std::string(kNewFolderName), *request.project, std::nullopt);
            group = co_await std::move(making);
            // Recording the folder on the sheet lets a retry and the destructor find it.
            if (self && group) self->madeFolder_ = group;
        }
        folder = group;
    }
    // Without its folder the item would land in the default group, outside the project.
    if (!app || (!group && request.project)) {
        fail();
        co_return;
    }
    std::optional<Uuid> added;
    try {
        auto adding = app->addItem(std::move(request.payload), std::string(kItemType), request.tier, group);
        added = co_await std::move(adding);
    } catch (...) {
        // Kept for the next try while the sheet is open; once it is gone, nothing will use it.
        if (!self && folder && app) app->dropEmptyGroup(*folder);
        fail(std::current_exception());
        co_return;
    }
    // This tells the destructor the folder now holds an item and must stay.
    if (self && folder) self->addedToFolder_ = true;
    if (!self) co_return;
    self->addedItemID_ = added;
    // The callable is copied out of the sheet before the await, so it does not depend on the sheet
    // staying alive while it runs.
    if (auto onAdded = self->onAdded_) {
        auto reloading = onAdded();
        co_await std::move(reloading);
    }
    // The sheet may have closed during onAdded, so self is checked again before signalling.
    if (!self) co_return;
    emit self->added();
    self->setBusy(false);
}

}  // namespace vael
