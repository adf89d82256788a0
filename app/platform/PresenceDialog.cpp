#include "app/platform/PresenceDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEvent>
#include <QInputEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/agent/PromptText.h"
#include "core/text/UnicodeText.h"

namespace vael {

namespace {

// A longer reason scrolls inside its box, so the buttons always stay in view.
constexpr int kMaxReasonLines = 8;
// No name is shortened below this many average character widths, ellipsis included.
constexpr int kShortestName = 6;

// The reason as plain text, wrapped between words or, for a word wider than the dialog, anywhere;
// as tall as its lines at `width`, up to kMaxReasonLines. Only when the reason would scroll are the
// names quoted in it shortened, in the middle and by their width in the dialog's font, until it
// fits: the sentences around them, which say what the owner agrees to, are never cut.
class ReasonText final : public QTextEdit {
public:
    ReasonText(const QString& text, int width, QWidget* parent)
        : QTextEdit(parent), reason_(promptPieces(text.toStdString())), width_(width) {
        setObjectName(QStringLiteral("reasonText"));
        setAccessibleName(QStringLiteral("Reason"));
        setAcceptRichText(false);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::NoFocus);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Wrapped at the width the names are fitted to: before it is laid out the box is far
        // narrower, and a reason measured there would look too long to fit.
        setLineWrapMode(QTextEdit::FixedPixelWidth);
        setLineWrapColumnOrWidth(width_);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A scroll bar only once nothing else fits: shown while fitting, it would narrow the box the
        // names were fitted to.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        // Laid out, the box may be narrower than the dialog planned: the names are fitted to it.
        if (viewport()->width() != width_) {
            width_ = viewport()->width();
            setLineWrapColumnOrWidth(width_);
            fit();
        } else {
            fitHeight();
        }
    }
    void changeEvent(QEvent* event) override {
        QTextEdit::changeEvent(event);
        if (event->type() == QEvent::FontChange) fit();
    }

private:
    int neededHeight() const { return static_cast<int>(std::ceil(document()->size().height())); }
    int visibleHeight() const { return fontMetrics().lineSpacing() * kMaxReasonLines; }

    // The reason with every name wider than `widest` pixels cut in the middle to it; every name
    // whole when negative.
    QString shown(int widest) const {
        QString text;
        for (const auto& piece : reason_) {
            text += piece.name && widest >= 0 ? shortened(piece.text, widest) : QString::fromStdString(piece.text);
        }
        return text;
    }

    // The name cut to the most columns that draw no wider than `widest` pixels.
    QString shortened(const std::string& name, int widest) const {
        const auto drawn = [&](std::size_t columns) {
            return QString::fromStdString(shortenedPromptName(name, columns));
        };
        // `fits` is the answer when nothing wider draws narrow enough; `fitsNot` does not fit.
        std::size_t fits = 1;
        std::size_t fitsNot = displayColumns(name) + 1;
        while (fitsNot - fits > 1) {
            const auto middle = fits + (fitsNot - fits) / 2;
            (fontMetrics().horizontalAdvance(drawn(middle)) <= widest ? fits : fitsNot) = middle;
        }
        return drawn(fits);
    }

    void showNames(int widest) {
        setPlainText(shown(widest));
        // Laid out at once, to be measured.
        document()->setTextWidth(width_);
    }

    // The widest names that still let the reason fit: found by halving, each try laid out as shown.
    void fit() {
        showNames(-1);
        int wide = 0;
        for (const auto& piece : reason_)
            if (piece.name) wide = std::max(wide, fontMetrics().horizontalAdvance(QString::fromStdString(piece.text)));
        int narrow = fontMetrics().averageCharWidth() * kShortestName;
        if (neededHeight() > visibleHeight() && wide > narrow) {
            // `narrow` is the answer when nothing wider fits; `wide` does not fit.
            while (wide - narrow > 1) {
                const int middle = narrow + (wide - narrow) / 2;
                showNames(middle);
                (neededHeight() > visibleHeight() ? wide : narrow) = middle;
            }
            showNames(narrow);
        }
        setVerticalScrollBarPolicy(neededHeight() > visibleHeight() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        fitHeight();
    }

    void fitHeight() {
        setFixedHeight(std::clamp(neededHeight(), fontMetrics().lineSpacing(), visibleHeight()) + 2 * frameWidth());
    }

    std::vector<PromptPiece> reason_;
    int width_;
};

bool isKey(const QEvent* event) {
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
           event->type() == QEvent::ShortcutOverride;
}

bool isPressing(const QEvent* event, std::initializer_list<int> keys) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    return std::ranges::find(keys, static_cast<const QKeyEvent*>(event)->key()) != keys.end();
}

// Keys that press a button, or cancel.
bool isAnswerKey(const QEvent* event) {
    return isPressing(event, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select, Qt::Key_Escape});
}

bool isPress(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            return true;
        default:
            return false;
    }
}

}  // namespace

