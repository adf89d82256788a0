/*
 * Builds the "Add 2FA Code" sheet as a view over AddTOTPSheetModel. Edits, drops, picks and button
 * clicks go to the model, and the model's change signals call the four refresh methods, which copy
 * model state back into the widgets. While the seed parses, a SecondTicker re-renders the preview
 * each tick. Sizing works in two layers: fitSeedHeight gives the seed box one to three lines, and
 * fitContent repeats fitDesignedSize until the sheet's size settles. The flags built_, fitting_
 * and refit_ stop fits during construction and turn re-entrant fits into another pass. The sheet
 * closes through accept when the model emits saved, or through reject on Cancel.
 */
#include "app/ui/items/AddTOTPSheet.h"
#include "app/ui/widgets/DisplayText.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <tuple>

#include "app/platform/QRScan.h"
#include "app/ui/widgets/BusySpinner.h"
#include "app/ui/items/CodeRowView.h"
#include "app/ui/items/CountdownRing.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/items/RollingCodeLabel.h"
#include "app/ui/widgets/ErrorLabel.h"
#include "app/ui/widgets/FileChooser.h"
#include "app/ui/widgets/FormSection.h"
#include "app/ui/widgets/GroupedSurface.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelComponents.h"

namespace vael {

namespace {

// QString::fromStdString decodes the bytes as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The list depends on the image plugins loaded at run time. With png and jpg readers it gives
// "Images (*.png *.jpg)".
QString AddTOTPSheet::imageFilter() {
    QStringList patterns;
    for (const auto& format : QImageReader::supportedImageFormats()) patterns << "*." + QString::fromLatin1(format);
    return "Images (" + patterns.join(' ') + ")";
}

// A null scanner or chooser is replaced by the live one. The ticker's callback is refreshPreview,
// and refreshPreview only starts the ticker once a seed parses, which happens after the widgets
// exist.
AddTOTPSheet::AddTOTPSheet(AppModel& app, std::optional<AppModel::ItemRow> target, AddTOTPSheetModel::OnAdded onAdded,
                           QWidget* parent, std::shared_ptr<QRScanner> scanner, std::shared_ptr<FileChooser> chooser)
    : Sheet(parent, "Add 2FA Code"),
      app_(app),
      model_(new AddTOTPSheetModel(app, std::move(target), std::move(onAdded),
                                   scanner ? std::move(scanner) : std::make_shared<QRScan::LiveQRScanner>(), this)),
      chooser_(chooser ? std::move(chooser) : std::make_shared<LiveFileChooser>(this)),
      ticker_(app.timers(), [this] { refreshPreview(); }) {
    setObjectName("addTOTPSheet");
    setAcceptDrops(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(12);
    header->addWidget(new ItemGlyph("timer", systemColor(SystemColor::blue), 34));
    auto* title = styledLabel("Add 2FA Code", TextStyle::title3, QFont::DemiBold);
    title->setObjectName("sheetTitle");
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(16, 0, 16, 12);
    form->setSpacing(12);
    form->addWidget(buildSeedSection());
    form->addWidget(buildSaveToSection());
    form->addStretch(1);
    column->addLayout(form, 1);
    column->addWidget(separatorLine());

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(8);
    error_ = new ErrorLabel;
    error_->setObjectName("sheetError");
    footer->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("cancel");
    cancel->setAccessibleName("Cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    add_ = vaelPrimaryButton(new QPushButton("Add Code"));
    add_->setObjectName("addCode");
    add_->setAccessibleName("Add Code");
    add_->setMinimumWidth(70 + 36);
    add_->setDefault(true);
    addSpinner_ = spinnerInButton(add_);
    addSpinner_->setObjectName("addSpinner");
    // Add only asks the model to save. The sheet closes when saved fires, so a failed save leaves
    // it open with the model's error shown by refreshFooter.
    connect(add_, &QPushButton::clicked, this, [this] { model_->save(); });
    buttons->addWidget(add_);
    footer->addLayout(buttons);
    column->addLayout(footer);

    // refreshSeed rewrites the editor only when its text differs, so typing, which reaches the
    // model first, comes back here without moving the cursor.
    connect(model_, &AddTOTPSheetModel::seedTextChanged, this, [this] {
        refreshSeed();
        refreshPreview();
    });
    connect(model_, &AddTOTPSheetModel::parsedChanged, this, [this] { refreshPreview(); });
    connect(model_, &AddTOTPSheetModel::rowsChanged, this, [this] { refreshPicker(); });
    connect(model_, &AddTOTPSheetModel::needsNameChanged, this, [this] { refreshPicker(); });
    connect(model_, &AddTOTPSheetModel::nameChanged, this, [this] {
        // name_ is null when the sheet has a fixed target. Comparing first avoids resetting the
        // line edit's cursor when the model echoes a name the user just typed.
        if (name_ && name_->text() != qs(model_->name())) name_->setText(qs(model_->name()));
    });
    // These four signals all feed state that refreshFooter shows, so each one simply redraws the
    // whole footer.
    for (auto signal : {&AddTOTPSheetModel::canSaveChanged, &AddTOTPSheetModel::busyChanged,
                        &AddTOTPSheetModel::errorChanged, &AddTOTPSheetModel::scanningChanged}) {
        connect(model_, signal, this, [this] { refreshFooter(); });
    }
    connect(model_, &AddTOTPSheetModel::saved, this, &QDialog::accept);

    // These calls run while built_ is still false, so every fitContent they trigger returns at
    // once. The single real fit comes after built_ is set.
    refreshSeed();
    refreshPreview();
    refreshPicker();
    refreshFooter();
    built_ = true;
    fitContent();
    // Rows are requested only after rowsChanged is connected, so their arrival always reaches
    // refreshPicker.
    model_->loadRows();
}

QWidget* AddTOTPSheet::buildSeedSection() {
    auto* section = new FormSection("Seed");
    section->setObjectName("seedSection");
    seed_ = new QPlainTextEdit;
    seed_->setObjectName("seed");
    seed_->setAccessibleName("Seed");
    seed_->setPlaceholderText("Paste otpauth:// link or base32 secret");
    seed_->setFont(VaelFont::secretSmall());
    seed_->setTabChangesFocus(true);
    seed_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    seed_->setWordWrapMode(QTextOption::WrapAnywhere);
    seed_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // Files dropped anywhere on the sheet are read as images, never inserted as text.
    seed_->setAcceptDrops(false);
    // Every edit is sent to the model as UTF-8 std::string. The editor itself is rewritten only
    // from refreshSeed.
    connect(seed_, &QPlainTextEdit::textChanged, this,
            [this] { model_->setSeedText(seed_->toPlainText().toStdString()); });
    // The line count is known once the text is laid out at the editor's width.
    connect(seed_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitSeedHeight(); });
    // Return is the sheet's default action here too; Shift+Return breaks the line.
    seed_->installEventFilter(this);
    // Resize events arrive at the viewport and key presses at the editor, so both need the filter.
    seed_->viewport()->installEventFilter(this);
    section->form()->addRow(seed_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    scan_ = new QPushButton;
    scan_->setObjectName("scanScreen");
    scan_->setAccessibleName("Scan QR on Screen");
    scan_->setToolTip("Finds the setup QR code shown anywhere on your displays");
    auto* scanInside = new QHBoxLayout(scan_);
    scanInside->setContentsMargins(10, 0, 10, 0);
    scanInside->setSpacing(6);
    scanSpinner_ = new BusySpinner(12);
    scanSpinner_->setObjectName("scanSpinner");
    scanInside->addWidget(scanSpinner_);
    scanInside->addWidget(symbolLabel("qrcode.viewfinder", palette().color(QPalette::ButtonText), 14));
    auto* scanText = new QLabel("Scan QR on Screen");
    scanText->setTextFormat(Qt::PlainText);
    scanInside->addWidget(scanText);
    // The button has no text of its own; its spinner, symbol and label are children in an inner
    // layout, so its minimum width is taken from that layout's hint.
    scan_->setMinimumWidth(scanInside->sizeHint().width() + 16);
    scan_->setMinimumHeight(28);
    connect(scan_, &QPushButton::clicked, this, [this] { model_->scanScreen(); });
    actions->addWidget(scan_);
    auto* fromImage = new QPushButton(SymbolCatalog::icon("photo", palette().color(QPalette::ButtonText), 14),
                                      "From Image\u2026");
    fromImage->setObjectName("fromImage");
    fromImage->setAccessibleName("From Image\u2026");
    fromImage->setToolTip("Read the QR from a saved screenshot or photo");
    fromImage->setMinimumHeight(28);
    connect(fromImage, &QPushButton::clicked, this, [this] { chooseImage(); });
    actions->addWidget(fromImage);
    actions->addStretch(1);
    section->form()->addRow(actions);

    // This row is visible only while the seed parses; see refreshPreview.
    preview_ = new QWidget;
    preview_->setObjectName("preview");
    auto* previewRow = new QHBoxLayout(preview_);
    previewRow->setContentsMargins(0, 0, 0, 0);
    previewRow->setSpacing(8);
    previewRow->addWidget(symbolLabel("checkmark.circle.fill", systemColor(SystemColor::green, palette()), 18));
    auto* previewTexts = new QVBoxLayout;
    previewTexts->setSpacing(1);
    // The code rolls up into the next one, as the codes list's do.
    previewCode_ = liveCodeLabel(TextStyle::title3);
    previewCode_->setObjectName("previewCode");
    // The link's issuer and account: anyone's text, of any length.
    previewCaption_ = new ElidedLabel(2);
    previewCaption_->setFont(VaelFont::style(TextStyle::caption));
    makeSecondary(previewCaption_);
    previewCaption_->setObjectName("previewCaption");
    previewTexts->addWidget(previewCode_);
    previewTexts->addWidget(previewCaption_);
    previewRow->addLayout(previewTexts, 1);
    previewRing_ = new CountdownRing;
    previewRow->addWidget(previewRing_);
    section->form()->addRow(preview_);

    // Its visibility follows showsInvalidSeed, not the parse result, so the preview row and this
    // note can both be hidden at once.
    invalid_ = cautionNote("xmark.circle", "Not a valid otpauth link or base32 seed", "invalidSeedPreview");
    section->form()->addRow(invalid_);
    // The first sizing happens before built_ is set, so only the box's own height changes here.
    fitSeedHeight();
    return section;
}

QWidget* AddTOTPSheet::buildSaveToSection() {
    saveTo_ = new FormSection("Save To");
    saveTo_->setObjectName("saveToSection");
    // With a fixed target, the section shows only the target's name. picker_ and name_ stay null,
    // and refreshPicker and the nameChanged handler both check for that.
    if (const auto& target = model_->target()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(symbolLabel("key.fill", VaelTheme::secondaryText(palette()), 14));
        auto* name = styledLabel(displayName(target->name), TextStyle::body);
        name->setObjectName("targetName");
        name->setAccessibleName(name->text());
        row->addWidget(name, 1);
        saveTo_->form()->addRow(row);
        return saveTo_;
    }
    picker_ = new QComboBox;
    picker_->setObjectName("itemPicker");
    picker_->setAccessibleName("Item");
    // "New item" at index 0 carries no data, so the model gets no id and saves to a new item. A
    // stored id that no longer matches any row also gives no id.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto data = picker_->itemData(index);
        std::optional<Uuid> id;
        if (data.isValid()) {
            for (const auto& row : model_->rows())
                if (qs(row.id.text()) == data.toString()) id = row.id;
        }
        model_->setTargetItemID(id);
    });
    saveTo_->form()->addRow("Item", picker_);
    name_ = new QLineEdit;
    name_->setObjectName("name");
    name_->setAccessibleName("Name");
    name_->setInputMethodHints(Qt::ImhNoPredictiveText);
    // textEdited fires only for user edits, so the setText in the nameChanged handler does not
    // echo back to the model.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setName(text.toStdString()); });
    saveTo_->form()->addRow("Name", name_);
    return saveTo_;
}

void AddTOTPSheet::chooseImage() {
    // A cancelled dialog gives no path, and nothing happens.
    const auto path = chooser_->openFile("Choose an Image", imageFilter(), FileChooser::picturesFolder());
    if (path) model_->readImage(path->toStdString());
}

void AddTOTPSheet::dragEnterEvent(QDragEnterEvent* event) {
    const auto* mime = event->mimeData();
    // The drag shows as allowed for URLs or image data, but dropEvent acts only on a local file
    // URL.
    if (mime->hasUrls() || mime->hasImage()) event->acceptProposedAction();
}

void AddTOTPSheet::dropEvent(QDropEvent* event) {
    const auto urls = event->mimeData()->urls();
    // Only the first item counts, and only a file behind it; anything else is ignored quietly.
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    model_->readImage(urls.front().toLocalFile().toStdString());
}

// Return or Enter without Shift presses Add when it is enabled, and the event is consumed either
// way, so no line break is typed. Shift+Return reaches the editor and breaks the line.
bool AddTOTPSheet::eventFilter(QObject* watched, QEvent* event) {
    // The placeholder's lines depend on the width the box is given.
    if (watched == seed_->viewport() && event->type() == QEvent::Resize) fitSeedHeight();
    if (watched == seed_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            if (add_->isEnabled()) add_->click();
            return true;
        }
    }
    return Sheet::eventFilter(watched, event);
}

// The height is lines × lineSpacing + chrome. With lineSpacing 16, a document margin of 4, frame
// width 1 and zero contents margins, chrome is 8 + 2 + 0 + 4 = 14, so two lines give 46. An empty
// box rounds the placeholder's wrapped height up to whole lines: a height of 40 gives (40 + 15) /
// 16 = 3.
void AddTOTPSheet::fitSeedHeight() {
    // One to three lines, growing with the text; a plain-text document measures its height in lines.
    // Empty, it shows every line of its placeholder, which a large font wraps.
    const QFontMetrics metrics(seed_->font());
    int typed = static_cast<int>(seed_->document()->documentLayout()->documentSize().height());
    if (seed_->document()->isEmpty()) {
        const int inner = seed_->viewport()->width() - static_cast<int>(2 * seed_->document()->documentMargin());
        const QRect hint = metrics.boundingRect(QRect(0, 0, std::max(1, inner), 100000), Qt::TextWordWrap,
                                                seed_->placeholderText());
        typed = std::max(typed, (hint.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
    }
    const int lines = std::clamp(typed, 1, 3);
    const int chrome = static_cast<int>(seed_->document()->documentMargin() * 2) + seed_->frameWidth() * 2 +
                       seed_->contentsMargins().top() + seed_->contentsMargins().bottom() + 4;
    const int height = lines * metrics.lineSpacing() + chrome;
    // Layout and resize signals call this often. Returning when the height is unchanged avoids a
    // needless refit of the whole sheet.
    if (seed_->height() == height && seed_->minimumHeight() == height) return;
    seed_->setFixedHeight(height);
    fitContent();
}

// The sheet keeps its designed size while that holds everything, and grows where a large font, a
// three-line seed, the preview or a message needs more: its rows are never drawn over each other.
void AddTOTPSheet::fitContent() {
    // Building the widgets triggers many refreshes, and none of them fits the sheet until the
    // constructor sets built_.
    if (!built_) return;
    // A fit lays the rows out anew, and that can change what they need (the seed box's lines, the
    // account's lines at its new width): fit again until the size holds, never drawing a row over another.
    if (fitting_) {
        // A fit asked for from inside a fit only marks refit_, so the running loop does one more
        // pass instead of nesting.
        refit_ = true;
        return;
    }
    // The guard puts fitting_ back to false on return, including after an early break.
    const QScopedValueRollback guard(fitting_, true);
    // The loop runs at least two passes and at most four. It stops once a pass after the first
    // ends with no nested request and an unchanged size, and it stops after the fourth pass even
    // if the size never settles.
    for (int pass = 0; pass < 4; ++pass) {
        refit_ = false;
        const QSize before = size();
        fitDesignedSize({kWidth, kHeight});
        if (!refit_ && size() == before && pass > 0) break;
    }
}

void AddTOTPSheet::refreshSeed() {
    const auto text = qs(model_->seedText());
    if (seed_->toPlainText() != text) {
        // Blocking signals keeps setPlainText from raising textChanged and sending the same text
        // back to the model.
        const QSignalBlocker quiet(seed_);
        seed_->setPlainText(text);
    }
}

void AddTOTPSheet::refreshPreview() {
    const bool valid = model_->parsed().has_value();
    // What takes room: the sheet is fitted again only when that changes, not at every tick.
    const auto shape = [this] {
        // isVisibleTo(this) reads the widget's own visibility flags, so the comparison works even
        // before the sheet is shown.
        return std::make_tuple(preview_->isVisibleTo(this), invalid_->isVisibleTo(this), previewCode_->isVisibleTo(this),
                               previewCaption_->fullText());
    };
    const auto before = shape();
    preview_->setVisible(valid);
    invalid_->setVisible(model_->showsInvalidSeed());
    if (valid) {
        ticker_.start();
        // One clock reading feeds both the code and the ring, so they always agree on the same
        // moment.
        const auto date = app_.clock().now();
        const auto code = model_->previewCode(date);
        // A seed can parse and still give no code. The code label is then hidden while the caption
        // and ring stay.
        previewCode_->setCode(code ? qs(*code) : QString());
        previewCode_->setVisible(code.has_value());
        previewCaption_->setFullText(shortName(model_->previewCaption()));
        previewRing_->setTime(model_->seedText(), date);
    } else {
        ticker_.stop();
    }
    // Ticks change the code but not the shape, so the sheet is fitted only when a row appears,
    // disappears or the caption changes.
    if (shape() != before) fitContent();
}

void AddTOTPSheet::refreshPicker() {
    if (!picker_) return;
    {
        // Blocking signals keeps clear() and addItem() from raising currentIndexChanged and
        // pushing a passing choice to the model.
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        picker_->addItem("New item");
        for (const auto& row : model_->rows()) picker_->addItem(displayName(row.name), qs(row.id.text()));
        int current = 0;
        if (const auto& picked = model_->targetItemID()) {
            const int found = picker_->findData(qs(picked->text()));
            // An id that is missing from the rows leaves "New item" selected.
            if (found >= 0) current = found;
        }
        picker_->setCurrentIndex(current);
    }
    // The Name row is shown only while the model needs a name, and the sheet is fitted again
    // because the row takes room.
    saveTo_->form()->setRowVisible(name_, model_->needsName());
    fitContent();
}

void AddTOTPSheet::refreshFooter() {
    error_->setMessage(model_->error());
    add_->setEnabled(model_->canSave());
    addSpinner_->setVisible(model_->busy());
    // The button is disabled while a scan runs, so it cannot start a second scan.
    scan_->setEnabled(!model_->scanning());
    scanSpinner_->setVisible(model_->scanning());
    fitContent();
}

}  // namespace vael
