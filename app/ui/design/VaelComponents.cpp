/*
 * Shared drawing helpers and small widgets built on VaelTheme colours. hairline and hairlineBox
 * work as a pair: the pen's width sets how far the outline box is inset, and the card and tier
 * chips draw their edges this way. brandMarkMetrics derives every proportion of the brand mark
 * from its tile side, and BrandMark draws the two gem paths with those proportions. Each card gets
 * a CardShadow effect that draws a blurred image kept in a process-wide cache keyed by card size,
 * and then draws the card on top.
 */
#include "app/ui/design/VaelComponents.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/ui/design/SymbolCatalog.h"

namespace vael {

QPen hairline(const QColor& colour, const QPaintDevice& device) {
    // The ratio is floored at 1 and the width at 0.5: ratio 1 gives 1, ratio 2 gives 0.5, ratio 3
    // gives 0.5 rather than 0.33.
    const qreal ratio = std::max<qreal>(1, device.devicePixelRatioF());
    return QPen(colour, std::max(0.5, 1 / ratio));
}

QRectF hairlineBox(const QRect& rect, const QPen& pen) {
    // A stroke is centred on its path, so insetting by half the width keeps all of it inside rect:
    // a 0.5 pen insets 0.25 on each side.
    const qreal half = pen.widthF() / 2;
    return QRectF(rect).adjusted(half, half, -half, -half);
}

QColor withAlpha(QColor color, qreal alpha) {
    // Scales the existing opacity rather than replacing it: a colour at 50 % with alpha 0.16 ends
    // at 8 %.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

namespace {

// The card's drop shadow, blurred once per card size and then only drawn: the card repaints on every
// frame of a spinner inside it, and blurring the whole card each time kept the main thread busy. The
// blur is kept for the process, not the card: the unlock screen's card is made anew at every lock, and
// blurring it again made the lock's first frame late.
class CardShadow final : public QGraphicsDropShadowEffect {
public:
    static constexpr qreal kBlur = 22;
    static constexpr QPointF kOffset{0, 10};
    static constexpr qreal kFillAlpha = 0.86;  // the card's own fill: its shadow is as dark as it is opaque

    explicit CardShadow(QObject* parent) : QGraphicsDropShadowEffect(parent) {
        // 0.14 × 255 truncates to 35.
        setColor(QColor(0, 0, 0, int(0.14 * 255)));
        setBlurRadius(kBlur);
        setOffset(kOffset);
    }

protected:
    void draw(QPainter* painter) override {
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        // The image is padded by kBlur on every side, so moving back by kBlur lines its outline up
        // with the offset card; the card is drawn afterwards, on top of its shadow.
        painter->drawImage(box.topLeft() + kOffset - QPointF(kBlur, kBlur), shadowOfSize(box.size()));
        drawSource(painter);
    }

private:
    // The cards of the few latest sizes (a window resized makes new ones); the main thread only.
    static QImage shadowOfSize(QSizeF size) {
        // The cache is static, so every card shares it. It holds at most four sizes and evicts the
        // oldest entry; a cache hit does not move its entry.
        static constexpr std::size_t kKeptSizes = 4;
        static std::vector<std::pair<QSizeF, QImage>> made;  // oldest first
        for (const auto& [madeFor, image] : made)
            if (madeFor == size) return image;
        if (made.size() == kKeptSizes) made.erase(made.begin());
        made.emplace_back(size, render(size));
        // QImage is implicitly shared, so returning the cached image does not copy its pixels.
        return made.back().second;
    }

    // The card's outline filled in the shadow colour, as opaque as the card, then softened by three
    // box blurs each way (close to a gaussian of the effect's radius).
    static QImage render(QSizeF size) {
        // Each pass averages a window of 2 × 6 + 1 = 13 pixels.
        constexpr int kBox = 6;  // three passes: about 3 * kBox pixels of fall-off, within kBlur
        const int pad = int(kBlur);
        // A 300×200 card gives a 344×244 image, with 22 px of room on every side for the fall-off.
        const QSize area = (size + QSizeF(2 * pad, 2 * pad)).toSize();
        QImage mask(area, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            // The alpha-only mask stores int(0.14 × 0.86 × 255) = 30 inside the rounded rectangle
            // and 0 elsewhere.
            p.setBrush(QColor(0, 0, 0, int(0.14 * kFillAlpha * 255)));
            p.drawRoundedRect(QRectF(QPointF(pad, pad), size), 18, 18);
        }
        const int w = area.width(), h = area.height();
        // The passes read from alpha and write into scratch, then swap the two, so a pass never
        // reads a value it has already blurred.
        std::vector<int> alpha(std::size_t(w) * h), scratch(alpha.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) alpha[std::size_t(y) * w + x] = mask.constScanLine(y)[x];
        // One pass of a running box sum along rows (step 1) or columns (step w).
        auto pass = [&](int count, int lines, int step, int lineStep) {
            for (int line = 0; line < lines; ++line) {
                const std::size_t base = std::size_t(line) * lineStep;
                int sum = 0;
                // i starts at −kBox so the running sum fills before the first output pixel. Pixels
                // past either end count as zero, which makes the edges fade; each output is the
                // sum divided by 13 with integer division.
                for (int i = -kBox; i < count + kBox; ++i) {
                    if (i + kBox < count) sum += alpha[base + std::size_t(i + kBox) * step];
                    if (i - kBox - 1 >= 0) sum -= alpha[base + std::size_t(i - kBox - 1) * step];
                    if (i >= 0 && i < count) scratch[base + std::size_t(i) * step] = sum / (2 * kBox + 1);
                }
            }
            alpha.swap(scratch);
        };
        // Three pairs of horizontal and vertical box passes come close to a gaussian blur.
        for (int i = 0; i < 3; ++i) {
            pass(w, h, 1, w);
            pass(h, w, w, 1);
        }
        QImage out(area, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            // With black colour channels, premultiplied and plain ARGB hold the same values, so
            // alpha alone sets each pixel.
            for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, std::clamp(alpha[std::size_t(y) * w + x], 0, 255));
        }
        return out;
    }
};

}  // namespace

// ---- ItemGlyph ----

ItemGlyph::ItemGlyph(std::string symbol, DynamicColor tint, int size, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(std::move(tint)), size_(size) {
    setFixedSize(size, size);
}

void ItemGlyph::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void ItemGlyph::setTint(DynamicColor tint) {
    tint_ = std::move(tint);
    update();
}

void ItemGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tint_.resolve(palette());
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(tint, 0.16));
    // Corner radius is 30 % of the side and the symbol 48 %, centred: size 40 gives radius 12, a
    // 19.2 px symbol and 10.4 px on each side of it.
    p.drawRoundedRect(QRectF(0, 0, size_, size_), 0.3 * size_, 0.3 * size_);
    const qreal side = 0.48 * size_;
    SymbolCatalog::paint(p, QRectF((size_ - side) / 2, (size_ - side) / 2, side, side), symbol_, tint);
}

