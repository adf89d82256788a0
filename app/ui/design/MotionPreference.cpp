#include "app/ui/design/MotionPreference.h"

#include "app/ui/design/NextTurn.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

namespace vael::MotionPreference {

namespace {

// The portal answers a variant holding a variant; no answer means no preference.
bool portalReducesMotion() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", "Read");
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    QVariant value = reply.arguments().first();
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.userType() == QMetaType::Bool && !value.toBool();
}

bool& preference() {
    static bool value = qEnvironmentVariable("VAEL_REDUCE_MOTION") == QLatin1String("1") || portalReducesMotion();
    return value;
}

// The ground colour at `cover` opacity over the image of one part of a page, in that part's place.
// Drawing the image each frame is one copy and one fill, where a veil over the live widgets would
// draw every widget beneath it again. The mouse and the keyboard go through it.
class Veil final : public QWidget {
public:
    Veil(QWidget* page, const DrawnPart& part, double cover) : QWidget(page), image_(part.image), cover_(cover) {
        setObjectName("pageVeil");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(QRect(part.widget->mapTo(page, QPoint(0, 0)), part.widget->size()));
    }
    void setCover(double cover) {
        cover_ = cover;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, image_);
        QColor ground = palette().color(QPalette::Window);
        ground.setAlphaF(static_cast<float>(cover_));
        painter.fillRect(rect(), ground);
    }

private:
    QPixmap image_;
    double cover_;
};

// The veils over a page while it comes forward. Once lifted they go one a turn, so each part draws
// itself in a turn of its own. A resize of the page leaves their images behind, a widget it gains is
// not in them, and a key or a click must be answered on the live page: then they all go at once, as
// they do when the page's content changes (showLive).
class Lift final : public QObject {
public:
    static constexpr const char* kName = "vael.lift";

    Lift(QWidget* page, const std::vector<DrawnPart>& parts, int ms, double cover) : QObject(page), page_(page) {
        setObjectName(kName);
        for (const DrawnPart& part : parts) {
            // A part hidden since it was drawn (a scroll bar the content turned out not to need) shows nothing.
            if (!part.widget || part.image.isNull() || (part.widget != page && !page->isAncestorOf(part.widget)) ||
                !part.widget->isVisibleTo(page))
                continue;
            auto* veil = new Veil(page, part, cover);
            veil->show();
            veils_.emplace_back(veil);
        }
        page->installEventFilter(this);
        qApp->installEventFilter(this);
        auto* lift = new QVariantAnimation(this);
        lift->setDuration(ms);
        lift->setStartValue(cover);
        lift->setEndValue(0.0);
        lift->setEasingCurve(QEasingCurve::OutCubic);
        connect(lift, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            for (Veil* veil : veils_)
                if (veil) veil->setCover(value.toDouble());
        });
        connect(lift, &QVariantAnimation::finished, this, &Lift::handOver);
        lift->start();
    }

    void dropVeils() {
        for (Veil* veil : veils_) delete veil;
        veils_.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_) {
            if (event->type() == QEvent::Resize) dropVeils();
            // A sheet or banner arriving is missing from the images: the live page shows it.
            if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
                dropVeils();
        }
        if (answersInput(event->type()) && !veils_.empty()) dropVeils();
        return false;
    }

private:
    static bool answersInput(QEvent::Type type) {
        return type == QEvent::KeyPress || type == QEvent::ShortcutOverride || type == QEvent::MouseButtonPress ||
               type == QEvent::MouseButtonDblClick || type == QEvent::Wheel || type == QEvent::InputMethod;
    }
    void handOver() {
        if (veils_.empty()) {
            deleteLater();
            return;
        }
        delete veils_.back();
        veils_.pop_back();
        nextTurn(this, [this] { handOver(); });
    }

    QWidget* page_;
    std::vector<QPointer<Veil>> veils_;
};

}  // namespace

bool reduced() { return preference(); }

ScopedPreference::ScopedPreference(bool reduce) : previous_(preference()) { preference() = reduce; }

ScopedPreference::~ScopedPreference() { preference() = previous_; }

void fadeIn(QWidget* widget) {
    if (!widget || reduced()) return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The effect goes once the fade is over, so later drawing is the widget's own.
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start();
}

void unveil(QWidget* page, int ms, double cover, const std::vector<DrawnPart>& drawn) {
    if (!page || reduced()) return;
    // Images of another size than their part (the window resized since) would show it wrongly. A part
    // left undrawn, hidden when it was laid out, gets no veil.
    const bool current = !drawn.empty() && std::all_of(drawn.begin(), drawn.end(), [](const DrawnPart& part) {
        return !part.widget || part.image.isNull() ||
               part.image.deviceIndependentSize().toSize() == part.widget->size();
    });
    if (!current) {
        new Lift(page, {{page, page->grab()}}, ms, cover);
        return;
    }
    new Lift(page, drawn, ms, cover);
}

void showLive(QWidget* page) {
    if (!page) return;
    if (auto* lift = page->findChild<QObject*>(Lift::kName, Qt::FindDirectChildrenOnly))
        static_cast<Lift*>(lift)->dropVeils();
}

QEasingCurve spring() {
    // A lightly damped spring (damping fraction 0.85) barely overshoots.
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(0.6);
    return curve;
}

void animate(QObject* owner, QVariantAnimation*& slot, double from, double to, int ms, const QEasingCurve& curve,
             std::function<void(double)> step) {
    if (reduced() || !owner) {
        if (slot) slot->stop();
        step(to);
        return;
    }
    if (!slot) slot = new QVariantAnimation(owner);
    slot->stop();
    QObject::disconnect(slot, &QVariantAnimation::valueChanged, nullptr, nullptr);
    QObject::connect(slot, &QVariantAnimation::valueChanged, owner,
                     [step = std::move(step)](const QVariant& value) { step(value.toDouble()); });
    slot->setDuration(ms);
    slot->setEasingCurve(curve);
    slot->setStartValue(from);
    slot->setEndValue(to);
    slot->start();
}

}  // namespace vael::MotionPreference
