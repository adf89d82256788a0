/*
 * Builds a two-step sheet for making an SSH key: a form (name, key type, optional passphrase with
 * its confirmation, AI access tier), then a success page with the stored item, the public key with
 * a copy button and an offer to install the key into a chosen folder. Every edit goes straight
 * into SSHKeySheetModel, and the model's change signals drive everything shown: refreshForm sets
 * the Generate button, spinner and form error; showStep switches pages once a key exists;
 * refreshInstall keeps the install part current. The success page is sized as ignored until it is
 * shown, so the sheet fits the form first.
 */
#include "app/ui/items/SSHKeySheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/items/SSHKeySheetModel.h"
#include "app/ui/widgets/BusySpinner.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "app/ui/widgets/FileChooser.h"
#include "app/ui/widgets/FormSection.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/widgets/SheetParts.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/TierViews.h"
#include "app/ui/design/VaelComponents.h"

namespace vael {

namespace {

constexpr int kKeyLines = 3;

// The public key, small and monospaced, selectable, cut to three lines in the middle by hand (a
// Base64 key has no place where a line could wrap).
class PublicKeyLabel : public QLabel {
public:
    PublicKeyLabel() {
        setTextFormat(Qt::PlainText);
        setFont(VaelFont::secretSmall());
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleDescription("Public key");
    }
    // As high as the label lays its lines out in the font it has when laid out (a style may change
    // it after this is made): with some fonts that is more than their line spacing.
    QSize sizeHint() const override {
        // Three lines of one wide glyph give the height of three laid-out lines in the current
        // font; the width matters little because the horizontal policy is Ignored.
        const QString lines = QStringList(kKeyLines, QStringLiteral("M")).join(QLatin1Char('\n'));
        const QRect box =
            fontMetrics().boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::AlignLeft | Qt::AlignTop, lines);
        const auto margins = contentsMargins();
        return {box.width() + margins.left() + margins.right(), box.height() + 2 + margins.top() + margins.bottom()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // A screen reader hears the whole key, not the shortened lines.
    void setKey(const QString& key) {
        key_ = key;
        setAccessibleName(key);
        relayout();
    }

protected:
    // The characters that fit per line depend on the width, so every resize cuts and wraps the key
    // again.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    void relayout() {
        // Fractional advances: a line of whole-pixel estimates would run past the label's edge.
        const qreal advance = std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QStringLiteral("MMMMMMMMMM")) / 10);
        // Characters per line are the usable width over the advance, at least 8; for example a
        // content width of 201 with an advance of 8.0 gives 25 per line.
        setText(SSHKeySheet::keyInLines(key_, std::max(8, int((contentsRect().width() - 1) / advance))));
    }
    QString key_;
};

