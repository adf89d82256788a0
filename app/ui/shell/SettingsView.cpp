/*
 * Builds a scrolling settings page of five form sections (unlock methods, security, AI access,
 * server, and an untitled about row) and keeps it in step with the app model. The constructor lays
 * out every row once, then connects four model change signals, and this widget's palette changes,
 * to refresh. refresh re-reads every shown value: whether the security key row is visible, the
 * auto-lock choice, the kill switch, and the server status icon, text and colour. User edits go
 * the other way: the auto-lock box and the kill switch write into the model, which may then emit
 * the signals that call refresh.
 */
#include "app/ui/shell/SettingsView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/shell/SettingsViewModel.h"
#include "app/ui/widgets/FormSection.h"
#include "app/ui/widgets/Labels.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"

namespace vael {

namespace {

// A symbol and a title, as a form row's label.
QWidget* symbolTitle(const std::string& symbol, const QColor& tint, const QString& title) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(symbol, tint, 16));
    row->addWidget(styledLabel(title, TextStyle::body));
    // The trailing stretch holds symbol and title at the leading edge however wide the label
    // column grows.
    row->addStretch(1);
    // The holder is a plain widget, so it takes the title as its accessible name to give the row's
    // label a name.
    holder->setAccessibleName(title);
    return holder;
}

// One display-only unlock-method row: the tinted symbol and title, the detail on the trailing side.
QWidget* methodRow(QFormLayout* form, const QString& title, const std::string& symbol, const QString& detail,
                   const QColor& tint) {
    // The label widget is returned because QFormLayout::setRowVisible finds a row by either of its
    // widgets; refresh hides the security key row through it.
    auto* label = symbolTitle(symbol, tint, title);
    auto* value = styledLabel(detail, TextStyle::caption, QFont::Normal, true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setAccessibleName(detail);
    form->addRow(label, value);
    return label;
}

// A control under its label, the title over a wrapping caption 2 points apart, the control on the
// trailing side of the title; one full-width row, so the caption wraps in the section's whole width
// and a larger font never squeezes the label column to nothing.
QWidget* labelledControl(const QString& title, const QString& caption, QWidget* control) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(styledLabel(title, TextStyle::body), 0, 0);
    grid->addWidget(control, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    auto* line = styledLabel(caption, TextStyle::caption, QFont::Normal, true);
    line->setWordWrap(true);
    // The caption spans both columns, so it wraps across the full width, under the control as
    // well.
    grid->addWidget(line, 1, 0, 1, 2);
    // Column 0 takes all spare width, so the control keeps its natural size at the trailing edge.
    grid->setColumnStretch(0, 1);
    // The caption is a separate label, so it is also set as the control's accessible description
    // for a screen reader on the focused control.
    control->setAccessibleDescription(caption);
    return holder;
}

}  // namespace

QSize SettingsView::sizeHint() const {
    // The width is at least 460, the minimum set in the constructor, or wider if the page needs
    // more. The height is the page's height at that width when its layout wraps text, else its own
    // hint, floored at 420. For example, a page with minimum width 400 and wrapped height 380 at
    // width 460 gives 460 by 420.
    const int width = std::max(460, page_->minimumSizeHint().width());
    const int height = page_->hasHeightForWidth() ? page_->heightForWidth(width) : page_->sizeHint().height();
    return {width, std::max(420, height)};
}