PresenceDialog::PresenceDialog(const QString& reason, QWidget* parent, InputClock now)
    : QDialog(parent), guard_(kAnswerGuard, std::move(now)) {
    setWindowTitle(QStringLiteral("Vael"));
    setAccessibleName(QStringLiteral("Confirm it's you"));  // read by what it asks, not by the application
    setWindowModality(Qt::ApplicationModal);
    // Requests from agents arrive while Vael is in the background.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* heading = new QLabel(QStringLiteral("Confirm it's you"), this);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);

    auto* layout = new QVBoxLayout(this);
    const auto margins = layout->contentsMargins();
    // Room for a sentence per line; a long reason wraps within it rather than widening the dialog.
    const int textWidth = fontMetrics().averageCharWidth() * 48;
    setFixedWidth(textWidth + margins.left() + margins.right());
    auto* reasonText = new ReasonText(reason, textWidth, this);

    auto* next = new QLabel(QStringLiteral("Your system will ask for your fingerprint or password next."), this);
    next->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    // A plain button, without the stop symbol some styles give the standard Cancel.
    auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* proceed = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    proceed->setObjectName(QStringLiteral("continueButton"));
    for (auto* button : {cancel, proceed}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        // A click never moves the focus: one that the guard ignored must not leave "Continue" to
        // a later Return.
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
    }
    // However a button is pressed (mouse, key, assistive technology), the guard decides.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { answer(Accepted); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { answer(Rejected); });
    setTabOrder(cancel, proceed);
    cancel->setFocus();

    layout->addWidget(heading);
    layout->addWidget(reasonText);
    layout->addWidget(next);
    layout->addWidget(buttons);
    installEventFilter(this);
}

void PresenceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The button box has just made its accepting button the default: Return must not approve.
    for (auto* button : findChildren<QPushButton*>()) button->setDefault(false);
    // Shown is not yet on screen: the guard starts when the window is first exposed, and every
    // input reaches the window before any of its widgets.
    if (auto* window = windowHandle(); window && window != watchedWindow_) {
        watchedWindow_ = window;
        window->installEventFilter(this);
        if (window->isExposed()) guard_.exposed();
    }
}

bool PresenceDialog::swallows(const QEvent* event) const {
    if (!isKey(event) && !isPress(event)) return false;
    if (!guard_.inputCounts(static_cast<const QInputEvent*>(event)->timestamp())) return true;
    // A key held down since before the guard ended repeats after it: only a fresh press answers.
    return isAnswerKey(event) && static_cast<const QKeyEvent*>(event)->isAutoRepeat();
}

void PresenceDialog::answer(DialogCode code) {
    if (guard_.actionCounts()) done(code);
}

void PresenceDialog::closeEvent(QCloseEvent* event) {
    // The window's own close button sits where the last prompt's did.
    if (event->spontaneous() && !guard_.actionCounts()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool PresenceDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ && event->type() == QEvent::Expose && watchedWindow_->isExposed()) guard_.exposed();
    // A click or key meant for another window, or for the prompt this one replaced, must not answer
    // it nor move its focus; a press swallowed here leaves the button up, so its release clicks
    // nothing either.
    if (swallows(event)) {
        event->accept();
        return true;
    }
    // Return answers with the focused button, as Space does; neither button is a default.
    if (event->type() == QEvent::KeyPress && isPressing(event, {Qt::Key_Return, Qt::Key_Enter})) {
        if (auto* button = qobject_cast<QPushButton*>(watched); button && button == focusWidget()) {
            button->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool DialogPresencePrompt::ask(const std::string& reason) { return ask(reason, Withdrawal::never()); }

bool DialogPresencePrompt::ask(const std::string& reason, Withdrawal& withdrawal) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || QCoreApplication::closingDown()) return false;

    bool answer = false;
    const std::uint64_t asked = dismissals_.load();
    auto show = [this, asked, &answer, &withdrawal, app, text = QString::fromStdString(reason)] {
        // Dismissed or withdrawn between the question and its turn on this thread: never shown.
        if (asked != dismissals_.load() || withdrawal.withdrawn()) return;
        PresenceDialog dialog(text, nullptr, now_);
        const QPointer<PresenceDialog> shown(&dialog);
        // Posted even when already withdrawn: exec() runs it first thing.
        const auto listening = withdrawal.listen([app, shown] {
            QMetaObject::invokeMethod(app, [shown] { if (shown) shown->reject(); }, Qt::QueuedConnection);
        });
        showing_.append(&dialog);
        dialog.raise();
        dialog.activateWindow();
        answer = dialog.exec() == QDialog::Accepted && asked == dismissals_.load() && !withdrawal.withdrawn();
        showing_.removeAll(&dialog);
    };
    if (QThread::currentThread() == app->thread())
        show();
    else if (!QMetaObject::invokeMethod(app, show, Qt::BlockingQueuedConnection))
        return false;
    return answer;
}

void DialogPresencePrompt::dismissAll() {
    ++dismissals_;
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    auto close = [this] {
        for (const auto& dialog : QList<QPointer<PresenceDialog>>(showing_))
            if (dialog) dialog->reject();
    };
    if (QThread::currentThread() == app->thread())
        close();
    else
        QMetaObject::invokeMethod(app, close, Qt::QueuedConnection);
}

}  // namespace vael