// A word-wrapped caption whose accessible name is its own text, so a screen reader reads the same
// words.
QLabel* captionLabel(const QString& text, const QString& name) {
    auto* label = styledLabel(text, TextStyle::caption, QFont::Normal, true);
    label->setObjectName(name);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// A key longer than three lines keeps its start and end around an ellipsis: a 100-character key at
// 20 per line has room 60, keeps 59, takes 30 from the front and 29 from the back, for 60
// characters in all. A shorter key is not cut, only wrapped.
QString SSHKeySheet::keyInLines(const QString& key, int perLine) {
    QString shown = key;
    const qsizetype room = qsizetype(kKeyLines) * perLine;
    if (shown.size() > room) {
        const qsizetype kept = room - 1;
        const qsizetype head = (kept + 1) / 2;
        shown = key.left(head) + QChar(0x2026) + key.right(kept - head);
    }
    // Each inserted newline pushes the rest one place right, hence the step of perLine + 1; the 60
    // characters above get breaks at 20 and 41, making three lines of 20. A 30-character key gets
    // one break at 20.
    for (qsizetype at = perLine; at < shown.size(); at += perLine + 1) shown.insert(at, '\n');
    return shown;
}

// Without a chooser passed in, a live one is made with the sheet as its parent; the timers come
// from the app and feed the copy button.
SSHKeySheet::SSHKeySheet(AppModel& app, QWidget* parent, std::shared_ptr<FileChooser> chooser)
    : Sheet(parent, QStringLiteral("New SSH Key")),
      model_(new SSHKeySheetModel(app, this)),
      chooser_(chooser ? std::move(chooser) : std::make_shared<LiveFileChooser>(this)),
      timers_(&app.timers()) {
    setObjectName("sshKeySheet");
    setAccessibleName("New SSH Key");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 12);
    header->setSpacing(12);
    glyph_ = new ItemGlyph("key.horizontal.fill", TierStyle::of(model_->tierID()).tint, 34);
    glyph_->setObjectName("sshKeyGlyph");
    glyph_->setAccessibleName("SSH key");
    header->addWidget(glyph_);
    title_ = styledLabel("New SSH Key", TextStyle::title3, QFont::DemiBold);
    title_->setObjectName("sshKeyTitle");
    title_->setAccessibleName(title_->text());
    header->addWidget(title_);
    header->addStretch(1);
    outer->addLayout(header);

    // Page 0 is the form and page 1 the success step; showStep relies on this order when it sets
    // widget(0) aside.
    steps_ = new QStackedWidget;
    steps_->addWidget(formStep());
    steps_->addWidget(successStep());
    // The sheet is sized for the step it shows, not the larger of the two.
    success_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    outer->addWidget(steps_, 1);

    // tiers_ exists by now because formStep ran above; a tier change recolours the header glyph
    // and keeps the picker in step with the model.
    connect(model_, &SSHKeySheetModel::tierIDChanged, this, [this] {
        glyph_->setTint(TierStyle::of(model_->tierID()).tint);
        tiers_->setTierID(model_->tierID());
    });
    // errorChanged reaches both refreshForm and refreshInstall; each shows the error only on its
    // own page, before or after a key is generated.
    for (auto changed : {&SSHKeySheetModel::formValidChanged, &SSHKeySheetModel::busyChanged, &SSHKeySheetModel::errorChanged}) {
        connect(model_, changed, this, &SSHKeySheet::refreshForm);
    }
    connect(model_, &SSHKeySheetModel::generatedChanged, this, &SSHKeySheet::showStep);
    for (auto changed : {&SSHKeySheetModel::installedPathChanged, &SSHKeySheetModel::errorChanged}) {
        connect(model_, changed, this, &SSHKeySheet::refreshInstall);
    }
    // Sets the button and spinner from the model's starting state before any signal has fired.
    refreshForm();
    fitDesignedSize({kWidth, kFormHeight});
}

