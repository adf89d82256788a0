#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <QImage>
#include <QVariantAnimation>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include "UiFixtures.h"
#include "app/ui/design/HiddenPage.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/widgets/FormSection.h"
#include "app/ui/widgets/GroupedSurface.h"
#include "app/ui/design/MotionPreference.h"
#include "app/ui/design/NextTurn.h"
#include "app/ui/design/TierViews.h"
#include "app/ui/design/VaelComponents.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {
namespace {

TEST(TierStyle, OfFindsExactIdentifiersAndFallsBackToGated) {
    const std::pair<const char*, const char*> cases[] = {
        {"injectable", "AI-Usable"}, {"human_gated", "Gated"}, {"ai_hidden", "Hidden"}, {"", "Gated"},
        {"INJECTABLE", "Gated"},     {"human-gated", "Gated"}, {"ai_hidden ", "Gated"},
    };
    for (const auto& [id, title] : cases) EXPECT_EQ(TierStyle::of(std::string_view(id)).title, title) << id;
    ASSERT_EQ(TierStyle::all().size(), 3u);
    EXPECT_EQ(TierStyle::all()[0].id, "injectable");
    EXPECT_EQ(TierStyle::all()[1].id, "human_gated");
    EXPECT_EQ(TierStyle::all()[2].id, "ai_hidden");
    EXPECT_EQ(TierStyle::humanGated().blurb,
              "Visible to agents as metadata only. Revealing the value requires your approval.");
}

TEST(TierStyle, HiddenTintFollowsThePalette) {
    const auto& tint = TierStyle::aiHidden().tint;
    const auto rgb = [](const QColor& c) { return std::array{c.redF(), c.greenF(), c.blueF()}; };
    const auto near = [](std::array<float, 3> got, std::array<float, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 0.002f) return false;
        return true;
    };
    EXPECT_TRUE(near(rgb(tint.resolve(testing::darkPalette())), {0.62f, 0.66f, 0.74f}));
    EXPECT_TRUE(near(rgb(tint.resolve(testing::lightPalette())), {0.36f, 0.40f, 0.48f}));
    EXPECT_TRUE(VaelTheme::isDark(testing::darkPalette()));
    EXPECT_FALSE(VaelTheme::isDark(testing::lightPalette()));
}

TEST(FieldGlyph, KeywordsInOrderOnTheLowerCasedLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"Username", "person.fill"},
        {"Login", "person.fill"},
        {"Email", "person.fill"},
        {"E-mail address", "lock.fill"},
        {"API key", "key.horizontal.fill"},
        {"Capital", "key.horizontal.fill"},
        {"user_key", "person.fill"},
        {"Recovery code", "number"},
        {"passcode", "number"},
        {"OTP", "number"},
        {"PIN", "lock.fill"},
        {"Card PIN", "creditcard.fill"},
        {"Company", "creditcard.fill"},
        {"Keynote", "key.horizontal.fill"},
        {"Notes", "note.text"},
        {"Password", "lock.fill"},
        {"Secret", "lock.fill"},
        {"", "lock.fill"},
        {"USERNAME", "person.fill"},
    };
    for (const auto& [label, symbol] : cases) EXPECT_EQ(FieldGlyph::symbol(label), symbol) << label;
}

TEST(TextStyles, AreRelativeToTheApplicationFont) {
    QFont base;
    base.setPointSizeF(10);
    EXPECT_EQ(VaelFont::style(TextStyle::body, base).pointSizeF(), 10);
    EXPECT_EQ(VaelFont::style(TextStyle::callout, base).pointSizeF(), 9);
    EXPECT_EQ(VaelFont::style(TextStyle::caption, base).pointSizeF(), 8);
    EXPECT_EQ(VaelFont::style(TextStyle::title, base).pointSizeF(), 19);
    EXPECT_EQ(VaelFont::style(TextStyle::headline, base).weight(), QFont::Bold);
    base.setPointSizeF(9);
    EXPECT_EQ(VaelFont::style(TextStyle::caption2, base).pointSizeF(), 8);  // never below 8
}

