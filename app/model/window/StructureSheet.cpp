/*
 * Describes the one-field sheet used to name a new or existing project or group: its kind sets the
 * sheet's id, title, placeholder and starting text. save() passes the entered text to the AppModel
 * call that matches the kind, with the sheet's target and parent.
 */
#include "app/model/window/StructureSheet.h"

#include "app/model/AppModel.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

// The sheet is taken by value, so the running coroutine keeps its own copy of target and parent
// even after the caller's sheet is gone.
QCoro::Task<> apply(StructureSheet sheet, AppModel& app, std::string text) {
    switch (sheet.kind) {
        case StructureSheet::Kind::renameProject: co_await app.renameProject(sheet.target, std::move(text)); break;
        case StructureSheet::Kind::renameGroup: co_await app.renameGroup(sheet.target, std::move(text)); break;
        case StructureSheet::Kind::newGroup: co_await app.createGroup(std::move(text), sheet.target, sheet.parent); break;
        case StructureSheet::Kind::newProject: co_await app.createProject(std::move(text)); break;
    }
}

}  // namespace

std::string StructureSheet::id() const {
    switch (kind) {
        case Kind::renameProject: return "rp-" + target.text();
        case Kind::renameGroup: return "rg-" + target.text();
        // For example, a new top-level group in a project gives "ng-" plus the project's text plus
        // "-root", and a subgroup gets its parent's text in place of root. This keeps the sheets
        // for different places apart.
        case Kind::newGroup: return "ng-" + target.text() + "-" + (parent ? parent->text() : std::string("root"));
        case Kind::newProject: return "np";
    }
    return {};
}

std::string StructureSheet::title() const {
    switch (kind) {
        case Kind::renameProject: return "Rename Project";
        case Kind::renameGroup: return "Rename Group";
        case Kind::newGroup: return parent ? "New Subgroup" : "New Group";
        case Kind::newProject: return "New Project";
    }
    return {};
}

std::string StructureSheet::placeholder() const {
    return kind == Kind::renameProject || kind == Kind::newProject ? "Project name" : "Group name";
}

std::string StructureSheet::initialText() const {
    // Only renames start with the current name; new projects and groups start empty.
    return kind == Kind::renameProject || kind == Kind::renameGroup ? current : std::string();
}

bool StructureSheet::canSave(std::string_view text) {
    // A name of spaces alone can't be saved.
    return !trimWhitespace(text).empty();
}

QCoro::Task<> StructureSheet::save(AppModel& app, std::string text) const { return apply(*this, app, std::move(text)); }

}  // namespace vael
