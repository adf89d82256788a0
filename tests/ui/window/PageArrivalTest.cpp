#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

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

}  // namespace
}  // namespace vael
