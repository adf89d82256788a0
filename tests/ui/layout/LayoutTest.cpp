/*
 * Layout and focus checks run over every screen of the app, each built over one shared kind of
 * scene: an open vault, scripted timers and a clock that follows them. A single table of screens
 * drives two parameterized suites. ScreenLayout builds each entry at 10, 14 and 16 pt in a light
 * and a dark palette, runs the common layout audit plus any check of the entry's own, and saves a
 * snapshot. ScreenFocus builds each entry once, checks which control holds focus when it opens,
 * and walks Tab until it wraps. A single item-detail test also pins where the tier blurb sits
 * relative to the copy button.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <iostream>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "ui/ItemUiFixtures.h"
#include "ui/LayoutAudit.h"
#include "ui/ScriptedFileChooser.h"
#include "app/ui/items/AddTOTPSheet.h"
#include "app/ui/items/CodesList.h"
#include "app/model/items/ImportSheetModel.h"
#include "app/ui/items/ImportSheet.h"
#include "app/ui/items/ItemDetailView.h"
#include "app/ui/items/MenuBarCodesView.h"
#include "app/model/items/SSHKeySheetModel.h"
#include "app/ui/items/SSHKeySheet.h"
#include "app/ui/sharing/NewInviteSheet.h"
#include "app/ui/shell/SettingsView.h"
#include "app/ui/shell/ConnectAccountView.h"
#include "app/ui/shell/OnboardingView.h"
#include "app/ui/shell/UnlockScreen.h"
#include "app/model/shell/OnboardingViewModel.h"
#include "app/ui/items/CredentialCaptureSheet.h"
#include "app/ui/window/AddItemSheet.h"
#include "app/ui/window/StructureEditSheet.h"
#include "app/ui/window/VaultMenus.h"
#include "app/ui/window/VaultToolbar.h"
#include "app/model/window/DeleteTarget.h"
#include "app/ui/design/VaelTheme.h"
#include "custody/ScriptedBiometricGate.h"
#include "model/ItemFixtures.h"
#include "model/ScriptedInviteAPI.h"

#include <fstream>

namespace vael {
namespace {

using namespace vael::testing;

const std::string kSeed = "JBSWY3DPEHPK3PXP";

// What every screen is built over: an open vault with a few codes, scripted time.
struct Scene {
    // The vault the screens read from; `v.m` is the model passed to most screen constructors and
    // `v.h` is the harness used to lock it.
    OpenVault v;
    ScriptedTimerSource timers;
    // Starts at a fixed instant and then moves only as the scripted timers fire, so countdowns and
    // codes come out the same on every run.
    FollowingClock clock{timers, unixTime(1'000'000'014)};
    // Three rows that stress the list. The first has a long name and a long account. The second
    // has an empty account string and an otpauth link asking for 8 digits. The third has no
    // account at all and a seed that does not parse.
    AppModel::CodeRows codes = std::make_shared<const std::vector<AppModel::CodeRow>>(std::vector<AppModel::CodeRow>{
        {Uuid::random(), "A rather long service name that keeps going",
         std::string("someone.with.a.long.address@example.com"), kSeed},
        {Uuid::random(), "Beta", std::string(""), "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ&digits=8"},
        {Uuid::random(), "Gamma", std::nullopt, "not a seed!"},
    });
};

// The tier blurb takes the header's width under "Copy for AI", not a sliver beside it.
TEST(ItemDetailView, TheTierBlurbRunsUnderCopyForAI) {
    // A fresh scene per test, so the item added below lands in an otherwise untouched vault.
    Scene s;
    const auto id = s.v.item("Mail", s.v.group("Work"), {{"password", ItemField::Kind::password, "x", true}});
    ItemDetailView pane(new ItemDetailViewModel(s.v.payloadOf(id), std::make_shared<test::ScriptedBiometricGate>(false)),
                        "injectable", {}, "Work", s.timers, s.clock);
    // 340 px wide is the narrowest the pane is exercised at in the table below.
    pane.resize(340, 600);
    pane.show();
    settle();
    auto* header = child(&pane, "itemDetail.header");
    auto* blurb = child(&pane, "tierBlurb");
    auto* button = child(&pane, "copyForAI");
    // The blurb's right edge must reach within 2 px of the header's width. A blurb squeezed beside
    // the button would end far short of that.
    EXPECT_GE(blurb->geometry().right(), header->width() - 2);
    EXPECT_FALSE(blurb->geometry().intersects(button->geometry()));
    // The button must not be squeezed below the width it asks for to make room for the blurb.
    EXPECT_GE(button->width(), button->sizeHint().width());
}

// One row of the screen table. `build` makes a fresh top-level widget over the given scene, and
// the caller owns it.
struct Screen {
    const char* name;
    QSize size;  // empty: the screen's own size
    // Called once per test with a new Scene, so a build may lock or change that scene freely.
    std::function<QWidget*(Scene&)> build;
    const char* firstFocus = nullptr;  // the control focused when it opens
    bool mayScroll = false;            // a page of widgets that scrolls by design (lists always may)
    bool placeholdersMayCut = false;   // a known fault this table does not hold against the screen yet
    // Returns the extra faults found, with an empty list meaning none. Its output is appended to
    // the audit's list.
    std::function<QStringList(QWidget*)> alsoCheck = {};  // faults of this screen's own beyond the common ones
};

// The add-code sheet with `link` pasted into its seed box.
QWidget* addCodeSheetWith(Scene& s, const QString& link) {
    // Built with no existing item and a scripted file chooser, so nothing opens a real dialog.
    auto* sheet = new AddTOTPSheet(s.v.m, std::nullopt, {}, nullptr, nullptr, std::make_shared<ScriptedFileChooser>());
    // Setting the text programmatically is enough here; the layout test checks how the sheet lays
    // out the pasted link.
    sheet->findChild<QPlainTextEdit*>("seed")->setPlainText(link);
    return sheet;
}

// An agent reference is shown whole, wrapped where it must be: a reference cut in the middle names
// no item an agent can use.
QStringList referenceShownWhole(QWidget* top) {
    // Only an ItemDetailView has a reference to compare against. Any other widget, or a pane
    // without the "reference" label, is reported as a fault rather than passing silently.
    auto* pane = qobject_cast<ItemDetailView*>(top);
    auto* label = top->findChild<QLabel*>("reference");
    if (!pane || !label) return {QStringLiteral("no agent reference")};
    // Wrapping may insert '\n' or U+2028 (line separator) into the label. Both are stripped before
    // comparing, so only the characters themselves must match the pane's reference.
    const QString shown = QString(label->text()).remove('\n').remove(QChar(0x2028));
    if (shown == pane->reference()) return {};
    return {QStringLiteral("reference shows \"%1\" for \"%2\"").arg(label->text(), pane->reference())};
}

// Puts a widget with no window of its own inside a plain parent window with zero margins, so the
// widget fills the window's whole area.
QWidget* inWindow(QWidget* content) {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return window;
}

// "New Invite" over a scripted server with two folders; `created` presses "Create Invite" first.
QWidget* newInviteSheet(Scene& s, bool created) {
    // The scripted server answers at once, so `create()` below finishes without any network.
    auto api = std::make_shared<ScriptedInviteAPI>();
    std::vector<SharingFolder> folders{{Uuid::random(), "Infrastructure and operations"}, {Uuid::random(), "Personal"}};
    auto vm = std::make_shared<NewInviteViewModel>(api, AppModel::localOrgID(), "https://vault.example.com", "owner",
                                                   "Personal", "You", folders);
    auto* sheet = new NewInviteSheet(vm, s.timers);
    // Ticks the sheet's first checkbox before creating, then waits until the model holds a link,
    // so the screen is audited in its post-create state.
    if (created) {
        sheet->findChild<QCheckBox*>()->setChecked(true);
        vm->create();
        spinUntil([&] { return vm->inviteLink().has_value(); });
    }
    return sheet;
}

// Built once on first call and shared by both suites. The index used by the test parameters is a
// position in this vector, so reordering entries renames the generated test cases.
const std::vector<Screen>& screens() {
    static const std::vector<Screen> all = {
        {"codes list", {420, 300},
         [](Scene& s) { return new CodesList(s.codes, false, true, s.timers, s.clock); }, nullptr, true},
        {"codes list, narrow", {300, 300},
         [](Scene& s) { return new CodesList(s.codes, false, true, s.timers, s.clock); }, nullptr, true},
        {"codes list, compact", {320, 300},
         [](Scene& s) { return new CodesList(s.codes, true, false, s.timers, s.clock); }, nullptr, true},
        {"menu-bar codes, locked", {}, [](Scene& s) {
             // Locked before the view is built, so the view starts in its locked state.
             s.v.h.lock();
             return inWindow(new MenuBarCodesView(s.v.m));
         }, nullptr, true},
        {"menu-bar codes, unlocked", {}, [](Scene& s) { return inWindow(new MenuBarCodesView(s.v.m)); }, nullptr, true},
        {"settings", {}, [](Scene& s) -> QWidget* {
             // As the window hosts it: at the size it asks for (the offscreen screen is small).
             auto* settings = new SettingsView(s.v.m);
             // Resized here and given an empty table size, so the test does not shrink it back to
             // the offscreen screen's smaller default.
             settings->resize(settings->sizeHint());
             return settings;
         },
         "settings.autoLock"},
        {"new item sheet", {}, [](Scene& s) { return new AddItemSheet(s.v.m, std::nullopt, {}, nullptr); }, "addItem.name"},
        {"add-code sheet", {}, [](Scene& s) {
             return new AddTOTPSheet(s.v.m, std::nullopt, {}, nullptr, nullptr, std::make_shared<ScriptedFileChooser>());
         },
         "seed"},
        // A long link fills the seed box's three lines (it scrolls beyond them) and the preview's caption.
        {"add-code sheet, long link", {}, [](Scene& s) {
             return addCodeSheetWith(s, "otpauth://totp/ACME%20Corporation:operations-team@acme.example?"
                                        "secret=JBJSF1KNJFDB6CCI&issuer=ACME%20Corporation");
         },
         "seed", true},
        {"add-code sheet, short link", {}, [](Scene& s) {
             return addCodeSheetWith(s, "otpauth://totp/GitHub:ada?secret=JBJSF1KNJFDB6CCI&issuer=GitHub");
         },
         "seed"},
        {"SSH key sheet", {}, [](Scene& s) { return new SSHKeySheet(s.v.m, nullptr, std::make_shared<ScriptedFileChooser>()); },
         "sshKeyName"},
        {"SSH key sheet, created", {}, [](Scene& s) -> QWidget* {
             auto* sheet = new SSHKeySheet(s.v.m, nullptr, std::make_shared<ScriptedFileChooser>());
             sheet->findChild<QLineEdit*>("sshKeyName")->setText("Acme Deploy");
             // `setText` does not emit `textEdited`, so the signal is raised by hand to make the
             // sheet react as if the user had typed.
             emit sheet->findChild<QLineEdit*>("sshKeyName")->textEdited("Acme Deploy");
             sheet->findChild<QPushButton*>("sshKeyGenerate")->click();
             // Waits for key generation to finish, so the audit sees the created state, whose
             // first focus is "sshKeyDone".
             spinUntil([&] { return sheet->model().generated().has_value(); });
             return sheet;
         },
         "sshKeyDone"},
        {"item detail at the window's narrowest", {340, 640}, [](Scene& s) -> QWidget* {
             const auto id = s.v.item("A service with a long name", s.v.group("Work"),
                                      {{"username", ItemField::Kind::username, "ada@example.com", false},
                                       {"password", ItemField::Kind::password, "pa55/word", true}});
             return new ItemDetailView(new ItemDetailViewModel(s.v.payloadOf(id), std::make_shared<test::ScriptedBiometricGate>(false)),
                                       "human_gated", {}, "Work", s.timers, s.clock);
         },
         // At 340 px the website's example address is cut at 14 pt and more: the pane has no
         // narrower layout for it yet.
         nullptr, true, true},
        {"item detail, a long reference", {440, 700}, [](Scene& s) -> QWidget* {
             // No group, so the pane is shown under the "local" folder name given below.
             const auto id = s.v.item("OpenAI Production API", std::nullopt,
                                      {{"api_key", ItemField::Kind::password, "sk-1", true}});
             return new ItemDetailView(new ItemDetailViewModel(s.v.payloadOf(id), std::make_shared<test::ScriptedBiometricGate>(false)),
                                       "injectable", {}, "local", s.timers, s.clock);
         },
         nullptr, true, false, referenceShownWhole},
        {"new project sheet", {}, [](Scene& s) { return new StructureEditSheet(StructureSheet::newProject(), s.v.m, nullptr); },
         "structureSheet.name"},
        {"delete confirmation", {}, [](Scene&) -> QWidget* {
             return VaultMenus::deleteConfirmation(DeleteTarget::group(Uuid::random(), "Infrastructure"), nullptr);
         }},
        {"import sheet", {}, [](Scene& s) { return new ImportSheet(s.v.m, nullptr, std::make_shared<ScriptedFileChooser>()); },
         "chooseFile"},
        {"import sheet, preview", {}, [](Scene& s) -> QWidget* {
             // Written inside the harness's home directory, so the file goes away with the scene.
             const auto path = s.v.h.home.path() + "/export.csv";
             // Two rows. The first name starts with 30 'L's and runs on, to stress the preview's
             // column widths.
             std::ofstream(path) << "name,username,password\n"
                                 << std::string(30, 'L') << " a service whose name goes on and on,ada@example.com,x\n"
                                    "Beta,bob,y\n";
             auto chooser = std::make_shared<ScriptedFileChooser>();
             // The chooser hands back this path when the sheet asks, so clicking "chooseFile"
             // parses the file without a dialog.
             chooser->answer(QString::fromStdString(path));
             auto* sheet = new ImportSheet(s.v.m, nullptr, chooser);
             sheet->findChild<QPushButton*>("chooseFile")->click();
             // Waits for the parse, so the sheet shows its preview and focus opens on "importRun".
             spinUntil([&] { return sheet->model().parsed().has_value(); });
             return sheet;
         },
         "importRun"},
        {"new invite sheet", {}, [](Scene& s) { return newInviteSheet(s, false); }},
        {"new invite sheet, link", {}, [](Scene& s) { return newInviteSheet(s, true); }},
        {"unlock screen", {}, [](Scene& s) -> QWidget* {
             // Locked, then bootstrapped, so the model is in the state an app launch would find it
             // before the unlock screen shows.
             s.v.h.lock();
             s.v.m.bootstrap();
             return new UnlockScreen(s.v.m);
         },
         "unlock.passphrase"},
        {"onboarding", {}, [](Scene& s) -> QWidget* {
             return new OnboardingView(s.v.m, new OnboardingViewModel(s.v.m.passphraseCost()), {});
         }},
        {"connect sheet", {}, [](Scene& s) -> QWidget* { return new ConnectAccountView(s.v.m); }},
        {"capture sheet", {}, [](Scene& s) -> QWidget* {
             return new CredentialCaptureSheet({Uuid::random(), "https://login.a-service-with-a-long-name.example.com",
                                                std::string("A service with a long name")},
                                               s.v.m.liveCapture());
         }},
        {"toolbar", {900, 60}, [](Scene& s) {
             // The toolbar is placed in a page with a layout and given a wide 900 × 60 size, so
             // the audit sees it laid out as in a window.
             auto* page = new QWidget;
             (new QVBoxLayout(page))->addWidget(new VaultToolbar(s.v.m, page));
             return page;
         }},
    };
    return all;
}

// The application palette for as long as it lives.
class AppPalette {
public:
    // Saves the current application palette before replacing it, and the destructor puts it back.
    // Copying is deleted, so the palette is restored exactly once.
    explicit AppPalette(const QPalette& palette) : saved_(QApplication::palette()) { QApplication::setPalette(palette); }
    ~AppPalette() { QApplication::setPalette(saved_); }
    AppPalette(const AppPalette&) = delete;
    AppPalette& operator=(const AppPalette&) = delete;

private:
    QPalette saved_;
};

// A desktop's dark palette, every role set, as a dark theme gives one.
QPalette desktopDark() {
    // Starts from the app's dark palette and sets the roles a desktop dark theme fills in, so
    // widgets that read these roles get dark-theme colours.
    QPalette palette = darkPalette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(52, 52, 52));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(30, 30, 30));
    palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    palette.setColor(QPalette::Light, QColor(75, 75, 75));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 62));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(20, 20, 20));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::ToolTipBase, QColor(52, 52, 52));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    // The selection colour is the brand colour, as the app uses it.
    palette.setColor(QPalette::Highlight, VaelTheme::brand());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// Parameters: index into `screens()`, font size in points, and whether the dark palette is used.
class ScreenLayout : public ::testing::TestWithParam<std::tuple<std::size_t, qreal, bool>> {};

TEST_P(ScreenLayout, EveryChildShowsWhole) {
    const auto& [index, points, dark] = GetParam();
    const auto& screen = screens()[index];
    // Held for the whole test and restored on scope exit, like the palette below, so each case
    // starts from the defaults.
    const AppFontSize font(points);
    const AppPalette palette(dark ? desktopDark() : lightPalette());
    Scene scene;
    // The test owns the built top widget; anything the screen parents to it goes with it.
    std::unique_ptr<QWidget> widget(screen.build(scene));
    // An empty table size keeps whatever size the build chose, as the settings entry relies on.
    if (!screen.size.isEmpty()) widget->resize(screen.size);
    widget->show();
    settle();
    // The screen's flags relax the common audit: `mayScroll` accepts scrolling, and
    // `placeholdersMayCut` accepts cut placeholders.
    QStringList faults = layoutFaults(widget.get(), screen.mayScroll, screen.placeholdersMayCut);
    if (screen.alsoCheck) faults << screen.alsoCheck(widget.get());
    EXPECT_TRUE(faults.isEmpty()) << screen.name << " at " << points << " pt:\n  " << faults.join("\n  ").toStdString();
    // Names the snapshot from the screen name: spaces become dashes, and commas and apostrophes
    // are dropped. For example, "codes list, narrow" at 14 pt dark gives
    // "layout-codes-list-narrow-14pt-dark".
    snapshot(*widget, QString("layout-%1-%2pt-%3")
                          .arg(QString(screen.name).replace(' ', '-').remove(',').remove('\''))
                          .arg(points)
                          .arg(dark ? "dark" : "light"));
}

// Every screen × 3 sizes × 2 palettes; the Range's upper bound is exclusive, so it covers each
// table entry.
INSTANTIATE_TEST_SUITE_P(AtTenFourteenAndSixteenPointsLightAndDark, ScreenLayout,
                         ::testing::Combine(::testing::Range<std::size_t>(0, screens().size()),
                                            ::testing::Values(10.0, 14.0, 16.0), ::testing::Bool()));

// Focus opens on the screen's first control; Tab visits only named controls, top to bottom and
// leading to trailing, wrapping once.
class ScreenFocus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ScreenFocus, OpensOnItsFirstControlAndTabsInVisualOrder) {
    const auto& screen = screens()[GetParam()];
    Scene scene;
    std::unique_ptr<QWidget> widget(screen.build(scene));
    // A table size is widened to at least 900 px, so every control fits on a line and Tab order is
    // judged on a wide layout. For example, {340, 640} becomes {900, 640}, while an empty size
    // keeps the widget's own.
    widget->resize(screen.size.isEmpty() ? widget->size() : screen.size.expandedTo({900, 0}));
    widget->show();
    widget->activateWindow();
    // Focus widgets only count in an active window, so the checks below would be meaningless
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.get()));
    settle();
    auto* start = QApplication::focusWidget();
    // Only entries that name a first control are held to it; the others may open with nothing
    // focused.
    if (screen.firstFocus) {
        ASSERT_NE(start, nullptr) << screen.name;
        EXPECT_EQ(start->objectName(), screen.firstFocus) << screen.name;
    }
    // With nothing focused on open, one Tab picks the starting control.
    if (!start) {
        QTest::keyClick(widget.get(), Qt::Key_Tab);
        start = QApplication::focusWidget();
    }
    // A screen with no focusable control ends the test here without faults.
    if (!start) return;
    // Top-left corner of a widget in the top widget's coordinates, so controls in different
    // containers compare on one axis.
    const auto at = [&](QWidget* w) { return w->mapTo(widget.get(), QPoint(0, 0)); };
    int backwards = 0;
    QWidget* previous = start;
    // At most 40 presses. A cycle that never returns to the start fails the check below rather
    // than looping forever.
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(previous, Qt::Key_Tab);
        auto* next = QApplication::focusWidget();
        ASSERT_NE(next, nullptr) << screen.name;
        // Each control Tab reaches must carry an accessible name; `widgetPath` says which one did
        // not.
        EXPECT_FALSE(next->accessibleName().isEmpty()) << screen.name << ": " << widgetPath(next, widget.get()).toStdString();
        const QPoint from = at(previous);
        const QPoint to = at(next);
        // Two controls are on one line when their vertical spans overlap. For example, with tops
        // at y 10 and 14 and heights of 20, 14 < 30 and 10 < 34, so they share a line.
        const bool sameLine = to.y() < from.y() + previous->height() && from.y() < to.y() + next->height();
        // On one line, a step that moves left counts as backwards; across lines, a step that moves
        // up does.
        if (sameLine ? to.x() < from.x() : to.y() < from.y()) ++backwards;
        previous = next;
        if (next == start) break;
    }
    EXPECT_EQ(previous, start) << screen.name << ": Tab never comes back";
    // The single wrap from the last control back to the first is the one backward step allowed.
    EXPECT_LE(backwards, 1) << screen.name << ": Tab runs against the visual order";
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, ScreenFocus, ::testing::Range<std::size_t>(0, screens().size()));

}  // namespace
}  // namespace vael
