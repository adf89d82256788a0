#pragma once

// The small shared views every screen is assembled from, drawn from the tokens in VaelTheme.

#include <QAbstractButton>
#include <QFrame>
#include <QPainterPath>
#include <QPen>
#include <QWidget>

#include <string>
#include <vector>

#include "app/ui/design/VaelTheme.h"

class QPushButton;
class QVBoxLayout;

namespace vael {

// An outline half a point wide: one device pixel at 2x, and never thinner than one device pixel.
QPen hairline(const QColor& colour, const QPaintDevice& device);
// The rectangle a hairline outlines `rect` along, its stroke inside the widget's edge.
QRectF hairlineBox(const QRect& rect, const QPen& pen);
// The colour with its opacity scaled by `alpha`.
QColor withAlpha(QColor color, qreal alpha);

// An item's icon: the symbol on a rounded square of its tint at 16 %.
class ItemGlyph : public QWidget {
public:
    ItemGlyph(std::string symbol, DynamicColor tint, int size, QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    void setTint(DynamicColor tint);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string symbol_;
    DynamicColor tint_;
    int size_;
};

// The brand mark's proportions for a tile of side `size`.
struct BrandMarkMetrics {
    qreal size;
    qreal cornerRadius;       // 0.28 × size
    qreal gemSide;            // 0.54 × size
    qreal facetLineWidth;     // 0.018 × size, at least 1
    qreal shadowRadius;       // 0.16 × size
    qreal shadowOffset;       // 0.08 × size, downwards
    qreal wordmarkPointSize;  // 0.46 × size
};
BrandMarkMetrics brandMarkMetrics(qreal size);
// The gem's five-sided outline in `rect`, and its five facet segments.
QPainterPath vaelGemPath(const QRectF& rect);
QPainterPath vaelGemFacetsPath(const QRectF& rect);

// The gem tile, and the name "Vael" beside it when asked. One accessible element named "Vael".
class BrandMark : public QWidget {
public:
    explicit BrandMark(int size, bool showsWordmark = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int margin() const;
    QFont wordmarkFont() const;
    BrandMarkMetrics metrics_;
    bool showsWordmark_;
};

// The locked screens' background: the window colour under two brand glows. Lay children on it.
class AuthBackground : public QWidget {
public:
    explicit AuthBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;
};

// A rounded, outlined, translucent card with a soft shadow; content goes in contentLayout().
class VaelCard : public QFrame {
public:
    explicit VaelCard(int padding, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// Gives a button the look of a screen's main action: brand fill, light text, large padding.
// Label, action, shortcut and enabled state stay the caller's.
QPushButton* vaelPrimaryButton(QPushButton* button);
// A disabled main action's text colour, as style sheets write it: grey on light and dark alike.
inline constexpr char kPrimaryButtonDisabledText[] = "rgba(128,128,128,230)";

}  // namespace vael
