#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <optional>
#include <set>

#include "app/ui/MainWindow.h"
#include "app/ui/ScreenFactory.h"
#include "app/ui/design/MotionPreference.h"
#include "app/ui/window/VaultScreen.h"
#include "app/model/window/VaultWindowModel.h"
#include "model/ItemFixtures.h"
#include "ui/UiFixtures.h"

namespace vael {
namespace {

using testing::child;
using testing::settle;
using testing::spinUntil;

// A locked vault of two items behind the real window, with motion on.
struct LockedWindow {
    MotionPreference::ScopedPreference motion{false};
    testing::OpenVault v;
    ScreenFactory screens{v.m};
    MainWindow window{v.m, screens, /*hasTray=*/false};

    LockedWindow() {
        v.item("Alpha");
        v.item("Beta");
        v.h.lock();
        window.show();
        settle();
    }
    QStackedWidget* pages() const { return child<QStackedWidget>(&window, "screens"); }
    void unlockByKeyboard() {
        auto* field = child<QLineEdit>(window.page(), "unlock.passphrase");
        QTest::keyClicks(field, testing::kPassphrase);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

// The vault page arrives as it will stand: the row the keyboard's arrival makes current is selected and
// its detail is on show from the first frame, never "Select an item" first.
TEST(PageArrival, TheVaultPageArrivesWithTheSelectedRowsDetail) {
    LockedWindow t;
    QString detailOnArrival;
    std::optional<Uuid> selectedOnArrival;
    QObject::connect(t.pages(), &QStackedWidget::currentChanged, t.pages(), [&] {
        auto* vault = qobject_cast<VaultScreen*>(t.pages()->currentWidget());
        if (!vault) return;
        detailOnArrival = child<QStackedWidget>(vault, "detailColumn")->currentWidget()->objectName();
        selectedOnArrival = vault->window().selectedItemID();
    });
    t.unlockByKeyboard();
    ASSERT_TRUE(spinUntil([&] { return !detailOnArrival.isEmpty(); }));
    ASSERT_TRUE(selectedOnArrival);
    EXPECT_NE(detailOnArrival, "detailPlaceholder");
    EXPECT_NE(detailOnArrival, "detailEmpty");
    // The keyboard's arrival chose that same row: nothing changes once the page shows.
    auto* vault = qobject_cast<VaultScreen*>(t.window.page());
    ASSERT_NE(vault, nullptr);
    EXPECT_EQ(vault->window().selectedItemID(), selectedOnArrival);
}

// Records the events of `types` that reach widgets inside the page current in `pages` as it arrives.
class PageEvents final : public QObject {
public:
    PageEvents(QStackedWidget* pages, std::set<QEvent::Type> types) : pages_(pages), types_(std::move(types)) {
        qApp->installEventFilter(this);
    }
    ~PageEvents() override { qApp->removeEventFilter(this); }
    // Each event's receiver and type while `watching` holds.
    std::vector<QString> seen;
    std::function<bool(QWidget* page)> watching = [](QWidget*) { return true; };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !types_.count(event->type())) return false;
        for (int i = 0; i < pages_->count(); ++i) {
            auto* page = qobject_cast<VaultScreen*>(pages_->widget(i));
            if (page && page->isAncestorOf(widget) && watching(page))
                seen.push_back(QString("%1 (%2), event %3")
                                   .arg(widget->objectName(), widget->metaObject()->className())
                                   .arg(int(event->type())));
        }
        return false;
    }

private:
    QStackedWidget* pages_;
    std::set<QEvent::Type> types_;
};

// The page is polished, laid out and drawn out of sight, a part a turn: the turn that shows it has
// none of that left for any of its widgets.
TEST(PageArrival, ShowingTheVaultPageLaysOutAndPolishesNothingLeft) {
    LockedWindow t;
    // The stack makes the page current, shows it, then announces it.
    bool announced = false;
    PageEvents events(t.pages(), {QEvent::Polish, QEvent::Resize, QEvent::LayoutRequest});
    events.watching = [&](QWidget* page) { return t.pages()->currentWidget() == page && !announced; };
    QObject::connect(t.pages(), &QStackedWidget::currentChanged, t.pages(), [&] { announced = true; });
    t.unlockByKeyboard();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VaultScreen*>(t.pages()->currentWidget()) != nullptr; }));
    EXPECT_TRUE(events.seen.empty()) << events.seen.size() << " widgets laid out or polished as the page showed, "
                                     << (events.seen.empty() ? "" : events.seen.front().toStdString());
}

