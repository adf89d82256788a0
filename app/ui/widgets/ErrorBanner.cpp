/*
 * Shows the app model's current error message in a red-tinted banner and hides itself when there
 * is none. The constructor lays out the icon, wrapping text and close button, then connects
 * errorMessageChanged to follow, which copies the message in. The close button clears the message
 * in the model rather than hiding the banner, so the banner hides only by following the model.
 */
#include "app/ui/widgets/ErrorBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "app/model/AppModel.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/widgets/DisplayText.h"

namespace vael {

ErrorBanner::ErrorBanner(AppModel& app, QWidget* parent) : QFrame(parent), app_(app) {
    setObjectName("errorBanner");
    setAccessibleName("Error");
    const QColor red = systemColor(SystemColor::red, palette());
    // The same red is used at 12% opacity for the background and 35% for the bottom border. The
    // selector matches only this frame's object name, so the child widgets keep their own style.
    setStyleSheet(QStringLiteral("#errorBanner { background: rgba(%1, %2, %3, 0.12); border-bottom: 1px solid rgba(%1, %2, %3, 0.35); }")
                      .arg(red.red())
                      .arg(red.green())
                      .arg(red.blue()));

    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolCatalog::pixmap("exclamationmark.triangle.fill", red, 16, devicePixelRatioF()));
    text_ = new QLabel(this);
    text_->setObjectName("errorBannerText");
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    // A sentence may carry a command to copy.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    close_ = new QToolButton(this);
    close_->setObjectName("errorBannerClose");
    close_->setAutoRaise(true);
    close_->setIcon(SymbolCatalog::icon("xmark", VaelTheme::secondaryText(palette()), 12));
    close_->setToolTip("Dismiss");
    close_->setAccessibleName("Dismiss");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(icon);
    row->addWidget(text_, 1);
    row->addWidget(close_);

    connect(close_, &QToolButton::clicked, this, [this] { app_.setErrorMessage(std::nullopt); });
    connect(&app_, &AppModel::errorMessageChanged, this, &ErrorBanner::follow);
    follow();
}

void ErrorBanner::follow() {
    const auto& message = app_.errorMessage();
    // A message may quote a stored name: nothing in it may reorder or break its line.
    text_->setText(message ? displayName(*message) : QString());
    text_->setAccessibleName(text_->text());
    // Visibility follows whether a message is present, so an empty message still shows the banner.
    setVisible(message.has_value());
}

}  // namespace vael
