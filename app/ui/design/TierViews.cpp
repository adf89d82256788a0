/*
 * Draws the AI access tier as a badge and as a row of chips, one per entry of TierStyle::all() in
 * that order. A chip click calls the picker's setTierID, which stores the id, re-checks every chip
 * through syncChips and then emits tierIDChanged. syncChips matches chips to tiers by index, so
 * chips_ must keep the order of TierStyle::all(). Each chip keeps a fill amount that its toggle
 * animates and its paintEvent reads. The first picker built installs an accessibility factory that
 * makes every picker one grouping element.
 */
#include "app/ui/design/TierViews.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

#include "app/ui/design/MotionPreference.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelComponents.h"

namespace vael {

namespace {

// One chip of the tier picker: the tier's symbol over its title.
class TierChip final : public QAbstractButton {
public:
    TierChip(const TierStyle& tier, QWidget* parent) : QAbstractButton(parent), tier_(tier) {
        // One choice of three: read as radio buttons.
        setCheckable(true);
        // Auto-exclusive buttons with the same parent uncheck each other, and every chip's parent
        // is the picker, so checking one chip unchecks the others.
        setAutoExclusive(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName("tierChip." + tier.id);
        setText(tier.title);
        setAccessibleName(tier.title + " tier");
        setToolTip(tier.blurb);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The fill grows in with a quick spring when the chip is chosen and fades when it is not.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            // A hidden chip has nothing to animate, so a picker built with a choice shows already
            // filled when it first appears.
            if (!isVisible()) {  // a chip set before it shows starts as it is
                fillAmount_ = on ? 1.0 : 0.0;
                return;
            }
            // Each animation step writes fillAmount_ and repaints; paintEvent takes the colour
            // from it.
            MotionPreference::animate(this, fill_, fillAmount_, on ? 1.0 : 0.0, kFillMotionMs,
                                      MotionPreference::spring(), [this](double amount) {
                                          fillAmount_ = amount;
                                          update();
                                      });
        });
    }
    static constexpr int kFillMotionMs = 150;
    QSize sizeHint() const override {
        const QFontMetrics body(font());
        const QFontMetrics caption(VaelFont::style(TextStyle::caption, font(), QFont::Medium));
        // 8 px above, the symbol at body line height, a 4 px gap, the caption line, then 8 px
        // below.
        const int height = 8 + body.height() + 4 + caption.height() + 8;
        // At least 72 px wide, otherwise the title plus 12 px on each side: a 60 px title gives
        // 84.
        return {std::max(72, caption.horizontalAdvance(tier_.title) + 24), height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        const QColor tint = tier_.tint.resolve(pal);
        const QColor content = isChecked() ? tint : VaelTheme::secondaryText(pal);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            // The spring can overshoot past 1, so the fill may briefly reach 0.16 × 1.2 = 0.192
            // opacity before it settles at 0.16.
            p.setBrush(withAlpha(tint, 0.16 * std::clamp(fillAmount_, 0.0, 1.2)));
            p.setPen(QPen(withAlpha(tint, 0.65), 1));
        } else {
            // After unchecking, the fill keeps fading out until fillAmount_ reaches 0.
            if (fillAmount_ > 0) p.setBrush(withAlpha(tint, 0.16 * std::min(fillAmount_, 1.0)));
            else p.setBrush(Qt::NoBrush);
            const QPen outline = hairline(VaelTheme::separator(pal), *this);
            p.setPen(outline);
            // The unchecked outline is a hairline, so its box is inset by half that pen's width to
            // keep the stroke inside the chip.
            box = hairlineBox(rect(), outline);
        }
        p.drawRoundedRect(box, 8, 8);
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(VaelTheme::accent(pal), 2));
            // The focus ring sits 1 px inside the outline, with its radius reduced to match.
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
        }
        const QFontMetrics body(font());
        const QFont captionFont = VaelFont::style(TextStyle::caption, font(), QFont::Medium);
        const QFontMetrics caption(captionFont);
        // Centres the symbol, gap and caption block vertically: height 60, body 16, caption 14
        // gives (60 − 34) / 2 = 13.
        const int top = (height() - (body.height() + 4 + caption.height())) / 2;
        const int iconSide = body.height();
        SymbolCatalog::paint(p, QRectF((width() - iconSide) / 2.0, top, iconSide, iconSide), tier_.icon, content);
        p.setFont(captionFont);
        p.setPen(content);
        p.drawText(QRect(0, top + body.height() + 4, width(), caption.height()), Qt::AlignCenter, tier_.title);
    }