TEST(BrandMark, MetricsCarryTheProportions) {
    const auto small = brandMarkMetrics(40);
    EXPECT_DOUBLE_EQ(small.cornerRadius, 11.2);
    EXPECT_DOUBLE_EQ(small.gemSide, 21.6);
    EXPECT_DOUBLE_EQ(small.shadowRadius, 6.4);
    EXPECT_DOUBLE_EQ(small.shadowOffset, 3.2);
    EXPECT_DOUBLE_EQ(small.facetLineWidth, 1.0);  // 0.72 is raised to the minimum
    const auto large = brandMarkMetrics(100);
    EXPECT_DOUBLE_EQ(large.facetLineWidth, 1.8);
    EXPECT_DOUBLE_EQ(large.wordmarkPointSize, 46);
}

TEST(BrandMark, GemShapesInARectangle) {
    const QRectF rect(10, 20, 100, 50);
    const QPainterPath gem = vaelGemPath(rect);
    ASSERT_EQ(gem.elementCount(), 6);  // five corners and the close back to the start
    const auto at = [&](int i) { return QPointF(gem.elementAt(i).x, gem.elementAt(i).y); };
    EXPECT_EQ(at(0), QPointF(40, 30));
    EXPECT_EQ(at(1), QPointF(80, 30));
    EXPECT_EQ(at(3), QPointF(60, 67.5));
    EXPECT_EQ(at(5), at(0));

    const QPainterPath facets = vaelGemFacetsPath(rect);
    ASSERT_EQ(facets.elementCount(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(facets.elementAt(i).type, i % 2 ? QPainterPath::LineToElement : QPainterPath::MoveToElement);
    EXPECT_EQ(QPointF(facets.elementAt(0).x, facets.elementAt(0).y), QPointF(15, 41));
    EXPECT_EQ(QPointF(facets.elementAt(1).x, facets.elementAt(1).y), QPointF(105, 41));
}

TEST(TierChipPicker, CheckedChipFollowsTheIdentifierAndAClickSetsIt) {
    TierChipPicker picker("something else");
    QSignalSpy changes(&picker, &TierChipPicker::tierIDChanged);
    for (auto* chip : picker.chips()) EXPECT_FALSE(chip->isChecked()) << chip->objectName().toStdString();
    EXPECT_EQ(picker.chips()[1]->accessibleName(), "Gated tier");

    QTest::mouseClick(picker.chips()[2], Qt::LeftButton);
    EXPECT_EQ(picker.tierID(), "ai_hidden");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(picker.chips()[2]->isChecked());
    EXPECT_FALSE(picker.chips()[0]->isChecked());

    // The chip already selected sets the same identifier: no signal, and it stays checked.
    QTest::mouseClick(picker.chips()[2], Qt::LeftButton);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(picker.chips()[2]->isChecked());

    picker.setTierID("injectable");
    EXPECT_TRUE(picker.chips()[0]->isChecked());
    EXPECT_EQ(changes.count(), 2);
    picker.setTierID("something else");
    for (auto* chip : picker.chips()) EXPECT_FALSE(chip->isChecked()) << chip->objectName().toStdString();
}

// The three chips read as one named choice: radio buttons in a group.
TEST(TierChipPicker, ReadsAsOneChoiceOfRadioButtons) {
    TierChipPicker picker("injectable");
    auto* group = QAccessible::queryAccessibleInterface(&picker);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "AI access");
    ASSERT_EQ(group->childCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(group->child(i)->role(), QAccessible::RadioButton) << i;
    EXPECT_TRUE(group->child(0)->state().checked);
}

// From the keyboard the chips are one stop: Tab enters at the choice, wherever it was set from, and
// the arrows choose.
TEST(TierChipPicker, TabEntersAtTheChoiceAndArrowsChoose) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* before = new QLineEdit(&form);
    auto* picker = new TierChipPicker("human_gated", &form);
    auto* after = new QLineEdit(&form);
    layout->addWidget(before);
    layout->addWidget(picker);
    layout->addWidget(after);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const auto& chips = picker->chips();

    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), chips[1]);
    QTest::keyClick(chips[1], Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), chips[2]);
    EXPECT_EQ(picker->tierID(), "ai_hidden");
    QTest::keyClick(chips[2], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);

    picker->setTierID("injectable");
    QTest::keyClick(after, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), chips[0]);
    QTest::keyClick(chips[0], Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

// Outlines of unselected chips and cards: half a point, one device pixel at 2x, never less than one.
TEST(Hairline, HalfAPointAndNeverUnderOneDevicePixel) {
    for (const auto& [ratio, width] : {std::pair{1.0, 1.0}, std::pair{2.0, 0.5}, std::pair{3.0, 0.5}}) {
        QImage device(4, 4, QImage::Format_ARGB32);
        device.setDevicePixelRatio(ratio);
        EXPECT_DOUBLE_EQ(hairline(Qt::black, device).widthF(), width) << ratio;
    }
    const QPen thin(Qt::black, 0.5);
    EXPECT_EQ(hairlineBox(QRect(0, 0, 10, 10), thin), QRectF(0.25, 0.25, 9.5, 9.5));
}

// Under reduced motion (as every screen test runs) a motion lands at its end at once, with no
// animation left running.
TEST(Motion, ReducedMotionLandsAtOnce) {
    ASSERT_TRUE(MotionPreference::reduced());
    QObject owner;
    QVariantAnimation* slot = nullptr;
    std::vector<double> steps;
    MotionPreference::animate(&owner, slot, 0.2, 1.0, 350, MotionPreference::spring(), [&](double v) { steps.push_back(v); });
    EXPECT_EQ(steps, std::vector<double>{1.0});
    EXPECT_EQ(slot, nullptr);
}

// A page is drawn out of sight a part at a time, a large column by its children; each image lies where
// its part shows, never over a neighbour: a column whose content reaches past it is drawn whole. A part
// hidden by the time its turn comes is not drawn.
TEST(HiddenPage, LargeColumnsAreDrawnByTheirChildrenWithinThem) {
    QWidget page;
    auto* column = new QWidget(&page);
    auto* layout = new QVBoxLayout(column);
    for (const char* text : {"Header", "Fields", "Reference"}) layout->addWidget(new QLabel(text, column));
    column->setGeometry(0, 0, 500, 600);
    auto* scrolled = new QScrollArea(&page);
    auto* content = new QWidget;
    content->setFixedSize(280, 2000);
    (new QLabel("Far below", content))->move(0, 1500);
    scrolled->setWidget(content);
    scrolled->setGeometry(500, 0, 300, 600);

    std::optional<std::vector<MotionPreference::DrawnPart>> drawn;
    HiddenPage::prepareInTurns(&page, {800, 600},
                               [&](std::vector<MotionPreference::DrawnPart> parts) { drawn = parts; });
    ASSERT_TRUE(testing::spinUntil([&] { return drawn.has_value(); }));
    std::vector<QWidget*> parts;
    for (const auto& part : *drawn) {
        ASSERT_TRUE(part.widget);
        // A scroll bar the content turned out not to need is hidden as it is laid out, and left undrawn.
        EXPECT_EQ(part.image.isNull(), !part.widget->isVisibleTo(&page)) << part.widget->metaObject()->className();
        parts.push_back(part.widget);
        const QRect at(part.widget->mapTo(&page, QPoint(0, 0)), part.widget->size());
        EXPECT_TRUE(page.rect().contains(at)) << part.widget->metaObject()->className();
        if (scrolled->isAncestorOf(part.widget)) {
            EXPECT_TRUE(scrolled->geometry().contains(at));
        }
    }
    for (auto* label : column->findChildren<QLabel*>())
        EXPECT_NE(std::find(parts.begin(), parts.end(), label), parts.end()) << label->text().toStdString();
    EXPECT_EQ(std::find(parts.begin(), parts.end(), content), parts.end());
    EXPECT_NE(std::find(parts.begin(), parts.end(), scrolled->viewport()), parts.end());
}

// A part left undrawn (hidden when its turn came) gets no veil; the others keep theirs. Its missing
// image must not send the whole page to a grab in the turn that shows it.
TEST(HiddenPage, APartLeftUndrawnGetsNoVeilAndTheOthersKeepTheirs) {
    MotionPreference::ScopedPreference motion(false);
    QWidget page;
    page.resize(400, 300);
    auto* drawnPart = new QLabel("Drawn", &page);
    drawnPart->setGeometry(0, 0, 200, 300);
    auto* undrawn = new QLabel("Undrawn", &page);
    undrawn->setGeometry(200, 0, 200, 300);
    QPixmap image(drawnPart->size());
    image.fill(Qt::gray);
    MotionPreference::unveil(&page, 200, 0.5, {{drawnPart, image}, {undrawn, QPixmap()}});
    const auto veils = page.findChildren<QWidget*>("pageVeil");
    ASSERT_EQ(veils.size(), 1);
    EXPECT_EQ(veils.front()->geometry(), drawnPart->geometry());
}

TEST(TierBadge, ReadsTheTierInBothModes) {
    TierBadge full(TierStyle::injectable());
    TierBadge compact(TierStyle::injectable(), true);
    EXPECT_EQ(full.accessibleName(), "AI access: AI-Usable");
    EXPECT_EQ(compact.accessibleName(), "AI access: AI-Usable");
    EXPECT_LT(compact.sizeHint().width(), full.sizeHint().width());
}

// Every symbol the code draws must come out as a visible picture, themed or painted.
TEST(SymbolCatalog, EveryNameDrawsSomething) {
    for (const auto& name : SymbolCatalog::names()) {
        const QImage image = SymbolCatalog::pixmap(name, Qt::black, 24).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 12) << name;
        if (!SymbolCatalog::isPainted(name)) {
            EXPECT_FALSE(QIcon::fromTheme(SymbolCatalog::iconName(name)).isNull()) << name;
        }
    }
    for (const auto& tier : TierStyle::all()) EXPECT_TRUE(SymbolCatalog::knows(tier.icon)) << tier.icon;
    for (const char* label : {"user", "token", "otp", "card", "note", "x"})
        EXPECT_TRUE(SymbolCatalog::knows(FieldGlyph::symbol(label))) << label;
}

