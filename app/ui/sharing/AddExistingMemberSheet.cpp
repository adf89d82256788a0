/*
 * Adds an existing account to the organisation: the user looks up a handle, checks the account's
 * key fingerprint, picks a role and folders, and grants. Each input passes into
 * AddExistingMemberViewModel, and every change signal of the model calls refresh, which sets what
 * is visible and enabled from the model's state alone. The fingerprint is either confirmed by the
 * model against a pinned one or must be typed in by the user. After a grant, Cancel becomes Done
 * and the Add button gives way to an "Added" label.
 */
#include "app/ui/sharing/AddExistingMemberSheet.h"
#include "app/ui/widgets/DisplayText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/sharing/MembersViewModel.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/sharing/SharingWidgets.h"

namespace vael {

using State = AddExistingMemberViewModel::State;

// The view model is built from the sharing context's API, vault, trust store, organisation and
// folder keys, and is shared through model().
AddExistingMemberSheet::AddExistingMemberSheet(SharingContext context, QWidget* parent)
    : Sheet(parent, "Add an existing user", 460),
      context_(std::move(context)),
      vm_(std::make_shared<AddExistingMemberViewModel>(context_.api, context_.vault, context_.trustStore,
                                                       context_.orgID, context_.collectionKeys)) {
    setObjectName("addExistingMemberSheet");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    auto* title = named(new QLabel("Add an existing user", this), "addMember.title", "Add an existing user");
    VaelFont::apply(title, TextStyle::title3, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title);

    auto* handleRow = new QHBoxLayout;
    handle_ = named(new QLineEdit(this), "addMember.handle", "Handle");
    handle_->setPlaceholderText("Handle");
    handleRow->addWidget(handle_, 1);
    lookup_ = named(new QPushButton("Look up", this), "addMember.lookup", "Look up");
    lookup_->setAutoDefault(false);
    // The handle is sent as typed; the model reports the outcome through its state and error.
    connect(lookup_, &QPushButton::clicked, this, [this] { vm_->lookup(handle_->text().toStdString()); });
    handleRow->addWidget(lookup_);
    stack->addLayout(handleRow);

    found_ = new QWidget(this);
    found_->setObjectName("addMember.found");
    auto* found = new QVBoxLayout(found_);
    found->setContentsMargins(0, 0, 0, 0);
    found->setSpacing(12);
    fingerprint_ = fingerprintBox("addMember.fingerprint", found_);
    found->addWidget(fingerprint_);
    verified_ = statusLabel("checkmark.shield.fill", "Key matches your pinned fingerprint",
                            systemColor(SystemColor::green, palette()), "addMember.verified", found_);
    found->addWidget(verified_);
    typed_ = named(new QLineEdit(found_), "addMember.typed", "Type the fingerprint they read");
    typed_->setPlaceholderText("Type the fingerprint they read");
    typed_->setFont(VaelFont::secretSmall());
    // Each keystroke goes to the model, which decides through canGrant whether the typed
    // fingerprint is enough.
    connect(typed_, &QLineEdit::textChanged, this, [this](const QString& text) { vm_->setTypedFingerprint(text.toStdString()); });
    found->addWidget(typed_);
    auto* roleRow = new QFormLayout;
    role_ = named(new QComboBox(found_), "addMember.role", "Role");
    for (const auto& name : MembersViewModel::assignableRoles()) role_->addItem(QString::fromStdString(name));
    // Set before the connection below, so the model's own role is not sent back to it.
    role_->setCurrentText(QString::fromStdString(vm_->role()));
    connect(role_, &QComboBox::currentTextChanged, this, [this](const QString& text) { vm_->setRole(text.toStdString()); });
    roleRow->addRow("Role", role_);
    found->addLayout(roleRow);
    // One checkbox per folder, named by folder id; toggling adds or removes that folder from the
    // grant's selection.
    for (const auto& folder : context_.folders) {
        const auto name = shortName(folder.name);
        auto* toggle = named(new QCheckBox(withoutMnemonic(name), found_), "addMember.folder." + QString::fromStdString(folder.id.text()), name);
        const auto id = folder.id;
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) { vm_->setCollectionSelected(id, on); });
        found->addWidget(toggle);
    }
    stack->addWidget(found_);

    error_ = errorBar(std::nullopt, this);
    stack->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    cancel_ = named(new QPushButton("Cancel", this), "addMember.cancel", "Cancel");
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    added_ = statusLabel("checkmark.seal.fill", "Added", systemColor(SystemColor::green, palette()), "addMember.added", this);
    buttons->addWidget(added_);
    add_ = vaelPrimaryButton(named(new QPushButton("Add Member", this), "addMember.add", "Add Member"));
    add_->setAutoDefault(false);
    // Holds the view model by shared pointer rather than through this.
    connect(add_, &QPushButton::clicked, this, [vm = vm_] { vm->grant(); });
    buttons->addWidget(add_);
    stack->addLayout(buttons);

    // Any model change redraws the whole sheet through refresh.
    for (auto signal : {&AddExistingMemberViewModel::stateChanged, &AddExistingMemberViewModel::accountChanged,
                        &AddExistingMemberViewModel::autoVerifiedChanged, &AddExistingMemberViewModel::typedFingerprintChanged,
                        &AddExistingMemberViewModel::selectedCollectionIDsChanged,
                        &AddExistingMemberViewModel::errorMessageChanged})
        connect(vm_.get(), signal, this, &AddExistingMemberSheet::refresh);
    refresh();
}

void AddExistingMemberSheet::refresh() {
    const auto state = vm_->state();
    // The account's panel stays up from the moment it is found through the grant and after.
    found_->setVisible(state == State::found || state == State::granting || state == State::granted);
    fingerprint_->setText(QString::fromStdString(vm_->derivedFingerprint()));
    // Exactly one of the two shows: the verified line when the model matched the key itself, else
    // the field for typing it.
    verified_->setVisible(vm_->autoVerified());
    typed_->setVisible(!vm_->autoVerified());
    error_->setMessage(vm_->errorMessage());
    // After a grant the same button, still wired to reject, closes the sheet as Done.
    cancel_->setText(state == State::granted ? "Done" : "Cancel");
    cancel_->setAccessibleName(cancel_->text());
    added_->setVisible(state == State::granted);
    add_->setVisible(state != State::granted);
    // Off while a grant is in flight, so the grant cannot be sent twice.
    add_->setEnabled(vm_->canGrant() && state != State::granting);
    // The grant being sent is for the account shown; another lookup waits until it is done.
    lookup_->setEnabled(state != State::granting);
    // Panels appear and vanish with the state, so the sheet refits its height each time.
    adjustSize();
}

}  // namespace vael
