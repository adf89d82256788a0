/*
 * Shows an organisation's members and invites as rows, with actions on each: change a member's
 * role or remove them, revoke a pending invite, or verify and grant a claimed one.
 * MembersViewModel and InvitesModel hold the data; any change in either rebuilds every row, and
 * their two error messages share one bar. The first showing loads members and then invites. The
 * toolbar opens sheets to add an existing user or make an invite, and each sheet reloads the model
 * it touched when it closes.
 */
#include "app/ui/sharing/MembersScreen.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/sharing/NewInviteViewModel.h"
#include "app/model/sharing/VerifyGrantViewModel.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/sharing/AddExistingMemberSheet.h"
#include "app/ui/sharing/NewInviteSheet.h"
#include "app/ui/sharing/SharingWidgets.h"
#include "app/ui/sharing/VerifyGrantSheet.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"

namespace vael {

namespace {

// Declared here, defined below: awaits the members' load before reloading invites.
QCoro::Task<> reloadAll(std::shared_ptr<MembersViewModel> members, std::shared_ptr<InvitesModel> invites);

// The first text may take two lines broken at any character; the second is a single-line caption
// in the secondary text colour. The box's accessible name is the first text.
QWidget* twoLines(const QString& first, const QFont& firstFont, const QString& second, const QString& objectName,
                  QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    box->setAccessibleName(first);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 2, 0, 2);
    lines->setSpacing(1);
    // Cut to the row's width rather than widening it: the row's buttons stay in view at any size.
    auto* top = new ElidedLabel(2, box);
    top->setBreakAnywhere(true);  // a fingerprint or an address: no words to break between
    top->setFont(firstFont);
    top->setFullText(first);
    auto* bottom = new ElidedLabel(1, box);
    VaelFont::apply(bottom, TextStyle::caption);
    bottom->setFullText(second);
    QPalette palette = bottom->palette();
    palette.setColor(QPalette::WindowText, VaelTheme::secondaryText(palette));
    bottom->setPalette(palette);
    lines->addWidget(top);
    lines->addWidget(bottom);
    return box;
}

constexpr int kIndent = 20;  // rows sit under their section's heading
constexpr const char* kNoKeys = "No published keys";

// A bold headline label, named by its text for screen readers.
QLabel* heading(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = named(new QLabel(text, parent), objectName, text);
    label->setFont(VaelFont::style(TextStyle::headline, QFont::DemiBold));
    label->setContentsMargins(3, 1, 4, 1);
    return label;
}

}  // namespace

// The rebuild at the end draws both headings and "No invites yet" before anything is loaded.
MembersScreen::MembersScreen(SharingContext context, TimerSource& timers, QWidget* parent)
    : Sheet(parent, "Sharing"),
      context_(std::move(context)),
      timers_(timers),
      members_(std::make_shared<MembersViewModel>(context_.api, context_.orgID)),
      invites_(std::make_shared<InvitesModel>(context_.api, context_.orgID)) {
    setObjectName("membersScreen");
    resize(560, 480);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 8);
    stack->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("members.toolbar");
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    auto* addUser = toolbar_->addAction(SymbolCatalog::icon("person.badge.plus", palette().color(QPalette::ButtonText)),
                                        "Add User", this, &MembersScreen::openAddExisting);
    addUser->setObjectName("members.addUser");
    toolbar_->widgetForAction(addUser)->setObjectName("members.addUser");
    toolbar_->widgetForAction(addUser)->setAccessibleName("Add User");
    // Tab reaches the Add User button, which a toolbar button may otherwise skip.
    toolbar_->widgetForAction(addUser)->setFocusPolicy(Qt::TabFocus);
    auto* invite = vaelPrimaryButton(named(new QPushButton("Invite", toolbar_), "members.invite", "Invite"));
    invite->setIcon(SymbolCatalog::icon("envelope", Qt::white));
    invite->setAutoDefault(false);
    connect(invite, &QPushButton::clicked, this, &MembersScreen::openNewInvite);
    toolbar_->addWidget(invite);
    stack->addWidget(toolbar_);

    // Rows are plain widgets in a scroll area, not cells of an item view: an item view offers screen
    // readers its cells only, so the buttons in a row would be focusable yet never read.
    list_ = named(new QScrollArea(this), "members.list", "Members and invites");
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes through the rows' buttons, never to the unnamed frame around them.
    list_->setFocusPolicy(Qt::NoFocus);
    stack->addWidget(list_, 1);

    error_ = errorBar(std::nullopt, this);
    stack->addWidget(error_);

    connect(members_.get(), &MembersViewModel::membersChanged, this, &MembersScreen::rebuild);
    connect(invites_.get(), &InvitesModel::invitesChanged, this, &MembersScreen::rebuild);
    connect(members_.get(), &MembersViewModel::errorMessageChanged, this, &MembersScreen::showErrors);
    connect(invites_.get(), &InvitesModel::errorMessageChanged, this, &MembersScreen::showErrors);
    rebuild();
}

