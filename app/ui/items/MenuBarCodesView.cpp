/*
 * A fixed-size panel of one-time codes with two pages in a stacked layout. The unlocked page holds
 * the codes list or its empty state, and a footer with Open Vael and Lock. The locked page holds
 * either the unlock button or Open Vael, depending on whether the server is connected. AppModel
 * signals drive refreshLayout, which sets the page, the buttons and the size, and refresh, which
 * rereads the listing. refresh runs one read loop at a time: calls made while it is reading only
 * raise ticket_, and the loop reads again until it has caught up.
 */
#include "app/ui/items/MenuBarCodesView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "app/ui/widgets/BusySpinner.h"
#include "app/ui/items/CodesList.h"
#include "app/ui/widgets/EmptyStateView.h"
#include "app/ui/widgets/GroupedSurface.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {

namespace {

// A flat, caption-sized button in the theme's secondary text colour, with its title as its
// accessible name.
QPushButton* plainButton(const QString& title, const QString& name) {
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(VaelFont::style(TextStyle::caption));
    makeSecondary(button);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, VaelTheme::secondaryText(palette));
    button->setPalette(palette);
    return button;
}

}  // namespace

MenuBarCodesView::MenuBarCodesView(AppModel& app, QWidget* parent)
    : QWidget(parent), app_(app), pages_(new QStackedLayout(this)) {
    setObjectName("menuBarCodes");

    // Unlocked: the codes, a divider, then "Open Vael" and "Lock".
    unlockedPage_ = new QWidget;
    unlockedPage_->setObjectName("menuBarCodes.unlocked");
    auto* unlocked = new QVBoxLayout(unlockedPage_);
    unlocked->setContentsMargins(0, 0, 0, 0);
    unlocked->setSpacing(0);
    // setCodes switches this between the empty state and the list, depending on whether there are
    // codes.
    codeArea_ = new QStackedLayout;
    empty_ = new EmptyStateView("timer", "No codes yet", "Add a 2FA seed from the main window.");
    list_ = new CodesList({}, true, false, app.timers(), app.clock());
    codeArea_->addWidget(empty_);
    codeArea_->addWidget(list_);
    unlocked->addLayout(codeArea_, 1);
    unlocked->addWidget(separatorLine());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    auto* open = plainButton("Open Vael", "openVael");
    connect(open, &QPushButton::clicked, this, [] { activateMainWindow(); });
    footer->addWidget(open);
    footer->addStretch(1);
    auto* lock = plainButton("Lock", "lock");
    // Locking changes the phase; the phaseChanged handler then switches pages, and refresh drops
    // the listing.
    connect(lock, &QPushButton::clicked, this, [this] { app_.lock(); });
    footer->addWidget(lock);
    unlocked->addLayout(footer);
    pages_->addWidget(unlockedPage_);

    // Any other phase: locked, with the unlock button while the server is connected.
    lockedPage_ = new QWidget;
    lockedPage_->setObjectName("menuBarCodes.locked");
    auto* locked = new QVBoxLayout(lockedPage_);
    locked->setContentsMargins(24, 24, 24, 24);
    locked->setSpacing(12);
    locked->addStretch(1);
    auto* symbol = symbolLabel("lock.fill", VaelTheme::secondaryText(palette()), 24);
    locked->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = styledLabel("Vael is locked", TextStyle::callout, QFont::Medium);
    title->setObjectName("lockedTitle");
    title->setAccessibleName("Vael is locked");
    locked->addWidget(title, 0, Qt::AlignHCenter);

    unlock_ = new QPushButton;
    unlock_->setObjectName("unlockWithSecurityKey");
    unlock_->setAccessibleName("Unlock with security key");
    auto* inside = new QHBoxLayout(unlock_);
    inside->setContentsMargins(16, 0, 16, 0);
    inside->setSpacing(8);
    unlockSpinner_ = new BusySpinner(14);
    unlockSpinner_->setObjectName("unlockSpinner");
    inside->addStretch(1);
    inside->addWidget(unlockSpinner_);
    inside->addWidget(symbolLabel("touchid", Qt::white, 16));
    auto* unlockText = new QLabel("Unlock with security key");
    unlockText->setTextFormat(Qt::PlainText);
    QPalette white = unlockText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    unlockText->setPalette(white);
    inside->addWidget(unlockText);
    inside->addStretch(1);
    unlock_->setMinimumSize(inside->sizeHint().width() + 8, 36);
    const QColor brand = VaelTheme::brand();
    QColor disabled = brand;
    // The alpha is kept by naming the colour as HexArgb; name() alone gives #RRGGBB and loses it.
    disabled.setAlphaF(0.5f);
    unlock_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; }"
                                          "QPushButton:pressed { background: %2; }"
                                          "QPushButton:focus { border: 2px solid %2; }"
                                          "QPushButton:disabled { background: %3; }")
                               .arg(brand.name(), VaelTheme::brandDeep().name(), disabled.name(QColor::HexArgb)));
    connect(unlock_, &QPushButton::clicked, this, [this] { unlock(); });
    locked->addWidget(unlock_, 0, Qt::AlignHCenter);
    openWhenLocked_ = new QPushButton("Open Vael");
    openWhenLocked_->setObjectName("openVaelLocked");
    openWhenLocked_->setAccessibleName("Open Vael");
    connect(openWhenLocked_, &QPushButton::clicked, this, [] { activateMainWindow(); });
    locked->addWidget(openWhenLocked_, 0, Qt::AlignHCenter);
    locked->addStretch(1);
    pages_->addWidget(lockedPage_);

    // A new vault revision only rereads the codes, and a change of server connection only redoes
    // the layout. A change of phase does both.
    connect(&app_, &AppModel::vaultRevisionChanged, this, [this] { refresh(); });
    connect(&app_, &AppModel::phaseChanged, this, [this] {
        refreshLayout();
        refresh();
    });
    connect(&app_, &AppModel::isServerConnectedChanged, this, [this] { refreshLayout(); });
    refreshLayout();
    refresh();
}