QWidget* SSHKeySheet::formStep() {
    auto* step = new QWidget;
    step->setObjectName("sshKeyForm");
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sections = new QVBoxLayout;
    sections->setContentsMargins(20, 0, 20, 12);
    sections->setSpacing(12);

    auto* details = new FormSection("Details");
    details->setObjectName("sshKeyDetails");
    auto* name = namedLineEdit("sshKeyName", "Name", false);
    name->setPlaceholderText("acme-deploy");
    connect(name, &QLineEdit::textChanged, model_, &SSHKeySheetModel::setName);
    details->form()->addRow("Name", name);
    auto* type = new QComboBox;
    type->setObjectName("sshKeyType");
    type->setAccessibleName("Key type");
    // Each entry carries its SSHKeyType as an int, which the handler below turns back into the
    // type.
    type->addItem(QStringLiteral("Ed25519 \u2014 recommended"), QVariant::fromValue(static_cast<int>(SSHKeyType::ed25519)));
    type->addItem(QStringLiteral("RSA 4096 \u2014 legacy servers"), QVariant::fromValue(static_cast<int>(SSHKeyType::rsa4096)));
    connect(type, &QComboBox::currentIndexChanged, this,
            [this, type] { model_->setKeyType(static_cast<SSHKeyType>(type->currentData().toInt())); });
    details->form()->addRow("Key type", type);
    sections->addWidget(details);

    auto* passphrase = new FormSection("Passphrase");
    passphrase->setObjectName("sshKeyPassphraseSection");
    auto* first = namedLineEdit("sshKeyPassphrase", "Passphrase (optional)", true);
    connect(first, &QLineEdit::textChanged, model_, &SSHKeySheetModel::setPassphrase);
    passphrase->form()->addRow("Passphrase (optional)", first);
    auto* second = namedLineEdit("sshKeyPassphraseConfirm", "Confirm passphrase", true);
    connect(second, &QLineEdit::textChanged, model_, &SSHKeySheetModel::setPassphraseConfirm);
    passphrase->form()->addRow("Confirm passphrase", second);
    // Why "Generate & Store" stays off, said where the reason was typed.
    auto* problem = new ErrorLabel;
    problem->setObjectName("sshKeyPassphraseProblem");
    // A problem appearing or clearing changes the form's height, so the sheet is fitted again each
    // time.
    connect(model_, &SSHKeySheetModel::passphraseProblemChanged, problem, [this, problem] {
        problem->setMessage(model_->passphraseProblem());
        fitDesignedSize({kWidth, kFormHeight});
    });
    passphrase->form()->addRow(problem);
    passphrase->form()->addRow(captionLabel("Encrypts the private key itself (OpenSSH format). Leave empty for none; "
                                            "ssh-keygen requires at least 5 characters otherwise.",
                                            "sshKeyPassphraseHelp"));
    sections->addWidget(passphrase);

    auto* access = new FormSection("AI Access");
    access->setObjectName("sshKeyAccess");
    // The picker starts at the model's tier; from then on the picker's changes flow into the
    // model.
    tiers_ = new TierChipPicker(model_->tierID());
    tiers_->setObjectName("sshKeyTier");
    connect(tiers_, &TierChipPicker::tierIDChanged, model_, &SSHKeySheetModel::setTierID);
    access->form()->addRow(tiers_);
    sections->addWidget(access);
    sections->addStretch(1);
    layout->addLayout(sections, 1);

    layout->addWidget(new SheetDivider);
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(20, 14, 20, 16);
    bottom->setSpacing(10);
    formError_ = new ErrorLabel;
    formError_->setObjectName("sshKeyFormError");
    bottom->addWidget(formError_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("sshKeyCancel");
    cancel->setAccessibleName("Cancel");
    cancel->setAutoDefault(false);
    cancel->setMinimumHeight(34);  // level with the primary button beside it
    connect(cancel, &QPushButton::clicked, this, &SSHKeySheet::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    // The spinner stands before the title inside the button while a key is being made.
    generate_ = vaelPrimaryButton(new QPushButton);
    generate_->setObjectName("sshKeyGenerate");
    generate_->setAccessibleName("Generate & Store");
    generate_->setMinimumWidth(110);
    generate_->setDefault(true);
    auto* inside = new QHBoxLayout(generate_);
    inside->setContentsMargins(16, 0, 16, 0);
    inside->setSpacing(6);
    inside->addStretch(1);
    spinner_ = new BusySpinner(12);
    spinner_->setObjectName("sshKeyGenerating");
    inside->addWidget(spinner_);
    auto* label = new QLabel("Generate & Store");
    label->setTextFormat(Qt::PlainText);
    // Clicks on the label pass through to the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("QLabel { color: white; font-weight: 600; background: transparent; }"
                                        "QLabel:disabled { color: %1; }")
                             .arg(QLatin1String(kPrimaryButtonDisabledText)));
    inside->addWidget(label);
    inside->addStretch(1);
    // Room for the label, the 12-pixel spinner, the 6-pixel gap and 16 pixels of margin on each
    // side, at least 110; a label 80 wide gives 130.
    generate_->setMinimumWidth(std::max(110, label->sizeHint().width() + 12 + 6 + 32));
    connect(generate_, &QPushButton::clicked, model_, [this] { model_->generate(); });
    buttons->addWidget(generate_);
    bottom->addLayout(buttons);
    layout->addLayout(bottom);
    return step;
}

