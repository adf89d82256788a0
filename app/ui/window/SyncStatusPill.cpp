/*
 * Builds the toolbar sync pill as one row holding a mark, a spinner, a status label and a notes
 * label, and fills it from a SyncPillText. setContent stores the content, chooses between the mark
 * and the spinner, and sets the texts, tooltip and accessible strings. It then calls restyle,
 * which turns the stored tones into colours from the current palette and redraws the mark.
 * changeEvent calls restyle again on each palette change, so the colours follow the theme.
 */
#include "app/ui/window/SyncStatusPill.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/widgets/BusySpinner.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {

namespace {

constexpr int kMarkSize = 14;
// Room for our sentence around a server's reason.
constexpr std::size_t kShownServerTextCharacters = 2 * kShownNameCharacters;

// Looks up each tone's colour in the given palette; secondary breaks out of the switch and gets
// the theme's secondary text colour.
QColor toneColor(SyncPillText::Tone tone, const QPalette& palette) {
    switch (tone) {
        case SyncPillText::Tone::green: return systemColor(SystemColor::green, palette);
        case SyncPillText::Tone::orange: return systemColor(SystemColor::orange, palette);
        case SyncPillText::Tone::secondary: break;
    }
    return VaelTheme::secondaryText(palette);
}

// Replaces only the label's WindowText role, so the label's other palette colours stay as they
// were.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

SyncStatusPill::SyncStatusPill(QWidget* parent)
    : QWidget(parent),
      mark_(new QLabel(this)),
      spinner_(new BusySpinner(kMarkSize, this)),
      text_(new QLabel(this)),
      notes_(new QLabel(this)) {
    setObjectName("toolbar.syncPill");
    text_->setObjectName("toolbar.syncPill.status");
    notes_->setObjectName("toolbar.syncPill.notes");
    mark_->setFixedSize(kMarkSize, kMarkSize);
    for (auto* label : {text_, notes_}) {
        label->setTextFormat(Qt::PlainText);
        VaelFont::apply(label, TextStyle::caption, QFont::Medium);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);
    row->addWidget(mark_);
    row->addWidget(spinner_);
    row->addWidget(text_);
    row->addWidget(notes_);
    // Starts from the idle status, so the mark, the texts and the colours are all set before the
    // first real update arrives.
    setContent(syncPillText(AppSyncStatus::idle(), 0, std::nullopt, ""));
}

void SyncStatusPill::setContent(SyncPillText content) {
    content_ = std::move(content);
    // The mark and the spinner take turns: with a symbol the mark shows, and without one the
    // spinner shows in its place.
    mark_->setVisible(content_.symbol.has_value());
    spinner_->setVisible(!content_.symbol);
    text_->setText(QString::fromStdString(content_.text));
    // The tooltip may carry a server's error text: one line, plain, of a readable length.
    const auto tooltip = shortName(content_.tooltip, kShownServerTextCharacters);
    setToolTip(plainToolTip(tooltip));
    // The conflicts kept and the items that can't be opened, in one orange line after the status.
    QStringList notes;
    for (const auto& note : {content_.conflictSuffix, content_.unopenedNote}) {
        if (note) notes << QString::fromStdString(*note);
    }
    notes_->setVisible(!notes.isEmpty());
    notes_->setText(notes.join(' '));
    // Screen readers hear the status, then the notes; the joining space is added only when there
    // are notes.
    setAccessibleName(text_->text() + (notes.isEmpty() ? QString() : " " + notes_->text()));
    setAccessibleDescription(tooltip);
    restyle();
}

void SyncStatusPill::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Runs after the base handler, so a theme switch repaints the pixmap and the label colours
    // from the new palette.
    if (event->type() == QEvent::PaletteChange) restyle();
}

void SyncStatusPill::restyle() {
    const auto& palette = this->palette();
    // With no symbol the mark is hidden and simply keeps its previous pixmap.
    if (content_.symbol) {
        mark_->setPixmap(SymbolCatalog::pixmap(*content_.symbol, toneColor(content_.symbolTone, palette), kMarkSize,
                                               devicePixelRatioF()));
    }
    setTextColor(text_, toneColor(content_.textTone, palette));
    setTextColor(notes_, toneColor(SyncPillText::Tone::orange, palette));
}

}  // namespace vael
