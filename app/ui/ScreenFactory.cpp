/*
 * Builds the pages, panes and sheets the window shows, each over the app model and the services it
 * hands out: timers, clock, biometric unlock and live capture. Sheets take the parent widget the
 * caller passes. The update methods reuse a pane built earlier and return false when the widget is
 * not of the expected class, so the caller can build a new one instead.
 */
#include "app/ui/ScreenFactory.h"

#include "app/model/items/ItemDetailViewModel.h"
#include "app/ui/window/AddItemSheet.h"
#include "app/ui/items/AddTOTPSheet.h"
#include "app/ui/items/CodesList.h"
#include "app/ui/shell/ConnectAccountView.h"
#include "app/ui/items/CredentialCaptureSheet.h"
#include "app/ui/items/ImportSheet.h"
#include "app/ui/items/ItemDetailView.h"
#include "app/ui/items/MenuBarCodesView.h"
#include "app/ui/shell/OnboardingView.h"
#include "app/ui/items/SSHKeySheet.h"
#include "app/ui/widgets/Sheet.h"
#include "app/ui/shell/SettingsView.h"
#include "app/ui/window/StructureEditSheet.h"
#include "app/ui/shell/UnlockScreen.h"
#include "app/ui/sharing/InviteAcceptScreen.h"
#include "app/ui/sharing/MembersScreen.h"

namespace vael {

QWidget* ScreenFactory::onboarding() { return OnboardingView::forModel(app_); }

QWidget* ScreenFactory::unlock() { return new UnlockScreen(app_); }

QWidget* ScreenFactory::inviteAccept() {
    // The root view shows this page only while an invite is pending.
    const auto invite = app_.pendingInvite();
    // Asked with no invite pending, this returns a blank widget rather than null, so the caller
    // always has a page to place.
    if (!invite) return new QWidget;
    return new InviteAcceptScreen(app_, *invite);
}

QWidget* ScreenFactory::settings() { return new SettingsView(app_); }

QWidget* ScreenFactory::detail(const ItemPayload& payload, const std::string& aiAccess, WebsiteSave onWebsiteSave,
                               const std::string& groupName, const std::optional<ShadowingItem>& shadowedBy) {
    auto* vm = new ItemDetailViewModel(payload, app_.biometric());
    auto* view = new ItemDetailView(vm, aiAccess, std::move(onWebsiteSave), groupName, app_.timers(), app_.clock(),
                                    shadowedBy);
    // At lock, not when the old page is finally deleted.
    QObject::connect(&app_, &AppModel::phaseChanged, view, [view, &app = app_] {
        // Any phase other than unlocked clears the shown values. The connection uses the view as
        // its context, so it ends when the view is destroyed.
        if (app.phase() != AppModel::Phase::unlocked) view->forgetValues();
    });
    return view;
}

bool ScreenFactory::updateDetail(QWidget* pane, const ItemPayload* payload, const std::string& aiAccess,
                                 const std::string& groupName, const std::optional<ShadowingItem>& shadowedBy) {
    auto* view = qobject_cast<ItemDetailView*>(pane);
    // A pane of another class is left untouched; false tells the caller to build a new view with
    // detail().
    if (!view) return false;
    view->setPlacement(aiAccess, groupName, shadowedBy);
    // With a null payload only the placement changes and the current view model stays; a payload
    // replaces it with a fresh one.
    if (payload) view->setViewModel(new ItemDetailViewModel(*payload, app_.biometric()));
    return true;
}

QWidget* ScreenFactory::codesList(const AppModel::CodeRows& codes, std::optional<Uuid> selection,
                                  OnCodeSelected onSelected) {
    auto* list = new CodesList(codes, /*compact=*/false, /*selectable=*/true, app_.timers(), app_.clock());
    list->setObjectName("codesList");
    list->setSelection(selection);
    // The handler is connected with the list as its context, so it goes away when the list does.
    QObject::connect(list, &CodesList::selectionChanged, list, std::move(onSelected));
    return list;
}

bool ScreenFactory::updateCodes(QWidget* widget, const AppModel::CodeRows& codes, std::optional<Uuid> selection) {
    auto* list = qobject_cast<CodesList*>(widget);
    if (!list) return false;
    list->setCodes(codes);
    // The selection is set after setCodes, so it is applied to the new rows.
    list->setSelection(selection);
    return true;
}

QWidget* ScreenFactory::trayCodes() { return new MenuBarCodesView(app_); }

QDialog* ScreenFactory::addItem(std::optional<AppModel::ProjectNode> project, OnAdded onAdded, QWidget* parent) {
    return new AddItemSheet(app_, std::move(project), std::move(onAdded), parent);
}

QDialog* ScreenFactory::structure(const StructureSheet& request, QWidget* parent) {
    return new StructureEditSheet(request, app_, parent);
}

QDialog* ScreenFactory::connectAccount(QWidget* parent) { return new ConnectAccountView(app_, parent); }

QDialog* ScreenFactory::addCode(std::optional<AppModel::ItemRow> target, OnAdded onAdded, QWidget* parent) {
    return new AddTOTPSheet(app_, std::move(target), std::move(onAdded), parent);
}

QDialog* ScreenFactory::sshKey(QWidget* parent) { return new SSHKeySheet(app_, parent); }

QDialog* ScreenFactory::importPasswords(QWidget* parent) { return new ImportSheet(app_, parent); }

QDialog* ScreenFactory::members(QWidget* parent) {
    // Locked: no context, and the sheet shows nothing.
    auto context = app_.makeSharingContext();
    // With no sharing context, a bare Sheet titled "Sharing" stands in for the members screen.
    if (!context) return new Sheet(parent, "Sharing");
    // The context is moved out of the optional into the screen.
    return new MembersScreen(std::move(*context), app_.timers(), parent);
}

QDialog* ScreenFactory::capture(const LiveCredentialCapturePresenter::Pending& request, QWidget* parent) {
    return new CredentialCaptureSheet(request, app_.liveCapture(), parent);
}

}  // namespace vael
