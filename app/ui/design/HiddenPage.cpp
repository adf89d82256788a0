#include "app/ui/design/HiddenPage.h"
#include "app/ui/design/NextTurn.h"
#include "core/Memory.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMoveEvent>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace vael::HiddenPage {

namespace {

// The child widgets the page will show: not windows of their own, nor hidden on purpose.
std::vector<QWidget*> shownChildren(const QWidget* widget) {
    std::vector<QWidget*> shown;
    for (QObject* child : widget->children()) {
        auto* part = qobject_cast<QWidget*>(child);
        if (part && !part->isWindow() && !(part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            shown.push_back(part);
    }
    return shown;
}

// A hidden widget keeps its moves and resizes until it shows; its layout activates only then. Both
// happen now instead, for the widget alone or for it and everything inside.
void layOut(QWidget* widget, bool inside) {
    if (widget->testAttribute(Qt::WA_PendingMoveEvent)) {
        QMoveEvent move(widget->pos(), QPoint());
        QApplication::sendEvent(widget, &move);
        widget->setAttribute(Qt::WA_PendingMoveEvent, false);
    }
    if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resize(widget->size(), QSize());
        QApplication::sendEvent(widget, &resize);
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    if (QLayout* layout = widget->layout()) layout->activate();
    if (!inside) return;
    for (QWidget* part : shownChildren(widget)) layOut(part, true);
}

// The children a part shows, each within it: its image is then theirs together. A child reaching
// outside it (content scrolled out of sight) would lay its image over whatever is there.
bool splitsIntoChildren(const QWidget* widget) {
    const auto parts = shownChildren(widget);
    return !parts.empty() && std::all_of(parts.begin(), parts.end(), [&](const QWidget* part) {
        return widget->rect().contains(part->geometry());
    });
}

// What QWidget::grab draws, into memory put in whole before it is written: a part's image is up to
// megabytes of fresh memory, and its pages taken one first write at a time were a third of the drawing.
QPixmap drawnImage(QWidget* part) {
    const qreal ratio = part->devicePixelRatioF();
    QImage image((QSizeF(part->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return part->grab();
    populate(image.bits(), static_cast<std::size_t>(image.sizeInBytes()));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    part->render(&image, QPoint(), QRegion(part->rect()),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
}

// The widgets each drawn in a turn of their own: the page's children, a child filling more than a
// quarter of the page split into its own (a splitter's columns, then a column's parts): drawn whole,
// the detail column alone held the event loop for over 10 ms.
void collectParts(QWidget* widget, int pageArea, std::vector<MotionPreference::DrawnPart>& parts) {
    for (QWidget* part : shownChildren(widget)) {
        const bool large = part->width() * part->height() * 4 > pageArea;
        if (large && part->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            layOut(part, false);
            if (splitsIntoChildren(part)) {
                collectParts(part, pageArea, parts);
                continue;
            }
        }
        parts.push_back({part, QPixmap()});
    }
}

struct Preparation {
    QPointer<QWidget> page;
    QSize size;
    bool polished = false;
    bool laidOut = false;
    std::vector<MotionPreference::DrawnPart> parts;
    std::size_t next = 0;
    std::function<void(std::vector<MotionPreference::DrawnPart>)> then;

    // One step; false once `then` has run.
    bool advance() {
        if (!polished) {
            // Polish first: it changes fonts and so sizes, and a layout before it would be redone.
            // A widget polished before its children came polishes none of them: each is asked.
            polished = true;
            page->ensurePolished();
            for (QWidget* widget : page->findChildren<QWidget*>()) widget->ensurePolished();
        } else if (!laidOut) {
            laidOut = true;
            page->resize(size);
            layOut(page, false);
            collectParts(page, size.width() * size.height(), parts);
        } else if (next == parts.size()) {
            then(std::move(parts));
            return false;
        } else if (auto& [part, image] = parts[next++]; part) {
            layOut(part, true);
            // The veil shows this image while the page comes forward; drawing it also brings the
            // fonts' glyphs and the style's images in for when the part draws itself. A part hidden as
            // it was laid out (a scroll bar the content turned out not to need) gets no veil.
            if (part->isVisibleTo(page)) image = drawnImage(part);
        }
        return true;
    }
};

// Each step in a turn of its own, until the last.
void stepOn(std::shared_ptr<Preparation> preparation) {
    nextTurn(preparation->page, [preparation] {
        if (preparation->advance()) stepOn(preparation);
    });
}

}  // namespace

void prepareInTurns(QWidget* page, QSize size, std::function<void(std::vector<MotionPreference::DrawnPart>)> then) {
    auto preparation = std::make_shared<Preparation>();
    preparation->page = page;
    preparation->size = size;
    preparation->then = std::move(then);
    stepOn(std::move(preparation));
}

}  // namespace vael::HiddenPage
