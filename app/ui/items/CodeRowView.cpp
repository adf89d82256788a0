/*
 * Builds the rows of the codes list, plus pieces the add sheet reuses: the caution note, the live
 * code label and LiveCodeParts. Each CodeRowView shows the item's name and account beside a live
 * box of rolling code, countdown ring, copy button and invalid note. refresh pushes row_ and date_
 * into those widgets and is run by the constructor, setRow and setDate. sideBySideWidth and
 * narrowestWidth report the widths a caller needs to choose a layout, and setStacked moves the
 * live box below the names. setHighlighted recolours the row from its parent's highlighted-text
 * colour.
 */
#include "app/ui/items/CodeRowView.h"
#include "app/ui/widgets/DisplayText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "app/items/TOTPDisplay.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/items/CountdownRing.h"
#include "app/ui/items/RollingCodeLabel.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/design/VaelComponents.h"

namespace vael {

namespace {

// One line of a row's names: shortened with "…" to the column it gets, never selectable, so a
// click on it selects the row.
ElidedLabel* rowLine(TextStyle style, QFont::Weight weight, bool secondary, const char* name) {
    auto* label = new ElidedLabel(1);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFont(VaelFont::style(style, weight));
    if (secondary) makeSecondary(label);
    // A few characters stay readable however narrow the column.
    label->setMinimumWidth(label->fontMetrics().averageCharWidth() * 6);
    return label;
}

}  // namespace

// The orange is resolved from the box's palette when the note is built. The label is named
// "noteText" so LiveCodeParts::show can find it later and replace the sentence.
QWidget* cautionNote(const std::string& symbol, const QString& text, const QString& name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    box->setAccessibleName(text);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor orange = systemColor(SystemColor::orange, box->palette());
    row->addWidget(symbolLabel(symbol, orange, 12));
    auto* label = styledLabel(text, TextStyle::caption);
    label->setObjectName("noteText");
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, orange);
    label->setPalette(palette);
    row->addWidget(label);
    row->addStretch(1);
    return box;
}

QWidget* invalidSeedLabel() { return cautionNote("exclamationmark.triangle.fill", "Invalid seed", "invalidSeed"); }

// The code is computed once for the given date. Code, ring and copy are shown together exactly
// when a code exists, and the invalid note is shown exactly when one does not. The ring is updated
// only when there is a code.
void LiveCodeParts::show(const std::string& seed, TimePoint date) {
    const auto value = TOTPDisplay::codeAt(seed, date);
    const auto shown = value ? QString::fromStdString(TOTPDisplay::grouped(*value)) : QString();
    code->setCode(shown);
    if (value) ring->setTime(seed, date);
    code->setVisible(value.has_value());
    ring->setVisible(value.has_value());
    copy->setVisible(value.has_value());
    invalid->setVisible(!value);
    if (value) return;
    // A link for a code the vault cannot make says why, not merely "Invalid seed".
    const auto note = QString::fromStdString(TOTPDisplay::noCodeNote(seed));
    // The text is rewritten only when the sentence changes. A note built without a "noteText"
    // label keeps its text.
    if (auto* text = invalid->findChild<QLabel*>("noteText"); text && text->text() != note) {
        // A sentence wraps rather than widen the row past its column.
        text->setWordWrap(true);
        text->setText(note);
        invalid->setAccessibleName(note);
    }
}

RollingCodeLabel* liveCodeLabel(TextStyle style) {
    auto* label = new RollingCodeLabel;
    label->setObjectName("codeValue");
    label->setFont(VaelFont::style(style, QFont::Medium));
    return label;
}

