/*
 * Builds the rows that show an item's fields. PlainFieldRow shows a field's value or its mask as
 * its model gives them, with Reveal or copy, and reads everything through a QPointer at each
 * refresh. OTPFieldRow keeps its own copy of the seed and redraws the live code on each tick of
 * its SecondTicker until forget wipes that copy. Both use fieldRowLayout: the label sits over the
 * value, and the trailing controls follow in one horizontal line. A value that leaves a row is
 * zeroed wherever the row holds the only copy of it.
 */
#include "app/ui/items/ItemFieldRows.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/items/TOTPDisplay.h"
#include "app/ui/design/MotionPreference.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/items/CountdownRing.h"
#include "app/ui/items/RollingCodeLabel.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/Labels.h"

namespace vael {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Built from data and size, so a string_view that is not null-terminated converts whole.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Overwrites a shown value's characters where no one else holds them, then lets it go.
void overwrite(QString& text) {
    // Only an unshared buffer is zeroed. A non-const begin() on a shared string would detach it
    // first and zero a fresh copy, leaving the shared original untouched.
    if (text.isDetached()) std::fill(text.begin(), text.end(), QChar(u'\0'));
    text.clear();
}

// A field row's frame: its label over what `texts` gets, then the trailing controls in `line`.
QVBoxLayout* fieldRowLayout(QWidget* row, int index, const std::string& label) {
    // The row is named by its index (the third field is "field.2"). Its children carry fixed
    // names, so a control can be found again by object names after its card is rebuilt.
    row->setObjectName(QString("field.%1").arg(index));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* caption = styledLabel(displayName(label), TextStyle::caption, QFont::Normal, true);
    caption->setObjectName("fieldLabel");
    caption->setAccessibleName(caption->text());
    texts->addWidget(caption);
    // Stretch 1 gives the texts all the spare width, so the trailing buttons keep their own size.
    line->addLayout(texts, 1);
    return texts;
}

}  // namespace

PlainFieldRow::PlainFieldRow(ItemDetailViewModel* vm, int index, TimerSource& timers) : vm_(vm), index_(index) {
    // `index` must be a valid position in the payload's fields; operator[] does no bounds check.
    const auto& field = vm->payload().fields[static_cast<std::size_t>(index)];
    auto* texts = fieldRowLayout(this, index, field.label);
    // The row's layout is the QHBoxLayout that fieldRowLayout installed, hence the static_cast.
    auto* line = static_cast<QHBoxLayout*>(layout());
    value_ = new ElidedLabel(2);
    value_->setObjectName("fieldValue");
    value_->setFont(field.concealed ? VaelFont::secret() : VaelFont::style(TextStyle::body));
    texts->addWidget(value_);

    reveal_ = new QPushButton("Reveal");
    reveal_->setObjectName("reveal");
    reveal_->setAccessibleName("Reveal " + displayName(field.label));
    reveal_->setToolTip("Reveal with approval");
    reveal_->setIcon(SymbolCatalog::icon("touchid", VaelTheme::secondaryText(palette()), 14));
    reveal_->setFont(VaelFont::style(TextStyle::callout));
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // The answer shows through the model's revealed set; a refusal changes nothing.
        if (vm_) vm_->reveal(index_);
    });
    line->addWidget(reveal_, 0, Qt::AlignVCenter);
    copy_ = new CopyButton(
        "Copy " + shortName(field.label),
        [this] { return vm_ && vm_->isRevealed(index_) ? qs(vm_->displayValue(index_)) : QString(); }, timers);
    copy_->setObjectName("copyField");
    line->addWidget(copy_, 0, Qt::AlignVCenter);
    refresh();
}

