/*
 * Builds the app's shared look from a few kinds of value. Colours are fixed, read from the current
 * QPalette, or held as light/dark pairs that DynamicColor::resolve picks between by the palette's
 * window lightness. Tier styles are built once as function-local statics and looked up by id, with
 * humanGated as the fallback. A keyword table maps a field label to a symbol name, and text styles
 * are the application font with a per-style size offset. warmUp hands one index per font to
 * eachInTurns and draws two letters in that font, and a static flag limits it to one run per
 * process.
 */
#include "app/ui/design/VaelTheme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <array>

#include "app/agent/AIAccessTier.h"
#include "app/ui/design/NextTurn.h"
#include "core/text/TextRules.h"

namespace vael {

namespace {

// Components are fractions from 0 to 1 and the result is always fully opaque.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

// The id is exactly the text toText gives for the tier, and TierStyle::of matches against that
// text.
QString tierID(UDSAIAccess tier) { return QLatin1StringView(toText(tier)); }
QString titleOf(UDSAIAccess tier) { return QLatin1StringView(tierTitle(tier)); }

}  // namespace

// The choice follows the palette passed in, so a widget with its own palette resolves by that
// palette and not by the application's.
QColor DynamicColor::resolve(const QPalette& palette) const { return VaelTheme::isDark(palette) ? dark : light; }

namespace VaelTheme {

QColor brand() { return rgb(0.42, 0.36, 0.93); }
QColor brandDeep() { return rgb(0.28, 0.22, 0.74); }

// Lightness runs from 0 to 255. A window of (30, 30, 30) has lightness 30 and counts as dark,
// while (236, 236, 236) counts as light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor window(const QPalette& palette) { return palette.color(QPalette::Window); }
QColor control(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor field(const QPalette& palette) { return palette.color(QPalette::Base); }
// The separator is window text at 12 % alpha, so it stays a faint line over the window in both
// appearances without a colour of its own.
QColor separator(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.12f);
    return color;
}
QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

}  // namespace VaelTheme

// Each pair lists its light colour first and its dark colour second, matching DynamicColor's field
// order. A value outside the listed cases reaches the final return and gets two invalid QColors.
DynamicColor systemColor(SystemColor color) {
    switch (color) {
        case SystemColor::blue:
            return {QColor(0, 122, 255), QColor(10, 132, 255)};
        case SystemColor::orange:
            return {QColor(255, 149, 0), QColor(255, 159, 10)};
        case SystemColor::green:
            return {QColor(40, 167, 69), QColor(48, 209, 88)};
        case SystemColor::red:
            return {QColor(224, 36, 36), QColor(255, 69, 58)};
        case SystemColor::purple:
            return {QColor(175, 82, 222), QColor(191, 90, 242)};
        case SystemColor::pink:
            return {QColor(255, 45, 85), QColor(255, 55, 95)};
    }
    return {};
}

QColor systemColor(SystemColor color, const QPalette& palette) { return systemColor(color).resolve(palette); }

// Each style is built on the first call and shared after that. The returned reference stays valid
// for the rest of the process.
const TierStyle& TierStyle::injectable() {
    static const TierStyle style{
        tierID(UDSAIAccess::injectable), titleOf(UDSAIAccess::injectable), "bolt.horizontal.fill",
        systemColor(SystemColor::blue),
        "Agents can use this value at run time. It's injected server-side and never shown to the model."};
    return style;
}

const TierStyle& TierStyle::humanGated() {
    static const TierStyle style{tierID(UDSAIAccess::humanGated), titleOf(UDSAIAccess::humanGated), "hand.raised.fill",
                                 systemColor(SystemColor::orange),
                                 "Visible to agents as metadata only. Revealing the value requires your approval."};
    return style;
}

const TierStyle& TierStyle::aiHidden() {
    static const TierStyle style{tierID(UDSAIAccess::aiHidden), titleOf(UDSAIAccess::aiHidden), "eye.slash.fill",
                                 DynamicColor{rgb(0.36, 0.40, 0.48), rgb(0.62, 0.66, 0.74)},
                                 "Invisible to every agent. This secret never leaves your vault to agents."};
    return style;
}

const std::vector<TierStyle>& TierStyle::all() {
    // The vector holds copies of the three statics, so its elements are not the same objects that
    // injectable(), humanGated() and aiHidden() return. Compare styles with the defaulted
    // operator==, never by address.
    static const std::vector<TierStyle> styles{injectable(), humanGated(), aiHidden()};
    return styles;
}

// The explicit length means the view need not be null-terminated. The bytes are decoded as UTF-8.
const TierStyle& TierStyle::of(std::string_view id) { return of(QString::fromUtf8(id.data(), qsizetype(id.size()))); }

// The search is linear over the three styles in all() order. An empty, unknown or differently
// cased id returns humanGated()'s own static, not its copy inside all().
const TierStyle& TierStyle::of(const QString& id) {
    for (const auto& style : all())
        if (style.id == id) return style;
    return humanGated();
}

namespace FieldGlyph {

// Rules are tried in table order and the first keyword found anywhere in the label wins. "API Key"
// matches "api" and gives key.horizontal.fill, "Recovery code" matches "code" and gives number,
// and a label matching nothing gives lock.fill.
std::string symbol(std::string_view label) {
    struct Rule {
        std::string_view keyword;
        const char* symbol;
    };
    static constexpr std::array<Rule, 12> rules{{
        {"user", "person.fill"},
        {"login", "person.fill"},
        {"email", "person.fill"},
        {"token", "key.horizontal.fill"},
        {"api", "key.horizontal.fill"},
        {"key", "key.horizontal.fill"},
        {"otp", "number"},
        {"code", "number"},
        {"2fa", "number"},
        {"card", "creditcard.fill"},
        {"pan", "creditcard.fill"},
        {"note", "note.text"},
    }};
    // Every keyword is lower-case, so lower-casing the label makes the match ignore case.
    const std::string lower = lowercased(label);
    for (const auto& rule : rules)
        if (lower.find(rule.keyword) != std::string::npos) return rule.symbol;
    return "lock.fill";
}

}  // namespace FieldGlyph

namespace VaelFont {

namespace {

// Qt reports -1 for a font sized in pixels. The 10 pt fallback keeps the offsets in style()
// meaningful for such a font.
qreal pointSize(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : 10.0; }

}  // namespace

// Sizes are offsets from the base's point size. With a 13 pt base, callout is 12, both captions
// 11, title3 15, title2 17 and title 22. With a 9 pt base, caption is max(7, 8) = 8. Headline
// keeps the body size and only turns a Normal weight into Bold, so an explicitly passed weight is
// kept.
QFont style(TextStyle textStyle, const QFont& base, QFont::Weight weight) {
    QFont font = base;
    const qreal body = pointSize(base);
    qreal size = body;
    switch (textStyle) {
        case TextStyle::body:
            break;
        case TextStyle::callout:
            size = body - 1;
            break;
        case TextStyle::caption:
        case TextStyle::caption2:
            size = std::max<qreal>(body - 2, 8);
            break;
        case TextStyle::headline:
            if (weight == QFont::Normal) weight = QFont::Bold;
            break;
        case TextStyle::title3:
            size = body + 2;
            break;
        case TextStyle::title2:
            size = body + 4;
            break;
        case TextStyle::title:
            size = body + 9;
            break;
    }
    font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

QFont style(TextStyle textStyle, QFont::Weight weight) { return style(textStyle, QApplication::font(), weight); }

void apply(QWidget* widget, TextStyle textStyle, QFont::Weight weight) { widget->setFont(style(textStyle, weight)); }

// The face is the system fixed-width font, but the size is the application font's, so a secret
// reads at body size.
QFont secret() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize(QApplication::font()));
    return font;
}

QFont secretSmall() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One point below body, the same size callout gets.
    font.setPointSizeF(pointSize(QApplication::font()) - 1);
    return font;
}