void MembersScreen::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // Only the first showing loads; later showings keep what is there.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    reload();
}

namespace {
QCoro::Task<> reloadAll(std::shared_ptr<MembersViewModel> members, std::shared_ptr<InvitesModel> invites) {
    co_await members->load();
    co_await invites->reload();
}
}  // namespace

// The task is started and not awaited; it holds its own shared pointers to both models.
void MembersScreen::reload() { reloadAll(members_, invites_); }

void MembersScreen::showErrors() {
    // The members' sentence first, then the invites'.
    std::optional<std::string> text = members_->errorMessage();
    // With both messages, "A." and "B." give "A. B."; with only one, that one; with neither the
    // text stays empty and the bar clears.
    if (const auto& invites = invites_->errorMessage()) text = text ? *text + " " + *invites : *invites;
    error_->setMessage(text);
}

void MembersScreen::rebuild() {
    // The rows are made anew; the keyboard stays on the control of the same name.
    QWidget* focused = focusWidget();
    const QString focusedName =
        list_->widget() && list_->widget()->isAncestorOf(focused) ? focused->objectName() : QString();
    // The old rows go later: the button or menu entry that asked for this may still be in its click.
    if (auto* old = list_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    auto* content = new QWidget;
    content->setObjectName("members.rows");
    content->setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 1, 0, 1);
    column->setSpacing(0);

    column->addWidget(heading("Members", "members.membersHeading", content));
    for (const auto& member : members_->members()) {
        auto* row = new QWidget(content);
        const auto id = QString::fromStdString(member.accountId.text());
        row->setObjectName("members.member." + id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(kIndent + 4, 2, 4, 2);
        // The server's texts: one line each, plain, and "&" no mnemonic on the button.
        // The fingerprint of the keys a grant would seal to; a member without them is named so.
        const bool keyless = member.fingerprint.empty();
        const auto name = keyless ? QString(kNoKeys) : shortName(member.fingerprint);
        const auto role = shortName(member.role);
        line->addWidget(twoLines(keyless ? QString(kNoKeys) : displayName(member.fingerprint),
                                 keyless ? VaelFont::style(TextStyle::body) : VaelFont::secretSmall(), role,
                                 "members.memberText." + id, row),
                        1);
        // Named with the member and the role it shows, so a screen reader tells whose it is and what.
        auto* roleButton = named(new QToolButton(row), "members.role." + id, QString("Role of %1: %2").arg(name, role));
        roleButton->setText(withoutMnemonic(role));
        roleButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(roleButton);
        // One entry per assignable role; each captures the account and role by value, so it still
        // works after the loop.
        for (const auto& role : MembersViewModel::assignableRoles()) {
            const auto accountId = member.accountId;
            menu->addAction(withoutMnemonic(shortName(role)),
                            [model = members_, accountId, role] { model->setRole(accountId, role); });
        }
        roleButton->setMenu(menu);
        line->addWidget(roleButton);
        auto* remove = named(new QToolButton(row), "members.remove." + id, "Remove member " + name);
        remove->setIcon(SymbolCatalog::icon("person.badge.minus", systemColor(SystemColor::red, palette())));
        remove->setAutoRaise(true);
        remove->setToolTip("Remove member");
        // Captures the model by shared pointer and the account id by value, not the row.
        connect(remove, &QToolButton::clicked, this,
                [model = members_, accountId = member.accountId] { model->remove(accountId); });
        line->addWidget(remove);
        column->addWidget(row);
    }

    column->addWidget(heading("Invites", "members.invitesHeading", content));
    if (invites_->invites().empty()) {
        auto* empty = named(new QLabel("No invites yet", content), "members.noInvites", "No invites yet");
        empty->setContentsMargins(kIndent + 4, 2, 4, 2);
        QPalette grey = empty->palette();
        grey.setColor(QPalette::WindowText, VaelTheme::secondaryText(grey));
        empty->setPalette(grey);
        column->addWidget(empty);
    }
    for (const auto& invite : invites_->invites()) {
        auto* row = new QWidget(content);
        const auto id = QString::fromStdString(invite.id);
        row->setObjectName("members.invite." + id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(kIndent + 4, 2, 4, 2);
        // An invite without a recipient is titled by its role.
        const auto title = shortName(invite.recipient.value_or(invite.role));
        line->addWidget(twoLines(title, VaelFont::style(TextStyle::body), shortName(invite.status),
                                 "members.inviteText." + id, row),
                        1);
        // Only claimed invites can be verified and only pending ones revoked; any other status
        // gets no button.
        if (invite.status == "claimed") {
            // "&&" shows a single "&" instead of making a mnemonic.
            auto* verify = vaelPrimaryButton(named(new QPushButton("Verify && grant", row), "members.verify." + id,
                                                   "Verify & grant invite for " + title));
            verify->setAutoDefault(false);
            verify->setMinimumHeight(0);
            verify->setFont(VaelFont::style(TextStyle::callout));
            connect(verify, &QPushButton::clicked, this, [this, inviteID = invite.id] { openVerifyGrant(inviteID); });
            line->addWidget(verify);
        } else if (invite.status == "pending") {
            auto* revoke = named(new QPushButton("Revoke", row), "members.revoke." + id, "Revoke invite for " + title);
            revoke->setFlat(true);
            revoke->setAutoDefault(false);
            QPalette red = revoke->palette();
            red.setColor(QPalette::ButtonText, systemColor(SystemColor::red, red));
            revoke->setPalette(red);
            connect(revoke, &QPushButton::clicked, this, [model = invites_, inviteID = invite.id] { model->revoke(inviteID); });
            line->addWidget(revoke);
        }
        column->addWidget(row);
    }
    column->addStretch(1);
    list_->setWidget(content);
    // Nothing is refocused when focus was outside the rows, or when no control of that name
    // survives the rebuild.
    if (focusedName.isEmpty()) return;
    if (auto* again = content->findChild<QWidget*>(focusedName)) {
        again->setFocus(Qt::OtherFocusReason);
        list_->ensureWidgetVisible(again);
    }
}

void MembersScreen::openNewInvite() {
    auto vm = std::make_shared<NewInviteViewModel>(context_.api, context_.orgID, context_.publicBaseURL,
                                                   context_.callerRole, context_.orgLabel, context_.inviterLabel,
                                                   context_.folders);
    auto* sheet = new NewInviteSheet(vm, timers_, this);
    // Invites reload however the sheet closed, accepted or not.
    connect(sheet, &QDialog::finished, this, [model = invites_] { model->reload(); });
    sheet->open();
}

void MembersScreen::openAddExisting() {
    auto* sheet = new AddExistingMemberSheet(context_, this);
    // Members reload however the sheet closed, accepted or not.
    connect(sheet, &QDialog::finished, this, [model = members_] { model->load(); });
    sheet->open();
}

void MembersScreen::openVerifyGrant(const std::string& inviteID) {
    auto vm = std::make_shared<VerifyGrantViewModel>(context_.api, context_.vault, context_.trustStore, context_.orgID,
                                                     inviteID, context_.collectionKeys, 0);
    // The sheet's callback may run after this screen is gone; the guarded pointer then makes it do
    // nothing.
    QPointer<MembersScreen> self(this);
    auto* sheet = new VerifyGrantSheet(context_, vm, [self] {
        if (self) self->reload();
    }, this);
    sheet->open();
    // The view model starts loading after the sheet is open, so the sheet is there to show the
    // load's progress.
    vm->load();
}

}  // namespace vael
