/*
 * Builds the reference card from a GroupedSurface holding a link symbol and one of two things: the
 * full reference with a copy button, or, when shadowed, a wrapped note from shadowedReferenceNote.
 * detailCard then stacks a section heading, that surface and a fixed caption. The card keeps no
 * state and copies only through the callback it is handed.
 */
#include "app/ui/items/ItemReferenceCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/design/VaelComponents.h"
#include "app/ui/widgets/CopyButton.h"
#include "app/ui/widgets/DisplayText.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "app/ui/widgets/GroupedSurface.h"
#include "app/ui/widgets/Labels.h"

namespace vael {

namespace {

// As many lines as any reference takes: it is never cut, for a cut one names nothing.
constexpr int kEveryLine = 1 << 16;

}  // namespace

QString shadowedReferenceNote(const ShadowingItem& other) {
    // With no name the note says "another item"; otherwise it gives the quoted name and its place,
    // e.g. “Mail” in Work.
    QString which = other.name.empty()
                        ? QStringLiteral("another item")
                        : QStringLiteral("\u201C%1\u201D in %2").arg(displayName(other.name), displayName(other.place));
    // A website is appended in parentheses whether or not the other item has a name.
    if (!other.website.empty()) which += QStringLiteral(" (%1)").arg(displayName(other.website));
    return QStringLiteral("This item\u2019s reference also answers %1, so agents reach neither and it has no "
                          "reference of its own. Rename one of the two, move it with Move to\u2026, or delete "
                          "it to give each its own reference.")
        .arg(which);
}

QWidget* itemReferenceCard(const QString& reference, const std::optional<ShadowingItem>& shadowedBy,
                           std::function<QString()> copyValue, TimerSource& timers) {
    auto* surface = new GroupedSurface(12);
    surface->setObjectName("itemDetail.reference");
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel("link", VaelTheme::secondaryText(surface->palette()), 16), 0, Qt::AlignTop);
    // While shadowed, no copy button is made, and copyValue is dropped unused.
    if (shadowedBy) {
        auto* note = styledLabel(shadowedReferenceNote(*shadowedBy), TextStyle::callout);
        note->setObjectName("referenceShadowed");
        note->setWordWrap(true);
        // The note's text is its accessible name, so a screen reader reads it whole.
        note->setAccessibleName(note->text());
        row->addWidget(note, 1);
    } else {
        auto* text = new ElidedLabel(kEveryLine);
        text->setObjectName("reference");
        text->setFont(VaelFont::secretSmall());
        // This lets the reference wrap between any characters, not only at spaces, so a long one
        // stays within the column.
        text->setBreakAnywhere(true);
        text->setFullText(reference);
        row->addWidget(text, 1);
        auto* copy = new CopyButton("Copy reference", std::move(copyValue), timers);
        copy->setObjectName("copyReference");
        row->addWidget(copy, 0, Qt::AlignTop);
    }
    surface->content()->addLayout(row);
    auto* caption = styledLabel("Agents reference this secret by its handle \u2014 they never receive the value.",
                                TextStyle::caption, QFont::Normal, true);
    caption->setWordWrap(true);

    // The caption is shown under both the reference and the note.
    return detailCard("AGENT REFERENCE", surface, caption);
}

QWidget* detailCard(const QString& title, QWidget* surface, QWidget* caption) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(sectionHeader(title));
    column->addWidget(surface);
    // Without a caption the card is only its heading over the surface.
    if (caption) column->addWidget(caption);
    return box;
}

}  // namespace vael
