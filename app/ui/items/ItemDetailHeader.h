#pragma once

#include <QString>

#include <functional>
#include <string>

#include "crypto/ItemPayload.h"

class QWidget;

namespace vael {

class TimerSource;

// The detail pane's header: the item's glyph, name, tier badge and blurb, and "Copy for AI", which
// copies the hand-off text `handoff` makes at the tap. Without `handoff` (the item's references
// reach another item) there is no such button.
QWidget* itemDetailHeader(const ItemPayload& payload, const std::string& aiAccess, std::function<QString()> handoff,
                          TimerSource& timers);

}  // namespace vael
