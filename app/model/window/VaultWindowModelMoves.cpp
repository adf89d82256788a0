// Moving items and groups, by menu or by drop.

#include "app/model/window/VaultWindowModel.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace vael {

namespace {

// One awaited model call per dropped payload, in payload order; runs on even if the window goes.
QCoro::Task<> moveItems(QPointer<AppModel> app, std::vector<Uuid> items, Uuid group) {
    // Each move is awaited before the next starts, so moves reach the model in payload order; once
    // the application model is gone, the remaining payloads are skipped.
    for (const auto& item : items) {
        if (!app) co_return;
        auto move = app->moveItem(item, group);
        co_await move;
    }
}

QCoro::Task<> moveGroups(QPointer<AppModel> app, std::vector<Uuid> groups, Uuid project, std::optional<Uuid> parent) {
    for (const auto& group : groups) {
        if (!app) co_return;
        auto move = app->moveGroup(group, project, parent);
        co_await move;
    }
}

}  // namespace

// The task is started and not awaited, so this returns before the move is done.
void VaultWindowModel::moveItem(Uuid item, Uuid group) { moveItems(&app_, {item}, group); }

void VaultWindowModel::moveGroup(Uuid group, Uuid project, std::optional<Uuid> parent) {
    moveGroups(&app_, {group}, project, parent);
}

bool VaultWindowModel::dropItemsOnGroup(std::vector<Uuid> items, Uuid group) {
    // True only means something was dropped; whether each move succeeds is not yet known when this
    // returns.
    const bool accepted = !items.empty();
    moveItems(&app_, std::move(items), group);
    return accepted;
}

bool VaultWindowModel::dropGroupsOnGroup(std::vector<Uuid> groups, const GroupNode& target) {
    const bool accepted = !groups.empty();
    const auto* project = projectOf(target.projectID);
    // Dropping a group into itself or its own subtree is left out. Dropping [A] on A still returns
    // true, but the list becomes empty and nothing moves.
    const auto skip = descendantGroupIDs(target.id, project ? project->groups : std::vector<GroupNode>{});
    std::erase_if(groups, [&](const Uuid& id) { return skip.contains(id); });
    moveGroups(&app_, std::move(groups), target.projectID, target.id);
    return accepted;
}

bool VaultWindowModel::dropGroupsOnProject(std::vector<Uuid> groups, Uuid project) {
    const bool accepted = !groups.empty();
    // No parent makes each group a top-level group of the project.
    moveGroups(&app_, std::move(groups), project, std::nullopt);
    return accepted;
}

}  // namespace vael
