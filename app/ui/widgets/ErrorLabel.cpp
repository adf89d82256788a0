/*
 * An inline error line, a red triangle beside wrapping red caption text, that stays hidden while
 * it has no message. setMessage passes the text through displayName, shows the widget only for
 * non-empty text, and fades it in when it goes from hidden to shown. restyle draws the icon at the
 * caption's line height and recolours the text, and it runs again on each palette change.
 */
#include "app/ui/widgets/ErrorLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/design/MotionPreference.h"
#include "app/ui/design/SymbolCatalog.h"
#include "app/ui/design/VaelTheme.h"
#include "app/ui/widgets/DisplayText.h"

namespace vael {

ErrorLabel::ErrorLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel), text_(new QLabel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setFont(VaelFont::style(TextStyle::caption));
    restyle();
    // Starts hidden, so the first non-empty message counts as appearing and fades in.
    hide();
}

void ErrorLabel::setMessage(const std::optional<std::string>& message) {
    setMessage(message ? QString::fromStdString(*message) : QString());
}

void ErrorLabel::setMessage(const QString& text) {
    // A message may quote a stored name: nothing in it may reorder or break its line.
    const QString message = displayName(text);
    // Computed before setVisible, so the fade runs only when the widget goes from hidden to shown,
    // not when one message replaces another.
    const bool appearing = isHidden() && !message.isEmpty();
    text_->setText(message);
    setAccessibleName(message);
    text_->setAccessibleName(message);
    setVisible(!message.isEmpty());
    if (appearing) MotionPreference::fadeIn(this);
}

// A hidden label reports no message, even if text_ still holds text.
QString ErrorLabel::message() const { return isHidden() ? QString() : text_->text(); }

void ErrorLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void ErrorLabel::restyle() {
    const QColor red = systemColor(SystemColor::red, palette());
    // The icon's side is the caption font's line height, so it matches the first line of text.
    const int side = QFontMetrics(text_->font()).height();
    icon_->setPixmap(SymbolCatalog::pixmap("exclamationmark.triangle.fill", red, side, devicePixelRatioF()));
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, red);
    text_->setPalette(pal);
}

}  // namespace vael
