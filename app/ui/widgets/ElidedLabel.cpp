/*
 * Fits a plain-text string, which may be a secret, into a label of limited width and line count by
 * leaving out characters from its middle. elideMiddle lays the text out with QTextLayout; when it
 * needs too many lines, it binary-searches how many characters to keep around an ellipsis, then
 * returns the fitting lines joined by newlines. ElidedLabel keeps the full text and reruns this on
 * each resize, font change or wrap mode change. Each string made along the way is overwritten,
 * where nothing shares it, before it is dropped.
 */
#include "app/ui/widgets/ElidedLabel.h"

#include <QEvent>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace vael {

namespace {

// A label may show a secret: the copies made while fitting it are overwritten before they are
// let go, where nothing else shares them.
void wipe(QString& text) {
    // isDetached is true only when no other QString shares the buffer; a shared buffer is only
    // cleared, since overwriting it would also blank the other copies.
    if (text.isDetached()) std::fill(text.begin(), text.end(), QChar(u'\0'));
    text.clear();
}
void wipe(QStringList& lines) {
    for (auto& line : lines) wipe(line);
}

// The lines `text` takes at `width`, each as its own string; more than `maxLines` answers nothing.
std::optional<QStringList> linesOf(const QString& text, const QFont& font, int width, int maxLines,
                                   QTextOption::WrapMode wrap) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (;;) {
        auto line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
        // Stops one line past maxLines, which is enough to know the text does not fit without
        // laying out the rest.
        if (lines.size() > maxLines) break;
    }
    layout.endLayout();
    if (lines.size() > maxLines) {
        wipe(lines);
        return std::nullopt;
    }
    return lines;
}

QString shortened(const QString& text, qsizetype kept) {
    // The kept characters are split with the odd one at the front: keeping 5 gives 3 in front of
    // the ellipsis and 2 after it.
    auto front = (kept + 1) / 2;
    auto back = kept / 2;
    // Never split a surrogate pair.
    if (front > 0 && text.at(front - 1).isHighSurrogate()) --front;
    if (back > 0 && text.at(text.size() - back).isLowSurrogate()) --back;
    return text.left(front) + QChar(0x2026) + text.right(back);
}

QString joined(QStringList& lines) {
    QString text = lines.join('\n');
    wipe(lines);
    return text;
}

}  // namespace

QString elideMiddle(const QString& text, const QFont& font, int width, int maxLines, QTextOption::WrapMode wrap) {
    const auto linesOf = [&](const QString& candidate, const QFont& f, int w, int most) {
        return vael::linesOf(candidate, f, w, most, wrap);
    };
    // A zero or negative width, as before the label is first laid out, returns the text unchanged.
    if (width <= 0) return text;
    if (auto lines = linesOf(text, font, width, maxLines)) return joined(*lines);
    qsizetype low = 0;
    // The full text has already failed, so the search starts one below its length and finds the
    // largest kept count that fits. For a length of 10, the first try keeps 5, then moves up or
    // down.
    qsizetype high = text.size() - 1;
    while (low < high) {
        const auto middle = (low + high + 1) / 2;
        QString candidate = shortened(text, middle);
        if (auto lines = linesOf(candidate, font, width, maxLines)) {
            low = middle;
            wipe(*lines);
        } else {
            high = middle - 1;
        }
        wipe(candidate);
    }
    QString best = shortened(text, low);
    auto lines = linesOf(best, font, width, maxLines);
    // If even the ellipsis alone does not fit, it is returned as it is.
    if (!lines) return best;
    QString shown = joined(*lines);
    wipe(best);
    return shown;
}

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setBreakAnywhere(bool anywhere) {
    wrap_ = anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    relayout();
}

void ElidedLabel::setFullText(const QString& text) {
    // The same text returns early unless nothing is shown yet, as before the first layout.
    if (text == full_ && !this->text().isEmpty()) return;
    QString old = std::exchange(full_, text);
    setAccessibleName(text);
    relayout();
    wipe(old);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Width 0 lets the label shrink to any width. The height is one line for each shown line, at
    // least one and at most maxLines.
    return {0, fontMetrics().lineSpacing() * std::min(maxLines_, std::max<int>(1, text().count('\n') + 1))};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) relayout();
}

void ElidedLabel::relayout() {
    QString shown = elideMiddle(full_, font(), contentsRect().width(), maxLines_, wrap_);
    // setText runs only on a real change, and the replaced text is wiped once the label no longer
    // holds it.
    if (shown != text()) {
        QString old = text();
        setText(shown);
        wipe(old);
    }
    wipe(shown);
}

}  // namespace vael