// ---- BrandMark ----

BrandMarkMetrics brandMarkMetrics(qreal size) {
    // Every value scales with size except the facet line, which is at least 1: size 64 gives
    // corner 17.92, gem 34.56, facet 1.152, shadow 10.24, offset 5.12 and point size 29.44.
    return {size, 0.28 * size, 0.54 * size, std::max<qreal>(0.018 * size, 1.0), 0.16 * size, 0.08 * size, 0.46 * size};
}

namespace {
// Fractions of the rect's width and height: two top corners, the right point, the bottom tip, then
// the left point.
constexpr qreal kGem[5][2] = {{0.30, 0.20}, {0.70, 0.20}, {0.95, 0.42}, {0.50, 0.95}, {0.05, 0.42}};
QPointF gemPoint(const QRectF& r, qreal fx, qreal fy) { return {r.left() + fx * r.width(), r.top() + fy * r.height()}; }
}  // namespace

QPainterPath vaelGemPath(const QRectF& rect) {
    QPainterPath path;
    path.moveTo(gemPoint(rect, kGem[0][0], kGem[0][1]));
    for (int i = 1; i < 5; ++i) path.lineTo(gemPoint(rect, kGem[i][0], kGem[i][1]));
    path.closeSubpath();
    return path;
}

QPainterPath vaelGemFacetsPath(const QRectF& rect) {
    // A line across at the side points' height, two lines from the top corners to the bottom tip,
    // and two from the top corners to the side points.
    static constexpr qreal segments[5][4] = {{0.05, 0.42, 0.95, 0.42},
                                             {0.30, 0.20, 0.50, 0.95},
                                             {0.70, 0.20, 0.50, 0.95},
                                             {0.30, 0.20, 0.05, 0.42},
                                             {0.70, 0.20, 0.95, 0.42}};
    QPainterPath path;
    for (const auto& s : segments) {
        path.moveTo(gemPoint(rect, s[0], s[1]));
        path.lineTo(gemPoint(rect, s[2], s[3]));
    }
    return path;
}

