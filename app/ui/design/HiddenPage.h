#pragma once

// A page is laid out and drawn once while still hidden, a part of it a turn, so that the turn that
// shows it has no polish, layout or first drawing of every widget left to do.

#include <functional>
#include <vector>

#include "app/ui/design/MotionPreference.h"

class QSize;

namespace vael::HiddenPage {

// Gives the hidden `page` its `size`, lays it out, then polishes, lays out and draws each of its
// parts (a child, or the children of one that fills much of the page, where they lie within it) in a
// later turn of its own; `then` runs in the turn after the last with each part's image. Nothing runs
// once the page is gone.
void prepareInTurns(QWidget* page, QSize size, std::function<void(std::vector<MotionPreference::DrawnPart>)> then);

}  // namespace vael::HiddenPage
