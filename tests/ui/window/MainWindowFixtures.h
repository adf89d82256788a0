#pragma once

// The main window over the real model, and writes that reach its store from elsewhere.

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

#include "app/agent/ops/ItemLayout.h"
#include "app/model/window/ItemListModel.h"
#include "app/model/window/VaultWindowModel.h"
#include "app/ui/MainWindow.h"
#include "app/ui/ScreenFactory.h"
#include "app/ui/items/ItemDetailView.h"
#include "app/ui/window/VaultScreen.h"
#include "model/ItemFixtures.h"
#include "ui/UiFixtures.h"

namespace vael::testing {

// The live factory, noting what the window asked for.
class RecordingScreens final : public ScreenFactory {
public:
    using ScreenFactory::ScreenFactory;
    std::vector<std::string> calls;
    std::vector<std::string> detailGroups;

    QWidget* unlock() override { return note("unlock", ScreenFactory::unlock()); }
    QWidget* onboarding() override { return note("onboarding", ScreenFactory::onboarding()); }
    QWidget* detail(const ItemPayload& payload, const std::string& aiAccess, WebsiteSave save,
                    const std::string& groupName, const std::optional<ShadowingItem>& shadowedBy) override {
        detailGroups.push_back(groupName);
        calls.push_back("detail " + payload.name + " " + aiAccess);
        return ScreenFactory::detail(payload, aiAccess, std::move(save), groupName, shadowedBy);
    }
    QDialog* addCode(std::optional<AppModel::ItemRow> target, OnAdded onAdded, QWidget* parent) override {
        calls.push_back("addCode " + (target ? target->name : std::string("-")));
        return ScreenFactory::addCode(std::move(target), std::move(onAdded), parent);
    }
    QDialog* capture(const LiveCredentialCapturePresenter::Pending& request, QWidget* parent) override {
        calls.push_back("capture " + request.origin);
        return ScreenFactory::capture(request, parent);
    }

private:
    QWidget* note(const std::string& call, QWidget* page) {
        calls.push_back(call);
        return page;
    }
};

struct WindowRun {
    WindowRun() = default;
    // Agents on the socket served from the vault itself.
    explicit WindowRun(ItemSourceFactory agents, std::shared_ptr<BiometricGate> owner = nullptr)
        : v(std::move(agents), std::move(owner)) {}

    testing::OpenVault v;
    RecordingScreens screens{v.m};
    MainWindow window{v.m, screens, /*hasTray=*/false};

    VaultScreen* vault() const { return qobject_cast<VaultScreen*>(window.page()); }
};

// Writes that reach the store the way an agent's or a sync pull's do: straight into the store the
// agents write through, the model learning of them from it.
struct StoreWrites {
    testing::OpenVault& v;
    VaelStore& store() { return *v.h.contexts.back().store; }
    Uuid create(const std::string& name, const Uuid& group = AppModel::localCollectionID(),
                const std::string& value = "t0ken") {
        ItemPayload payload;
        payload.name = name;
        payload.fields = {{"token", ItemField::Kind::password, value, true}};
        return write(payload, group);
    }
    Uuid write(const ItemPayload& payload, const Uuid& group) {
        const auto id = Uuid::random();
        const auto key =
            group == AppModel::localCollectionID() ? v.h.contexts.back().defaultCollectionKey : v.keyOf(group);
        store().upsertItem(itemlayout::itemBody(id, group, "login",
                                                itemlayout::sealPayload(*v.m.vault(), payload, id, key), "injectable", 1,
                                                std::chrono::system_clock::now())
                               .toRecord(false));
        return id;
    }
    // The item's payload replaced, as an agent's update writes it.
    void rewrite(const Uuid& id, const ItemPayload& payload) {
        auto record = *store().item(id);
        const auto key = record.collectionId == AppModel::localCollectionID() ? v.h.contexts.back().defaultCollectionKey
                                                                              : v.keyOf(record.collectionId);
        auto body = itemlayout::itemBody(id, record.collectionId, record.type,
                                         itemlayout::sealPayload(*v.m.vault(), payload, id, key), record.aiAccess,
                                         record.revision + 1, std::chrono::system_clock::now());
        store().upsertItem(body.toRecord(false));
    }
    void setTier(const Uuid& id, const std::string& tier) {
        auto record = *store().item(id);
        record.aiAccess = tier;
        record.revision += 1;
        store().upsertItem(record);
    }
};

struct DetailRun : WindowRun {
    using WindowRun::WindowRun;
    QListView* list() const { return child<QListView>(vault(), "itemList"); }
    ItemListModel* rows() const { return qobject_cast<ItemListModel*>(list()->model()); }
    void click(const Uuid& id) {
        const auto at = rows()->indexOf(id);
        ASSERT_TRUE(at.isValid());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(at).center());
    }
    // The pane on show, if the detail column shows one.
    ItemDetailView* pane() const {
        auto* column = child<QStackedWidget>(vault(), "detailColumn");
        return qobject_cast<ItemDetailView*>(column->currentWidget());
    }
    std::string shownName() const { return pane() ? child<QLabel>(pane(), "itemName")->text().toStdString() : "-"; }
    // The selected item is the list's current, highlighted row.
    bool highlighted(const Uuid& id) const {
        const auto at = rows()->indexOf(id);
        return at.isValid() && list()->currentIndex() == at && list()->selectionModel()->isSelected(at);
    }
    std::optional<AppModel::ItemRow> row(const Uuid& id) const {
        for (const auto& row : vault()->window().rows())
            if (row.id == id) return row;
        return std::nullopt;
    }
    QString handoff() {
        QGuiApplication::clipboard()->clear();
        child<QAbstractButton>(pane(), "copyForAI")->click();
        return QGuiApplication::clipboard()->text();
    }
};

// The window, shown and active, so that shortcuts and keys reach it.
struct ActiveWindowRun : DetailRun {
    ActiveWindowRun() {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The vault page shows, its rows in: keys sent before it arrives go to the page it replaces.
    bool onVault() {
        return spinUntil([&] { return vault() && vault()->isReady() && vault()->isVisible() && !vault()->window().rows().empty(); });
    }
};

}  // namespace vael::testing