BrandMark::BrandMark(int size, bool showsWordmark, QWidget* parent)
    : QWidget(parent), metrics_(brandMarkMetrics(size)), showsWordmark_(showsWordmark) {
    setAccessibleName("Vael");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Room around the tile for its shadow and its downward offset: size 64 gives ceil(10.24 + 5.12) =
// 16.
int BrandMark::margin() const { return int(std::ceil(metrics_.shadowRadius + metrics_.shadowOffset)); }

QFont BrandMark::wordmarkFont() const {
    QFont font = this->font();
    font.setPointSizeF(metrics_.wordmarkPointSize);
    font.setBold(true);
    return font;
}

QSize BrandMark::sizeHint() const {
    const int side = int(std::ceil(metrics_.size)) + 2 * margin();
    if (!showsWordmark_) return {side, side};
    const QFontMetrics words(wordmarkFont());
    // With a wordmark, the right margin gives way to a 12 px gap and the word's width; the height
    // is whichever is taller, the tile with its margins or the text.
    return {side - margin() + 12 + words.horizontalAdvance("Vael"), std::max(side, words.height())};
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& m = metrics_;
    const QRectF tile(margin(), (height() - m.size) / 2, m.size, m.size);

    // A soft shadow: stacked outlines fading outwards stand in for a blur.
    const int steps = std::max(4, int(m.shadowRadius));
    p.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const qreal grow = m.shadowRadius * i / steps;
        QColor shade = VaelTheme::brand();
        shade.setAlphaF(float(0.4 / steps * 0.9));
        p.setBrush(shade);
        p.drawRoundedRect(tile.translated(0, m.shadowOffset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                          m.cornerRadius + grow / 2, m.cornerRadius + grow / 2);
    }

    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, VaelTheme::brand());
    fill.setColorAt(1, VaelTheme::brandDeep());
    p.setBrush(fill);
    p.drawRoundedRect(tile, m.cornerRadius, m.cornerRadius);

    const QRectF gem(tile.center().x() - m.gemSide / 2, tile.center().y() - m.gemSide / 2, m.gemSide, m.gemSide);
    QColor white(Qt::white);
    white.setAlphaF(0.96f);
    p.setBrush(white);
    p.drawPath(vaelGemPath(gem));
    QColor facet = VaelTheme::brandDeep();
    facet.setAlphaF(0.32f);
    // Miter joins keep the facet lines sharp where they meet, and flat caps stop them from running
    // past their end points.
    QPen pen(facet, m.facetLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(vaelGemFacetsPath(gem));

    if (!showsWordmark_) return;
    p.setFont(wordmarkFont());
    p.setPen(palette().color(QPalette::WindowText));
    // The 12 px gap matches the one sizeHint reserves.
    p.drawText(QRectF(tile.right() + 12, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, "Vael");
}

// ---- AuthBackground ----

AuthBackground::AuthBackground(QWidget* parent) : QWidget(parent) {}

void AuthBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), VaelTheme::window(palette()));
    // Each glow fills the whole widget with a radial gradient that fades from `alpha` at its
    // centre to transparent at `radius`; the first sits at the top-left corner and the second at
    // the bottom-right.
    const auto glow = [&](QPointF centre, qreal radius, QColor colour, qreal alpha) {
        QRadialGradient gradient(centre, radius);
        colour.setAlphaF(float(alpha));
        gradient.setColorAt(0, colour);
        colour.setAlphaF(0);
        gradient.setColorAt(1, colour);
        p.fillRect(rect(), gradient);
    };
    glow(QPointF(0, 0), 540, VaelTheme::brand(), 0.28);
    glow(QPointF(width(), height()), 600, VaelTheme::brandDeep(), 0.22);
}

void AuthBackground::changeEvent(QEvent* event) {
    // The window colour comes from the palette, so a palette change needs a repaint.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

// ---- VaelCard ----

VaelCard::VaelCard(int padding, QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
    // setGraphicsEffect makes the card own its shadow.
    setGraphicsEffect(new CardShadow(this));
}

void VaelCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = VaelTheme::control(palette());
    // 0.86 matches CardShadow::kFillAlpha, so the shadow is as dark as the card is opaque.
    fill.setAlphaF(0.86f);
    p.setBrush(fill);
    const QPen outline = hairline(withAlpha(VaelTheme::separator(palette()), 0.7), *this);
    p.setPen(outline);
    // The separator colour at 70 %, drawn as a hairline inset so the stroke stays inside the card.
    p.drawRoundedRect(hairlineBox(rect(), outline), 18, 18);
}

void VaelCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QFrame::changeEvent(event);
}

// ---- vaelPrimaryButton ----

QPushButton* vaelPrimaryButton(QPushButton* button) {
    const QColor brand = VaelTheme::brand();
    const QColor deep = VaelTheme::brandDeep();
    // Hover uses the brand colour 10 % lighter.
    const QColor hover = brand.lighter(110);
    button->setProperty("vaelPrimary", true);
    button->setMinimumHeight(34);
    // Arguments fill %1 to %4 in order; %3, the deep brand colour, serves both the pressed fill
    // and the focus border.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                       " padding: 8px 18px; font-weight: 600; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { border: 2px solid %3; }"
                       // Grey on light and dark alike: a faded brand fill still read as enabled on dark.
                       "QPushButton:disabled { background: rgba(128,128,128,56);"
                       " color: %4; }")
            .arg(brand.name(), hover.name(), deep.name(), QLatin1String(kPrimaryButtonDisabledText)));
    // Returns the same button, so a call can wrap its construction.
    return button;
}

}  // namespace vael