// While the page comes forward its widgets are not drawn again under the veil each frame: the veil
// shows their images. Once the veil has lifted it is gone, and the page draws itself.
TEST(PageArrival, TheVeilShowsThePagesImageAndGoesOnceLifted) {
    LockedWindow t;
    qsizetype veils = 0;
    const auto veilsOver = [](QWidget* page) { return page->findChildren<QWidget*>("pageVeil").size(); };
    PageEvents lifting(t.pages(), {QEvent::Paint});
    lifting.watching = [&](QWidget* page) { return veils > 0 && veilsOver(page) == veils; };
    t.unlockByKeyboard();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VaultScreen*>(t.pages()->currentWidget()) != nullptr; }));
    auto* page = t.pages()->currentWidget();
    veils = veilsOver(page);
    ASSERT_GT(veils, 0);
    PageEvents after(t.pages(), {QEvent::Paint});
    after.watching = [&](QWidget* p) { return veilsOver(p) == 0; };
    ASSERT_TRUE(spinUntil([&] { return veilsOver(page) == 0; }));
    settle();
    const auto isVeil = [](const QString& drawn) { return drawn.startsWith("pageVeil "); };
    EXPECT_GT(std::count_if(lifting.seen.begin(), lifting.seen.end(), isVeil), 3) << "the veil did not lift frame by frame";
    EXPECT_EQ(std::count_if(lifting.seen.begin(), lifting.seen.end(), std::not_fn(isVeil)), 0)
        << "the page's widgets were drawn again under the veil";
    EXPECT_FALSE(after.seen.empty()) << "the page did not draw itself once the veil went";
}

// A key pressed while the page comes forward is answered on the live page: its images go at once.
TEST(PageArrival, AKeyPressedUnderTheVeilTakesItAwayAtOnce) {
    LockedWindow t;
    const auto veilsOver = [](QWidget* page) { return page->findChildren<QWidget*>("pageVeil").size(); };
    t.unlockByKeyboard();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VaultScreen*>(t.pages()->currentWidget()) != nullptr; }));
    auto* page = t.pages()->currentWidget();
    ASSERT_GT(veilsOver(page), 1);
    auto* target = QApplication::focusWidget() ? QApplication::focusWidget() : page;
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_EQ(veilsOver(page), 0);
}

// An agent's write while the page comes forward is shown on the live page at once, not when the
// veil's images of the page before it are done lifting.
TEST(PageArrival, AWriteUnderTheVeilTakesItAwayAtOnce) {
    LockedWindow t;
    const auto veilsOver = [](QWidget* page) { return page->findChildren<QWidget*>("pageVeil").size(); };
    t.unlockByKeyboard();
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<VaultScreen*>(t.pages()->currentWidget()) != nullptr; }));
    auto* vault = qobject_cast<VaultScreen*>(t.pages()->currentWidget());
    ASSERT_GT(veilsOver(vault), 1);
    std::optional<qsizetype> veilsOnChange;
    QObject::connect(&vault->window(), &VaultWindowModel::listsChanged, vault,
                     [&] { veilsOnChange = veilsOnChange.value_or(veilsOver(vault)); });
    t.v.item("Gamma");
    ASSERT_TRUE(spinUntil([&] { return veilsOnChange.has_value(); }));
    EXPECT_EQ(*veilsOnChange, 0);
}

}  // namespace
}  // namespace vael
