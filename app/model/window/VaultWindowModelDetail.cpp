// The detail pane's item: loading it, and which other item its references would reach.

#include "app/model/window/VaultWindowModel.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

#include "core/text/TextRules.h"

namespace vael {

QCoro::Task<std::optional<ShadowingItem>> VaultWindowModel::findShadow(Uuid id, const ItemPayload& payload) {
    QPointer self(this);
    const auto row = findRow(id);
    if (!row) co_return std::nullopt;
    // Every reference the pane hands out names the group and the item: another live item of that
    // name in a group of that name makes all of them reach neither.
    VaultRef reference;
    reference.collection = groupName(row->groupID);
    reference.item = payload.name;
    auto asking = app_.itemsAnswering(std::move(reference));
    const auto answering = co_await asking;
    if (!self || !answering) co_return std::nullopt;
    for (const auto& each : *answering) {
        if (each.id == id) continue;
        ShadowingItem other;
        other.website = each.website.value_or("");
        if (const auto otherRow = findRow(each.id)) {
            other.name = otherRow->name;
            for (const auto& project : tree())
                for (const auto& node : project.groups)
                    if (node.id == otherRow->groupID) other.place = groupPath(node, project);
        }
        co_return other;
    }
    co_return std::nullopt;
}

QCoro::Task<> VaultWindowModel::recheckShadow() {
    QPointer self(this);
    const auto run = ++shadowRun_;
    if (!detailPayload_ || !detailFor_) co_return;
    auto finding = findShadow(*detailFor_, *detailPayload_);  // read before its first wait
    auto other = co_await finding;
    if (!self || run != shadowRun_) co_return;
    setShadowedBy(std::move(other));
}

void VaultWindowModel::setShadowedBy(std::optional<ShadowingItem> other) {
    if (other == shadowedBy_) return;
    shadowedBy_ = std::move(other);
    emit detailShadowedByChanged();
}

QCoro::Task<> VaultWindowModel::loadDetail() {
    QPointer self(this);
    const auto run = ++detailRun_;
    if (!selectedItemID_) {
        detailPayload_.reset();
        detailFor_.reset();
        shadowedBy_.reset();
        setSelectedRow(std::nullopt);
        emit detailChanged();
        co_return;
    }
    const Uuid id = *selectedItemID_;
    setSelectedRow(findRow(id));
    auto load = app_.loadPayload(id);
    auto payload = co_await load;
    if (!self || run != detailRun_) co_return;
    // Known before the pane shows, so that it never hands out a reference that reaches another item.
    std::optional<ShadowingItem> other;
    if (payload) {
        auto finding = findShadow(id, *payload);
        other = co_await finding;
        if (!self || run != detailRun_) co_return;
    }
    ++shadowRun_;  // an older check is about what was loaded before
    shadowedBy_ = std::move(other);
    detailPayload_ = std::move(payload);
    detailFor_ = id;
    emit detailChanged();
}

QCoro::Task<> VaultWindowModel::saveWebsite(Uuid id, std::optional<std::string> url, bool strictMatch) {
    QPointer self(this);
    auto save = app_.updateItemWebsite(id, std::move(url), strictMatch);
    co_await save;  // a failure goes back to the pane
    if (!self) co_return;
    auto reread = refresh();
    co_await reread;
    if (!self) co_return;
    auto reload = loadDetail();
    co_await reload;
}

}  // namespace vael
