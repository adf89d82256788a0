#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app/model/items/ItemDetailViewModel.h"

class QWidget;

namespace vael {

class TimerSource;

// The detail pane's "AGENT REFERENCE" card: the item's reference, shown whole (broken over as many
// lines as it takes, never cut), with "Copy reference", which copies what `reference` gives at the
// tap. When another item answers the reference (`shadowedBy`), the card names that item and says
// how to mend it instead, and offers nothing to copy.
QWidget* itemReferenceCard(const QString& reference, const std::optional<ShadowingItem>& shadowedBy,
                           std::function<QString()> copyValue, TimerSource& timers);

// A card of the detail pane: its heading over `surface`, and `caption`, when given, under it.
QWidget* detailCard(const QString& title, QWidget* surface, QWidget* caption = nullptr);

// What the card says in place of a reference that another item answers.
QString shadowedReferenceNote(const ShadowingItem& other);

}  // namespace vael