QCoro::Task<> MenuBarCodesView::refresh() {
    // Raised on every call, even one that returns at the reading_ check; the running loop compares
    // ticket_ against readFor.
    ++ticket_;
    if (app_.phase() != AppModel::Phase::unlocked) {
        dropListing();
        co_return;
    }
    if (reading_) co_return;  // the read under way reads again for this one
    reading_ = true;
    // The view can be destroyed during the co_await; self turns null then, and the loop stops
    // without touching members.
    QPointer<MenuBarCodesView> self(this);
    std::uint64_t readFor = 0;
    // Example: ticket_ is 5 when a read starts, and two calls during the await raise it to 7.
    // Since readFor is still 5, one more read covers both calls.
    do {
        readFor = ticket_;
        // Codes are not searched: a whole read need not make search keys.
        auto reading = app_.readListing(listing_.basis(), /*keyed=*/false);
        auto read = co_await reading;
        if (!self) co_return;
        if (!listing_.accepts(read)) {
            listing_.forget();
            // 0 differs from ticket_, which was just raised, so the loop reads again from the
            // forgotten basis.
            readFor = 0;  // read it whole
        } else {
            // A whole read comes taken apart on a worker, as the window's: the main thread only swaps it in.
            listing_.apply(std::move(read));
            listing_.releaseReplaced();
        }
    } while (readFor != ticket_ && app_.phase() == AppModel::Phase::unlocked);
    reading_ = false;
    // A lock (or another change of phase) meanwhile has the last word: what this read took in goes too.
    if (app_.phase() != AppModel::Phase::unlocked) dropListing();
    else if (listing_.codes() != codes()) setCodes(listing_.sharedCodes());
}

void MenuBarCodesView::dropListing() {
    setCodes({});
    // The list is emptied before the listing lets go of its rows.
    listing_.releaseAll();
}

const std::vector<AppModel::CodeRow>& MenuBarCodesView::codes() const { return list_->codes(); }

void MenuBarCodesView::setCodes(AppModel::CodeRows codes) {
    list_->setCodes(std::move(codes));
    codeArea_->setCurrentWidget(list_->codes().empty() ? static_cast<QWidget*>(empty_) : list_);
}

void MenuBarCodesView::refreshLayout() {
    const bool isUnlocked = app_.phase() == AppModel::Phase::unlocked;
    pages_->setCurrentWidget(isUnlocked ? unlockedPage_ : lockedPage_);
    const bool connected = app_.isServerConnected();
    // Only one of the two buttons shows: unlock while connected, Open Vael otherwise.
    unlock_->setVisible(connected);
    openWhenLocked_->setVisible(!connected);
    // While an unlock is under way the button is disabled and its spinner shows.
    unlock_->setEnabled(!unlocking_);
    unlockSpinner_->setVisible(unlocking_);
    // The panel's size, or more where a larger font needs it.
    const QSize needed = pages_->currentWidget()->minimumSizeHint();
    // If a larger font gives the page a minimum width above kWidth, the panel grows to that width;
    // the same holds for height.
    setFixedSize(std::max(kWidth, needed.width()),
                 std::max(isUnlocked ? kUnlockedHeight : kLockedHeight, needed.height()));
}

void MenuBarCodesView::unlock() {
    // A second click during an unlock is ignored.
    if (unlocking_) return;
    unlocking_ = true;
    refreshLayout();
    // The coroutine takes the view and the model as parameters, which are copied into its frame;
    // captures would die with the temporary lambda at its first suspension.
    [](QPointer<MenuBarCodesView> self, AppModel* app) -> QCoro::Task<> {
        // A cancelled prompt sets no message; any other failure is the model's to show.
        auto unlocking = app->unlockWithPasskey(true);
        co_await unlocking;
        if (!self) co_return;
        // This runs only if the view still exists; it re-enables the button and hides the spinner.
        self->unlocking_ = false;
        self->refreshLayout();
    }(this, &app_);
}

void MenuBarCodesView::activateMainWindow() {
    // The first QMainWindow among the top-level widgets is restored, raised and activated. If
    // there is none, nothing happens.
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) {
            window->showNormal();
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

}  // namespace vael
