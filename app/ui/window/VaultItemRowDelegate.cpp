/*
 * Paints vault item rows, sizes them and answers their tooltips. paint first lets the style draw
 * the row background, with the text and icon removed. It then draws the field label's glyph on the
 * left and the tier badge on the right, each copied from a pixmap cached per look, with the name
 * and the field label stacked between them. The optional place callback adds the group to the
 * painted label only when the name is shared, but adds it to the tooltip whenever a group is
 * known. The delegate owns the glyph and badge widgets and reconfigures them only when a cache
 * miss needs a fresh picture.
 */
#include "app/ui/window/VaultItemRowDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QToolTip>

#include "app/ui/design/TierViews.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/widgets/DisplayText.h"

namespace vael {

namespace {

QFont nameFont(const QFont& base) { return VaelFont::style(TextStyle::body, base, QFont::Medium); }
QFont labelFont(const QFont& base) { return VaelFont::style(TextStyle::caption, base); }

}  // namespace

VaultItemRowDelegate::VaultItemRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      glyph_(std::make_unique<ItemGlyph>("lock.fill", TierStyle::humanGated().tint, kGlyphSize)),
      badge_(std::make_unique<TierBadge>(TierStyle::humanGated(), true)) {}

VaultItemRowDelegate::~VaultItemRowDelegate() = default;

// A row named Mail, labelled Password, in group Work reads "Mail, Password, in Work, AI access: "
// followed by the tier's title; an empty group drops the ", in" part.
QString VaultItemRowDelegate::rowAccessibleText(const AppModel::ItemRow& row, const QString& group) {
    const QString in = group.isEmpty() ? QString() : ", in " + group;
    return displayName(row.name) + ", " + displayName(row.fieldLabel) + in + ", AI access: " +
           TierStyle::of(row.aiAccess).title;
}

bool VaultItemRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // Anything other than a tooltip on a valid index goes to the base class, which keeps its
    // default handling.
    if (!event || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString detail = displayName(index.data(FieldLabelRole).toString());
    if (placeOf_)
        if (const auto place = placeOf_(index); !place.group.isEmpty()) detail += " \u00B7 " + place.group;
    // Stored names are the user's text: never markup.
    const QString tip = displayName(index.data(Qt::DisplayRole).toString()).toHtmlEscaped() + "<br>" + detail.toHtmlEscaped();
    QToolTip::showText(event->globalPos(), "<qt>" + tip + "</qt>", view);
    return true;
}

// The height fits the taller of the glyph and the two text lines, plus padding and 4 more. With a
// name line of 20 and a label line of 16, the text is 37 and the height is max(30, 37) + 6 + 4 =
// 47. The width is only a floor: glyph, spacing and 120 for text, 162 in all.
QSize VaultItemRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics name(nameFont(option.font)), label(labelFont(option.font));
    const int text = name.height() + 1 + label.height();
    return {kGlyphSize + kSpacing + 120, std::max(kGlyphSize, text) + 2 * kVerticalPadding + 4};
}

// The glyph and badge are drawn once per look (symbol, tint, font, size, pixel ratio) through
// the design system's own views, so a row looks like the glyph and badge elsewhere; every paint after
// that copies the picture. Through a pixmap also because QWidget::render straight into a view's
// painter adds the viewport's offset in its window a second time.
namespace {
template <class Prepare>
QPixmap picture(QWidget& widget, const QString& look, QSize size, qreal ratio, Prepare prepare) {
    // The key holds the look, the widget's font, the pixel ratio and the size, so a change in any
    // of them renders a new picture instead of reusing an old one.
    const QString key = QStringLiteral("vael.row|%1|%2|%3|%4x%5")
                            .arg(look, widget.font().key(), QString::number(ratio), QString::number(size.width()),
                                 QString::number(size.height()));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    // prepare runs only on a cache miss, so the shared widget is set up for this look just before
    // it is rendered.
    prepare();
    widget.resize(size);
    // The pixmap is sized in device pixels. A 30×30 glyph at ratio 2 becomes 60×60 with ratio 2,
    // and still draws at 30×30 logical points.
    cached = QPixmap(size * ratio);
    cached.setDevicePixelRatio(ratio);
    cached.fill(Qt::transparent);
    // With only DrawChildren, and not DrawWindowBackground, nothing is painted behind the widget,
    // so the transparent fill shows around its own drawing.
    widget.render(&cached, QPoint(), QRegion(), QWidget::DrawChildren);
    QPixmapCache::insert(key, cached);
    return cached;
}
}  // namespace

void VaultItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // The style draws the selection and background from a copy whose text and icon are cleared;
    // the delegate draws the content itself.
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    panel.icon = QIcon();
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, view);

    const auto name = displayName(index.data(Qt::DisplayRole).toString());
    auto fieldLabel = displayName(index.data(FieldLabelRole).toString());
    // Two items of one name: each row says its group under the name.
    if (placeOf_)
        if (const auto place = placeOf_(index); place.nameShared && !place.group.isEmpty())
            fieldLabel += " \u00B7 " + place.group;
    const auto& tier = TierStyle::of(index.data(TierRole).toString());
    // Insets the content 6 points on each side and by the vertical padding above and below.
    const QRect area = option.rect.adjusted(6, kVerticalPadding, -6, -kVerticalPadding);

    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // On the brand highlight the glyph and badge sit on the view's base colour, as on any other row,
    // so their tints keep their contrast.
    const auto backing = [&](const QRect& box, qreal radius) {
        // Unselected rows need no backing, because the view's base colour already lies beneath
        // them.
        if (!selected) return;
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.palette.color(QPalette::Base));
        painter->drawRoundedRect(QRectF(box), radius, radius);
    };
    // Uses the pixel ratio of the device being painted, falling back to 1.0 when the painter has
    // none.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const std::string symbol = FieldGlyph::symbol(fieldLabel.toStdString());
    // The resolved tint, as #AARRGGBB, goes into both cache keys, so a palette change that alters
    // the tier's colour renders new pictures.
    const QString tint = tier.tint.resolve(option.palette).name(QColor::HexArgb);
    const QPoint glyphAt(area.left(), area.center().y() - kGlyphSize / 2 + 1);
    // For the 30-point glyph the backing's corner radius is 0.3 × 30 = 9.
    backing(QRect(glyphAt, QSize(kGlyphSize, kGlyphSize)), 0.3 * kGlyphSize);
    painter->drawPixmap(glyphAt, picture(*glyph_, QString::fromStdString(symbol) + '|' + tint, QSize(kGlyphSize, kGlyphSize),
                                         ratio, [&] {
                                             glyph_->setPalette(option.palette);
                                             glyph_->setSymbol(symbol);
                                             glyph_->setTint(tier.tint);
                                         }));

    const QSize badgeSize = badge_->sizeHint();  // compact: the same for every tier
    // QRect::right() is inclusive, so the +1 puts the badge's right edge exactly on the area's
    // right edge.
    const QPoint badgeAt(area.right() - badgeSize.width() + 1, area.center().y() - badgeSize.height() / 2 + 1);
    backing(QRect(badgeAt, badgeSize), badgeSize.height() / 2.0);
    painter->drawPixmap(badgeAt, picture(*badge_, "badge|" + tier.id + '|' + tint, badgeSize, ratio, [&] {
                            badge_->setPalette(option.palette);
                            badge_->setTier(tier);
                        }));

    // The text column between the glyph and the badge, with at least 8 points before the badge.
    const int left = area.left() + kGlyphSize + kSpacing;
    // Clamped at 0 for very narrow rows. With an area starting at 6, the text starts at 48, and a
    // badge at x 200 leaves 200 − 8 − 48 = 144.
    const int width = std::max(0, badgeAt.x() - 8 - left);
    const QFont nameF = nameFont(option.font), labelF = labelFont(option.font);
    const QFontMetrics nameM(nameF), labelM(labelF);
    // Centres both lines, plus the one-point gap between them, on the area's middle; the +1
    // matches the nudge given to the glyph and the badge.
    const int top = area.center().y() - (nameM.height() + 1 + labelM.height()) / 2 + 1;

    painter->setFont(nameF);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(left, top, width, nameM.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameM.elidedText(name, Qt::ElideRight, width));
    painter->setFont(labelF);
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : VaelTheme::secondaryText(option.palette));
    painter->drawText(QRect(left, top + nameM.height() + 1, width, labelM.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      labelM.elidedText(fieldLabel, Qt::ElideRight, width));
    // Restores the pen, brush, font and antialiasing, so the view's next painting starts from its
    // own state.
    painter->restore();
}

}  // namespace vael