QString SettingsView::versionText() {
    const QString version = QCoreApplication::applicationVersion();
    // With no application version set, the text falls back to "Version 1.0".
    return "Version " + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

SettingsView::SettingsView(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("settings");
    setWindowTitle("Settings");
    setMinimumSize(460, 420);
    // Only the highlight role is retinted, so the brand colour marks highlighted drawing in this
    // view while every other role follows the inherited palette.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, VaelTheme::brand());
    setPalette(tinted);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Resizable, so the page follows the viewport's width and its wrapping captions reflow instead
    // of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Focus goes to the controls inside, never to the unnamed frame around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    // Kept for sizeHint, which measures the page rather than the scroll area.
    page_ = page;
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* methods = new FormSection("Unlock methods");
    methods_ = methods->form();
    methodRow(methods_, "Master passphrase", "key.fill", "Durable root", VaelTheme::brand());
    // Only this row is kept, because refresh shows it only while a passkey is enrolled; the
    // passphrase row is always shown.
    securityKeyRow_ =
        methodRow(methods_, "Security key", "touchid", "Convenience", systemColor(SystemColor::pink, palette()));
    securityKeyRow_->setObjectName("settings.securityKeyRow");
    column->addWidget(methods);

    auto* security = new FormSection("Security");
    autoLock_ = named(new QComboBox, "settings.autoLock", "Auto-lock");
    const char* choices[] = {"Never", "After 15 minutes", "After 1 hour", "After 4 hours"};
    // Each item carries its minutes from kAutoLockChoices as item data, so refresh finds the
    // stored setting by value, not by position. The loop reads four entries from both arrays, so
    // they must list the same choices in the same order.
    for (int i = 0; i < 4; ++i) autoLock_->addItem(choices[i], kAutoLockChoices[i]);
    // activated fires on a user choice, not on setCurrentIndex, so refresh setting the index never
    // writes the setting back. An index of -1 is ignored.
    connect(autoLock_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) app_.setSetting(settings::autoLockMinutes, autoLock_->itemData(index).toInt());
    });
    // Computed once from the model's lock-screen and sleep flags; refresh never updates this
    // caption.
    const QString autoLockCaption = SettingsViewModel::autoLockCaption(app_.lockScreenLocks(), app_.sleepLocksFirst());
    security->form()->addRow(labelledControl("Auto-lock", autoLockCaption, autoLock_));
    column->addWidget(security);

    auto* ai = new FormSection("AI access");
    killSwitch_ = named(new QCheckBox("Kill switch"), "settings.killSwitch", "Kill switch");
    tintCheckBox(killSwitch_, systemColor(SystemColor::orange, palette()));
    // toggled also fires when refresh calls setChecked with a different state, which sends the
    // model's own value back to it.
    connect(killSwitch_, &QCheckBox::toggled, this, [this](bool on) { app_.setKillSwitchEnabled(on); });
    auto* killCaption =
        styledLabel("Pause all agentic secret use. Agents keep their references but can't inject or reveal any value.",
                    TextStyle::caption, QFont::Normal, true);
    killCaption->setWordWrap(true);
    auto* killColumn = new QVBoxLayout;
    killColumn->setSpacing(2);
    killColumn->addWidget(killSwitch_);
    killColumn->addWidget(killCaption);
    // A row with only a layout spans the form's full width, so the caption wraps under the check
    // box.
    ai->form()->addRow(killColumn);
    column->addWidget(ai);

    auto* server = new FormSection("Server");
    auto* statusHolder = new QWidget;
    auto* statusRow = new QHBoxLayout(statusHolder);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    // The leading stretch pushes the icon and status text to the trailing side, opposite the
    // "Status" label.
    statusRow->addStretch(1);
    statusIcon_ = new QLabel;
    statusIcon_->setFixedSize(16, 16);
    statusRow->addWidget(statusIcon_);
    status_ = new QLabel;
    status_->setObjectName("settings.serverStatus");
    status_->setTextFormat(Qt::PlainText);
    statusRow->addWidget(status_);
    server->form()->addRow(styledLabel("Status", TextStyle::body), statusHolder);
    column->addWidget(server);

    auto* about = new FormSection(QString());
    auto* version = styledLabel(versionText(), TextStyle::body, QFont::Normal, true);
    version->setObjectName("settings.version");
    version->setAccessibleName(versionText());
    version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    about->form()->addRow(styledLabel("Vael", TextStyle::body), version);
    column->addWidget(about);
    column->addStretch(1);

    // Each of these signals re-reads every value, not only the one that changed.
    connect(&app_, &AppModel::isPasskeyEnrolledChanged, this, [this] { refresh(); });
    connect(&app_, &AppModel::isServerConnectedChanged, this, [this] { refresh(); });
    connect(&app_, &AppModel::settingsChanged, this, [this] { refresh(); });
    connect(&app_, &AppModel::killSwitchEnabledChanged, this, [this] { refresh(); });
    // Called once here so the controls start from the model's values before the view is shown.
    refresh();
    autoLock_->setFocus(Qt::OtherFocusReason);
}

void SettingsView::changeEvent(QEvent* event) {
    // A palette change re-derives the status tint and icon from the new palette. The status_ check
    // skips the palette change that setPalette in the constructor sends before the status label
    // exists.
    if (event->type() == QEvent::PaletteChange && status_) refresh();
    QWidget::changeEvent(event);
}

void SettingsView::refresh() {
    // Finds the form row through its label widget and hides the whole row, label and detail.
    methods_->setRowVisible(securityKeyRow_, app_.isPasskeyEnrolled());
    // A stored value outside the choices selects none.
    autoLock_->setCurrentIndex(autoLock_->findData(int(app_.setting(settings::autoLockMinutes))));
    killSwitch_->setChecked(app_.killSwitchEnabled());
    const bool connected = app_.isServerConnected();
    // Connected uses the platform green and "Local only" uses the secondary text colour; the icon
    // and the text share that tint.
    const QColor tint = connected ? systemColor(SystemColor::green, palette()) : VaelTheme::secondaryText(palette());
    statusIcon_->setPixmap(
        SymbolCatalog::pixmap(connected ? "checkmark.seal.fill" : "externaldrive.fill", tint, 16, 2.0));
    status_->setText(connected ? "Connected" : "Local only");
    status_->setAccessibleName(status_->text());
    // Only WindowText changes in the label's own palette, so it keeps every other role it
    // inherits.
    QPalette pal = status_->palette();
    pal.setColor(QPalette::WindowText, tint);
    status_->setPalette(pal);
}

}  // namespace vael