void PlainFieldRow::refresh() {
    if (!vm_) return;
    const auto& field = vm_->payload().fields[static_cast<std::size_t>(index_)];
    show(qs(vm_->displayValue(index_)));
    // The value, revealed or masked again, comes in from faint on the copy feedback's spring.
    if (const bool revealed = vm_->isRevealed(index_); revealed != revealed_) {
        revealed_ = revealed;
        // Only a change in the revealed state animates. revealed_ starts false, so a value already
        // revealed when the row is built also fades in.
        MotionPreference::animate(this, revealMotion_, 0.2, 1.0, CopyButton::kSymbolMotionMs,
                                  MotionPreference::spring(), [this](double opacity) { fadeValue(opacity); });
    }
    // A value that is not concealed stays unmasked until the model forgets its values. For
    // example, a plain username shows its copy button and never offers Reveal.
    const bool masked = !vm_->isRevealed(index_) && (field.concealed || vm_->forgotten());
    // Revealed where the keyboard was on Reveal: the keyboard stays on this row, on its copy button,
    // which tells a screen reader the value is now shown.
    const bool keyboardHere = window()->focusWidget() == reveal_;
    // The description is set only for a concealed field that is now revealed, and cleared
    // otherwise.
    copy_->setAccessibleDescription(vm_->isRevealed(index_) && field.concealed
                                        ? "\u201C" + displayName(field.label) + "\u201D revealed"
                                        : QString());
    copy_->setVisible(!masked);
    if (keyboardHere && !masked) copy_->setFocus(Qt::OtherFocusReason);
    // Once the model has forgotten its values, a masked row offers neither button: copy hides
    // because the row is masked, and Reveal hides because of forgotten().
    reveal_->setVisible(masked && !vm_->forgotten());
}

// The model is not touched here; only this row's copies go, and both buttons hide.
void PlainFieldRow::forget() {
    show(QString());
    reveal_->setVisible(false);
    copy_->setVisible(false);
}

void PlainFieldRow::show(QString text) {
    QString labelText = value_->text();  // the label's own (elided) copy
    // The old text is taken before the label is given the new one. Once the label lets go of it,
    // labelText may be its only holder and can then be zeroed.
    value_->setFullText(text);
    overwrite(labelText);
    overwrite(shown_);
    shown_ = std::move(text);
}

void PlainFieldRow::fadeValue(double opacity) {
    // At full opacity the palette is reset rather than set, so theme changes reach the label
    // again.
    if (opacity >= 1.0) {
        value_->setPalette(QPalette());  // back to the theme's own colours
        return;
    }
    QPalette faded = value_->palette();
    QColor text = palette().color(QPalette::WindowText);
    // The theme colour's alpha is scaled: an opaque colour at opacity 0.2 gets alpha 0.2.
    text.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * text.alphaF()));
    faded.setColor(QPalette::WindowText, text);
    value_->setPalette(faded);
}

OTPFieldRow::OTPFieldRow(const ItemField& field, int index, TimerSource& timers, const Clock& clock)
    : seed_(field.value), clock_(clock), ticker_(timers, [this] { refresh(); }) {
    auto* texts = fieldRowLayout(this, index, field.label);
    auto* line = static_cast<QHBoxLayout*>(layout());
    live_.code = liveCodeLabel(TextStyle::title2);
    live_.code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(live_.code);
    live_.invalid = invalidSeedLabel();
    texts->addWidget(live_.invalid);
    line->addSpacing(8);
    live_.ring = new CountdownRing;
    line->addWidget(live_.ring);
    live_.copy = new CopyButton(
        "Copy code", [this] { return qs(TOTPDisplay::codeAt(seed_, clock_.now()).value_or("")); }, timers);
    live_.copy->setObjectName("copyCode");
    line->addWidget(live_.copy);
    refresh();
    // The ticker starts after the first refresh, so the code shows before the first tick.
    ticker_.start();
}

OTPFieldRow::~OTPFieldRow() { forget(); }

void OTPFieldRow::forget() {
    forgotten_ = true;
    // The characters are zeroed before clear, since clear alone leaves them in the string's
    // buffer.
    std::fill(seed_.begin(), seed_.end(), '\0');
    seed_.clear();
    live_.code->setCode({});
    live_.code->hide();
    live_.ring->hide();
    live_.copy->hide();
}

void OTPFieldRow::refresh() {
    // Ticks keep arriving after forget; this check stops them from drawing a code again.
    if (!forgotten_) live_.show(seed_, clock_.now());
}

}  // namespace vael