// A compact row has 8 px side margins, 2 px vertical margins and no glyph. A full row has 4 px
// margins all round and a 30 px timer glyph.
CodeRowView::CodeRowView(AppModel::CodeRow row, TimePoint date, bool compact, TimerSource& timers,
                         const Clock& clock, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), date_(date), compact_(compact), clock_(clock) {
    setObjectName("codeRow");
    lines_ = new QVBoxLayout(this);
    const int vertical = compact ? 2 : 4;
    lines_->setContentsMargins(compact ? 8 : 4, vertical, compact ? 8 : 4, vertical);
    lines_->setSpacing(2);
    top_ = new QHBoxLayout;
    top_->setSpacing(kSpacing);
    lines_->addLayout(top_);
    if (!compact) {
        glyph_ = new ItemGlyph("timer", systemColor(SystemColor::blue), 30);
        glyph_->setObjectName("codeGlyph");
        top_->addWidget(glyph_);
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = rowLine(TextStyle::body, QFont::Medium, false, "codeName");
    account_ = rowLine(TextStyle::caption, QFont::Normal, true, "codeAccount");
    names->addWidget(name_);
    names->addWidget(account_);
    top_->addLayout(names, 1);
    top_->addSpacing(kNamesGap);

    live_.code = liveCodeLabel(TextStyle::title3);
    live_.code->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    live_.ring = new CountdownRing;
    // On a click, the copy callback computes the code for clock_.now(), not for date_. It copies
    // an empty string when the seed gives no code.
    live_.copy = new CopyButton(
        "Copy code",
        [this] { return QString::fromStdString(TOTPDisplay::codeAt(row_.otpFieldValue, clock_.now()).value_or("")); }, timers);
    live_.copy->setObjectName("copyCode");
    live_.invalid = invalidSeedLabel();
    // The box is a child of the row, so it stays alive when setStacked removes it from one layout
    // and adds it to the other.
    liveBox_ = new QWidget(this);
    liveBox_->setObjectName("codeLive");
    auto* live = new QHBoxLayout(liveBox_);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(kSpacing);
    for (auto* part : {static_cast<QWidget*>(live_.code), static_cast<QWidget*>(live_.ring),
                       static_cast<QWidget*>(live_.copy), live_.invalid})
        live->addWidget(part);
    top_->addWidget(liveBox_);
    refresh();
}

// This is the width that is always taken: both side margins, plus the glyph and its spacing when
// the row is not compact.
int CodeRowView::fixedPartsWidth() const {
    const auto margins = lines_->contentsMargins();
    return margins.left() + margins.right() + (glyph_ ? glyph_->sizeHint().width() + kSpacing : 0);
}

// The names count at their full width up to kReadableNameCharacters average characters. A 300 px
// name with a 140 px cap adds only 140, plus the gap, the spacing and the live box's hint.
int CodeRowView::sideBySideWidth() const {
    // The names need room for a readable part of themselves, not all of a long one.
    const int names = std::max(name_->fontMetrics().horizontalAdvance(name_->fullText()),
                               account_->isHidden() ? 0 : account_->fontMetrics().horizontalAdvance(account_->fullText()));
    const int readable = name_->fontMetrics().averageCharWidth() * kReadableNameCharacters;
    return fixedPartsWidth() + std::min(names, readable) + kNamesGap + kSpacing + liveBox_->sizeHint().width();
}

// The result is the wider of two stacked needs: the names line at its six-character minimum beside
// the glyph, or the live box alone on its own line.
int CodeRowView::narrowestWidth() const {
    const auto margins = lines_->contentsMargins();
    return std::max(fixedPartsWidth() + name_->minimumWidth(),
                    margins.left() + margins.right() + liveBox_->sizeHint().width());
}

// Repeating the current value does nothing. updateGeometry makes the parent layout ask for the
// row's size again after the move.
void CodeRowView::setStacked(bool stacked) {
    if (stacked == stacked_) return;
    stacked_ = stacked;
    if (stacked) {
        top_->removeWidget(liveBox_);
        lines_->addWidget(liveBox_, 0, Qt::AlignRight);
    } else {
        lines_->removeWidget(liveBox_);
        top_->addWidget(liveBox_);
    }
    updateGeometry();
}

void CodeRowView::setRow(AppModel::CodeRow row) {
    row_ = std::move(row);
    refresh();
}

void CodeRowView::setDate(TimePoint date) {
    date_ = date;
    refresh();
}

void CodeRowView::refresh() {
    name_->setFullText(shortName(row_.name));
    // A missing account and an empty account both hide the second line.
    const bool hasAccount = row_.account && !row_.account->empty();
    account_->setFullText(hasAccount ? shortName(*row_.account) : QString());
    account_->setVisible(hasAccount);
    // Every row has one: the screen reader says which code it copies.
    live_.copy->setSpokenName("Copy code for " + name_->fullText());
    live_.show(row_.otpFieldValue, date_);
    // The accessible name is built after show, because it reads the invalid note's visibility and
    // the code text that show sets.
    setAccessibleName(accessibleText());
}

QString CodeRowView::accessibleText() const {
    QStringList parts{name_->fullText()};
    if (!account_->fullText().isEmpty()) parts << account_->fullText();
    // isHidden reads the explicit hide flag, so the choice is right even before the row is on
    // screen.
    if (!live_.invalid->isHidden()) {
        parts << live_.invalid->accessibleName();
    } else {
        parts << live_.code->text() << live_.ring->accessibleName();
    }
    return parts.join(", ");
}

void CodeRowView::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    // Leaving the highlight restores a default QPalette and the blue glyph tint.
    if (!highlighted) {
        setPalette(QPalette());
        if (glyph_) glyph_->setTint(systemColor(SystemColor::blue));
        return;
    }
    // The highlight starts from the parent's palette and sets every text role to HighlightedText.
    // Placeholder text gets 80 % alpha, and Highlight also gets the text colour so the ring's arc
    // shows against the selection.
    QPalette on = parentWidget() ? parentWidget()->palette() : palette();
    const QColor text = on.color(QPalette::HighlightedText);
    QColor soft = text;
    soft.setAlphaF(0.8f);
    on.setColor(QPalette::WindowText, text);
    on.setColor(QPalette::Text, text);
    on.setColor(QPalette::ButtonText, text);
    on.setColor(QPalette::PlaceholderText, soft);
    on.setColor(QPalette::Highlight, text);  // the ring's arc
    setPalette(on);
    // The same colour is used for light and dark, so the glyph's tint resolves to it with either
    // palette.
    if (glyph_) glyph_->setTint({text, text});
}

void CodeRowView::copyCode() {
    // When the seed gives no code the copy button is hidden, and this does nothing.
    if (!live_.copy->isHidden()) live_.copy->click();
}

}  // namespace vael