namespace {

constexpr std::array kStyles{TextStyle::body,     TextStyle::callout, TextStyle::caption, TextStyle::caption2,
                             TextStyle::headline, TextStyle::title3,  TextStyle::title2,  TextStyle::title};
constexpr std::array kWeights{QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold};

// The fonts the warm-up loads: the fixed-width ones, then each style at each weight.
constexpr std::size_t kWarmedFonts = 2 + kStyles.size() * kWeights.size();

// Index 0 and 1 are the fixed-width fonts. The rest, after subtracting 2, split into style
// (quotient by 4 weights) and weight (remainder). Index 7 becomes 5, which is style 1 (callout) at
// weight 1 (Medium). The range is 0 to 33, since 2 + 8 × 4 = 34.
QFont warmedFont(std::size_t index) {
    if (index == 0) return secret();
    if (index == 1) return secretSmall();
    index -= 2;
    return style(kStyles[index / kWeights.size()], kWeights[index % kWeights.size()]);
}

}  // namespace

// The flag is set before scheduling, so a second call made while turns are still pending returns
// at once.
void warmUp() {
    static bool started = false;
    if (started) return;
    started = true;
    // Drawing a few letters loads the font and starts its glyph cache, as the page's first drawing would.
    eachInTurns(kWarmedFonts, [](std::size_t index) {
        // The image is only a target to draw on and is thrown away when the lambda returns.
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setFont(warmedFont(index));
        painter.drawText(0, 24, QStringLiteral("Ag"));
    });
}

}  // namespace VaelFont

}  // namespace vael
