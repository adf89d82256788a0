/*
 * Shows a sheet for saving a login that an AI agent asked for, and reports the user's choice back
 * to the presenter. The constructor builds a header with the agent's request, the site's shown
 * host and any look-alike warning, then a form with the name, username, password, optional TOTP
 * secret and AI access tier, a refusal line, and Cancel and Save. Save builds a credential from
 * the fields through CaptureForm and asks the presenter whether to refuse it. If refused, it shows
 * the refusal; otherwise it submits and closes. Save, Cancel and the destructor each go through
 * answer, and only the first answer reaches the presenter for the pending id.
 */
#include "app/ui/items/CredentialCaptureSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/items/CaptureForm.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/widgets/SheetParts.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {

namespace {

// The field's text converted to UTF-8 bytes, the form CaptureForm takes.
std::string utf8(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

CredentialCaptureSheet::CredentialCaptureSheet(LiveCredentialCapturePresenter::Pending pending,
                                               std::shared_ptr<LiveCredentialCapturePresenter> presenter, QWidget* parent)
    : Sheet(parent, QStringLiteral("Save a login for the AI"), kWidth),
      pending_(std::move(pending)),
      presenter_(std::move(presenter)) {
    setObjectName("captureSheet");
    setAccessibleName("Save a login for the AI");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title = styledLabel("Save a login for the AI", TextStyle::headline, QFont::DemiBold);
    title->setObjectName("captureTitle");
    title->setAccessibleName(title->text());
    header->addWidget(title);
    // Everything below the title comes from an agent: say so, and show only the site's host, so an
    // agent's own words can never pass for the application's.
    auto* asker = styledLabel("An AI agent asks you to save a login for this site:", TextStyle::callout, QFont::Normal, true);
    asker->setObjectName("captureAsker");
    asker->setAccessibleName(asker->text());
    asker->setWordWrap(true);
    header->addWidget(asker);
    auto* origin = styledLabel(QString::fromStdString(CaptureForm::siteShown(pending_)), TextStyle::callout, QFont::DemiBold);
    origin->setObjectName("captureOrigin");
    origin->setAccessibleName(origin->text());
    origin->setWordWrap(true);
    // The host can be selected with the mouse, so the user can copy it and check it letter by
    // letter.
    origin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(origin);
    if (const auto warning = CaptureForm::siteWarning(pending_); !warning.empty()) {
        auto* note = styledLabel(QString::fromStdString(warning), TextStyle::caption);
        note->setObjectName("captureLookAlike");
        note->setAccessibleName(note->text());
        note->setWordWrap(true);
        QPalette orange = note->palette();
        // The warning is drawn in the system orange, in the same way as other caution text.
        orange.setColor(QPalette::WindowText, systemColor(SystemColor::orange, orange));
        note->setPalette(orange);
        header->addWidget(note);
    }
    layout->addLayout(header);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Labels above their fields: the longest label would leave the fields too narrow beside it.
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setVerticalSpacing(6);
    name_ = namedLineEdit("captureName", "Name", false);
    username_ = namedLineEdit("captureUsername", "Username or email", false);
    password_ = namedLineEdit("capturePassword", "Password", true);
    otpSecret_ = namedLineEdit("captureOTPSecret", QStringLiteral("Authenticator (TOTP) secret \u2014 optional"), true);
    tier_ = new QComboBox;
    tier_->setObjectName("captureTier");
    tier_->setAccessibleName("AI access");
    // The tiers by the names the rest of the window gives them.
    tier_->addItem(TierStyle::injectable().title, static_cast<int>(UDSAIAccess::injectable));
    tier_->addItem(TierStyle::humanGated().title, static_cast<int>(UDSAIAccess::humanGated));
    tier_->addItem(TierStyle::aiHidden().title, static_cast<int>(UDSAIAccess::aiHidden));
    // Index 1 is the second entry added, humanGated, so a login the user accepts unchanged still
    // needs a person's approval.
    tier_->setCurrentIndex(1);
    form->addRow("Name", name_);
    form->addRow("Username or email", username_);
    form->addRow("Password", password_);
    form->addRow(otpSecret_->accessibleName(), otpSecret_);
    form->addRow("AI access", tier_);
    layout->addLayout(form);
    refusal_ = new ErrorLabel;
    refusal_->setObjectName("captureRefusal");
    layout->addWidget(refusal_);
    // A new name may be free: the refusal stands only for the name it was given for.
    connect(name_, &QLineEdit::textEdited, this, [this] { showRefusal(std::nullopt); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("captureCancel");
    cancel->setAccessibleName("Cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &CredentialCaptureSheet::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton("Save");
    save_->setObjectName("captureSave");
    save_->setAccessibleName("Save");
    save_->setDefault(true);
    // Save starts disabled. The password's textChanged handler below enables it once the password
    // has text.
    save_->setEnabled(false);
    connect(save_, &QPushButton::clicked, this, &CredentialCaptureSheet::save);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    // textChanged, unlike textEdited, also fires on programmatic changes, so Save follows the
    // password however it is set.
    connect(password_, &QLineEdit::textChanged, save_, [this] { save_->setEnabled(!password_->text().isEmpty()); });
    // Every row at its height, whatever the font: the sheet grows rather than squeeze them.
    fitDesignedSize({kWidth, 0});
}

CredentialCaptureSheet::~CredentialCaptureSheet() {
    // A sheet that goes without being dismissed (its window closing) still answers its agent.
    answer(std::nullopt);
}

void CredentialCaptureSheet::showEvent(QShowEvent* event) {
    // The suggested name is filled in only while the field is empty, so showing the sheet again
    // keeps what the user typed. If there is no suggestion, the field stays empty.
    if (name_->text().isEmpty()) name_->setText(QString::fromStdString(pending_.suggestedName.value_or("")));
    Sheet::showEvent(event);
}

void CredentialCaptureSheet::save() {
    // This guard matches the disabled button. An empty password never builds a credential.
    if (password_->text().isEmpty()) return;
    CaptureForm form{utf8(name_), utf8(username_), utf8(password_), utf8(otpSecret_),
                     static_cast<UDSAIAccess>(tier_->currentData().toInt())};
    const auto credential = form.credential(pending_);
    // The presenter judges the credential for this pending id. On a refusal the name gets focus
    // and is selected, so typing replaces it, and the textEdited handler clears the refusal.
    if (auto refusal = presenter_->refusal(pending_.id, credential)) {
        showRefusal(refusal);
        name_->setFocus(Qt::OtherFocusReason);
        name_->selectAll();
        return;
    }
    // The credential is submitted before accept closes the sheet. Because answered_ is set here,
    // the destructor's later answer does nothing.
    answer(credential);
    accept();
}

void CredentialCaptureSheet::showRefusal(const std::optional<std::string>& refusal) {
    // With no message shown and none to show, there is no refit, so each keystroke in the name
    // costs nothing.
    if (refusal_->message().isEmpty() && !refusal) return;
    refusal_->setMessage(refusal);
    // The refusal line's height has changed, so the sheet is fitted again rather than squeezing
    // its rows.
    fitDesignedSize({kWidth, 0});
}

void CredentialCaptureSheet::reject() {
    // Cancel and any other rejection tell the presenter the request was cancelled before the sheet
    // closes.
    answer(std::nullopt);
    Sheet::reject();
}

void CredentialCaptureSheet::answer(std::optional<CapturedCredential> credential) {
    // Only the first answer counts. For example, Save followed by destruction submits once and
    // never cancels.
    if (answered_) return;
    answered_ = true;
    if (credential) {
        presenter_->submit(pending_.id, *credential);
    } else {
        presenter_->cancel(pending_.id);
    }
}

}  // namespace vael