QWidget* SSHKeySheet::successStep() {
    success_ = new QWidget;
    success_->setObjectName("sshKeySuccess");
    auto* layout = new QVBoxLayout(success_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* sections = new QVBoxLayout;
    sections->setContentsMargins(20, 0, 20, 12);
    sections->setSpacing(12);

    storedLine_ = new QLabel;
    storedLine_->setTextFormat(Qt::PlainText);
    storedLine_->setObjectName("sshKeyStored");
    sections->addWidget(symbolRow("checkmark.seal.fill", systemColor(SystemColor::green, palette()), storedLine_));

    auto* keySection = new FormSection("Public key");
    keySection->setObjectName("sshKeyPublicSection");
    auto* keyRow = new QWidget;
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(8);
    auto* key = new PublicKeyLabel;
    key->setObjectName("sshKeyPublic");
    publicKey_ = key;
    keyLayout->addWidget(key, 1, Qt::AlignTop);
    // The key is read at click time, so before a key exists the copy is of an empty string.
    auto* copy = new CopyButton(
        "Copy public key",
        [this] { return model_->generated() ? QString::fromStdString(model_->generated()->publicKey) : QString(); },
        *timers_);
    copy->setObjectName("sshKeyCopyPublic");
    keyLayout->addWidget(copy, 0, Qt::AlignTop);
    keySection->form()->addRow(keyRow);
    sections->addWidget(keySection);

    // Shown until the model reports an installed path; the caption text is filled in by showStep.
    installOffer_ = new QWidget;
    auto* offer = new QVBoxLayout(installOffer_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(6);
    auto* installButton = new QPushButton(SymbolCatalog::icon("square.and.arrow.down", palette().color(QPalette::ButtonText)),
                                          QStringLiteral("Install to ~/.ssh\u2026"));
    installButton->setObjectName("sshKeyInstall");
    installButton->setAccessibleName(installButton->text());
    installButton->setAutoDefault(false);
    connect(installButton, &QPushButton::clicked, this, &SSHKeySheet::install);
    offer->addWidget(installButton, 0, Qt::AlignLeft);
    installCaption_ = captionLabel({}, "sshKeyInstallCaption");
    offer->addWidget(installCaption_);
    sections->addWidget(installOffer_);

    installedLine_ = styledLabel({}, TextStyle::callout);
    installedLine_->setObjectName("sshKeyInstalled");
    // Hidden until an install succeeds; refreshInstall swaps it in for the offer.
    installedRow_ = symbolRow("checkmark.circle.fill", systemColor(SystemColor::green, palette()), installedLine_);
    installedRow_->hide();
    sections->addWidget(installedRow_);
    installError_ = new ErrorLabel;
    installError_->setObjectName("sshKeyInstallError");
    sections->addWidget(installError_);
    sections->addStretch(1);
    layout->addLayout(sections, 1);

    layout->addWidget(new SheetDivider);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 14, 20, 16);
    buttons->addStretch(1);
    auto* done = vaelPrimaryButton(new QPushButton("Done"));
    done->setObjectName("sshKeyDone");
    done->setAccessibleName("Done");
    connect(done, &QPushButton::clicked, this, &SSHKeySheet::accept);
    buttons->addWidget(done);
    layout->addLayout(buttons);
    return success_;
}

void SSHKeySheet::refreshForm() {
    // Off while a key is being made, so a second press cannot start another run.
    generate_->setEnabled(model_->formValid() && !model_->busy());
    spinner_->setVisible(model_->busy());
    // After generation the error belongs to the install part, shown by refreshInstall instead.
    if (!model_->generated()) formError_->setMessage(model_->error());
}

void SSHKeySheet::showStep() {
    // generatedChanged may also report that no key exists; the form stays then.
    if (!model_->generated()) return;
    steps_->setCurrentWidget(success_);
    // The size policies swap so the stack now sizes to the success page and no longer to the form.
    success_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    steps_->widget(0)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    title_->setText("SSH Key Created");
    title_->setAccessibleName(title_->text());
    setWindowTitle(title_->text());
    storedLine_->setText(model_->storedLine());
    storedLine_->setAccessibleName(storedLine_->text());
    // publicKey_ is always the PublicKeyLabel made in successStep, so the cast holds.
    static_cast<PublicKeyLabel*>(publicKey_)->setKey(QString::fromStdString(model_->generated()->publicKey));
    installCaption_->setText(model_->installCaption());
    installCaption_->setAccessibleName(installCaption_->text());
    auto* done = success_->findChild<QPushButton*>("sshKeyDone");
    // Enter now presses Done instead of Generate, and the keyboard lands there.
    generate_->setDefault(false);
    done->setDefault(true);
    done->setFocus();
    // Sets the install widgets and fits the sheet to the success page once its texts are in.
    refreshInstall();
}

void SSHKeySheet::refreshInstall() {
    // Nothing on the success page exists to update until a key is generated.
    if (!model_->generated()) return;
    const auto& path = model_->installedPath();
    // The offer and the installed line are never shown together: one hides exactly when the other
    // shows.
    installOffer_->setVisible(!path);
    installedRow_->setVisible(path.has_value());
    if (path) {
        installedLine_->setText("Installed at " + *path);
        installedLine_->setAccessibleName(installedLine_->text());
    }
    installError_->setMessage(model_->error());
    // Measured with its texts in: a caption or a path that wraps at a large font needs its lines.
    fitDesignedSize({kWidth, kSuccessHeight});
}

void SSHKeySheet::install() {
    // Whatever folder the chooser returns, starting from the model's start folder, goes straight
    // to the model's install.
    model_->install(chooser_->chooseFolder("Install SSH Key", model_->installPanelMessage(),
                                           SSHKeySheetModel::installStartFolder(), "Install"));
}

}  // namespace vael