// On a dark card or form section a text field's border and a check box's box stay visible in the
// Fusion style (what Qt draws under a GTK dark theme).
TEST(GroupedSurface, ControlsOnADarkCardKeepTheirOutline) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    ASSERT_NE(fusion, nullptr);
    const std::pair<const char*, std::function<std::pair<QWidget*, QLayout*>()>> cards[] = {
        {"card", [] { auto* card = new GroupedSurface(12); return std::pair<QWidget*, QLayout*>(card, card->content()); }},
        {"form section", [] { auto* section = new FormSection("Section"); return std::pair<QWidget*, QLayout*>(section, section->form()); }},
    };
    for (const auto& [name, make] : cards) {
        QWidget window;
        QPalette dark = testing::darkPalette();
        dark.setColor(QPalette::Window, QColor(53, 53, 53));
        dark.setColor(QPalette::Base, QColor(45, 45, 45));
        window.setPalette(dark);
        auto [card, content] = make();
        auto* field = new QLineEdit;
        auto* box = new QCheckBox("Exact host only");
        for (QWidget* control : {static_cast<QWidget*>(field), static_cast<QWidget*>(box)}) {
            control->setStyle(fusion.get());
            content->addWidget(control);
        }
        (new QVBoxLayout(&window))->addWidget(card);
        window.resize(300, 140);
        window.show();
        QApplication::processEvents();
        const auto seen = [](QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at * w->devicePixelRatioF()); };
        const auto apart = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        const QColor base = dark.color(QPalette::Base);
        EXPECT_GE(apart(seen(field, {0, field->height() / 2}), base), 60) << name;
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = fusion->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        EXPECT_GE(apart(seen(box, {indicator.left(), indicator.center().y()}), base), 60) << name;
    }
}

// Work held for the first frame: none while the window is unseen, once after it is drawn, never
// again on later paints, and nothing at all for a window that goes before it is drawn.
TEST(AfterFirstFrame, RunsOnceInTheTurnAfterTheWindowIsFirstDrawn) {
    int runs = 0;
    QWidget window;
    window.resize(200, 100);
    auto* child = new QWidget(&window);
    afterFirstFrame(child, [&runs] { ++runs; });
    QTest::qWait(20);
    EXPECT_EQ(runs, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&runs] { return runs == 1; }, 2000));
    window.repaint();
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);

    int unseen = 0;
    {
        QWidget gone;
        afterFirstFrame(&gone, [&unseen] { ++unseen; });
    }
    QTest::qWait(20);
    EXPECT_EQ(unseen, 0);
}

}  // namespace
}  // namespace vael