private:
    TierStyle tier_;
    double fillAmount_ = 0;  // 0 unchosen, 1 chosen; in between while it moves
    QVariantAnimation* fill_ = nullptr;
};

// The picker reads as one named group of its chips.
QAccessibleInterface* pickerAccessible(const QString&, QObject* object) {
    // Any other object gets nullptr, so Qt falls back to its usual interface.
    if (auto* picker = qobject_cast<TierChipPicker*>(object))
        return new QAccessibleWidget(picker, QAccessible::Grouping);
    return nullptr;
}

}  // namespace

// ---- TierBadge ----

TierBadge::TierBadge(const TierStyle& tier, bool compact, QWidget* parent)
    : QWidget(parent), tier_(tier), compact_(compact) {
    setFont(VaelFont::style(TextStyle::caption, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTier(tier);
}

void TierBadge::setTier(const TierStyle& tier) {
    tier_ = tier;
    setAccessibleName("AI access: " + tier_.title);
    setToolTip(tier_.blurb);
    // The title's width goes into sizeHint, so layouts must ask again.
    updateGeometry();
    update();
}

QSize TierBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    const int side = compact_ ? 6 : 9;
    // Leading padding plus an icon slot one line tall; a full badge adds a 4 px gap and the title;
    // the trailing padding matches the leading one.
    int width = side + metrics.height();
    if (!compact_) width += 4 + metrics.horizontalAdvance(tier_.title);
    return {width + side, metrics.height() + 6};
}

void TierBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tier_.tint.resolve(palette());
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(tint, 0.15));
    // A radius of half the height makes the ends fully round.
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const QFontMetrics metrics(font());
    const int side = compact_ ? 6 : 9;
    const int icon = metrics.height() - 2;
    SymbolCatalog::paint(p, QRectF(side, (height() - icon) / 2.0, icon, icon), tier_.icon, tint);
    // A compact badge shows only the symbol.
    if (compact_) return;
    p.setPen(tint);
    p.drawText(QRect(side + icon + 4, 0, width() - side - icon - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
               tier_.title);
}

// ---- TierChipPicker ----

TierChipPicker::TierChipPicker(QString tierID, QWidget* parent) : QWidget(parent), tierID_(std::move(tierID)) {
    // Before anything below asks for the picker's accessible interface, which is kept once made.
    static const bool readAsGroup = [] {
        // The static initializer runs once per process, so the factory is installed a single time,
        // before the first picker is made.
        QAccessible::installFactory(pickerAccessible);
        return true;
    }();
    (void)readAsGroup;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& tier : TierStyle::all()) {
        auto* chip = new TierChip(tier, this);
        // The id is copied into the lambda, so it stays valid after the loop.
        connect(chip, &QAbstractButton::clicked, this, [this, id = tier.id] { setTierID(id); });
        row->addWidget(chip, 1, Qt::AlignVCenter);
        chips_.push_back(chip);
    }
    setAccessibleName("AI access");
    syncChips();
}

void TierChipPicker::setTierID(const QString& id) {
    // Setting the current id again changes nothing and emits no signal.
    if (id == tierID_) return;
    tierID_ = id;
    syncChips();
    emit tierIDChanged(tierID_);
}

void TierChipPicker::syncChips() {
    const auto& tiers = TierStyle::all();
    const bool known = std::any_of(tiers.begin(), tiers.end(), [&](const TierStyle& t) { return t.id == tierID_; });
    // An exclusive chip cannot be unchecked but by checking another: for an unknown id, none is.
    for (auto* chip : chips_) chip->setAutoExclusive(known);
    // Indexes tiers by the chip's position, so this relies on chips_ being built in
    // TierStyle::all() order.
    for (size_t i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(tiers[i].id == tierID_);
    // Exclusivity comes back once the checks are set, so later clicks again uncheck the other
    // chips.
    for (auto* chip : chips_) chip->setAutoExclusive(true);
    // Tab enters the group at its choice (the first chip when there is none); arrows move between
    // the chips. Clicks still focus every chip.
    for (size_t i = 0; i < chips_.size(); ++i) {
        const bool entry = known ? tiers[i].id == tierID_ : i == 0;
        // Only the entry chip takes Tab focus; the others still take focus on click.
        chips_[i]->setFocusPolicy(entry ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

}  // namespace vael
