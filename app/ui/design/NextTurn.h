#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>

namespace vael {

// Runs `step` in a later turn of the event loop, once `context` is still there. A zero timer, not a
// queued call: the loop runs its timers (an animation's frames, a spinner's) only once no queued call
// waits, so steps queued one after another would run as one long turn.
inline void nextTurn(QObject* context, std::function<void()> step) {
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        timer->deleteLater();
        step();
    });
    timer->start(0);
}

// Runs `step(0)` to `step(count - 1)`, each in a later turn of its own, for as long as the application
// runs: work done while it waits for the owner, so that keys and paints go on between the steps.
// `step` should hold nothing that must be freed before the application ends.
inline void eachInTurns(std::size_t count, void (*step)(std::size_t)) {
    struct Next {
        std::size_t index, count;
        void (*step)(std::size_t);
        void operator()() const {
            step(index);
            if (index + 1 < count) QTimer::singleShot(0, Next{index + 1, count, step});
        }
    };
    if (count > 0) QTimer::singleShot(0, Next{0, count, step});
}

// Runs `step` in the turn after `widget`'s window is first drawn: work the first frame does not
// show waits until that frame is on screen. Nothing runs if the window goes before it is drawn.
inline void afterFirstFrame(QWidget* widget, std::function<void()> step) {
    class FirstPaint final : public QObject {
    public:
        FirstPaint(QWidget* window, std::function<void()> step) : QObject(window), step_(std::move(step)) {
            window->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                nextTurn(watched, std::move(step_));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> step_;
    };
    new FirstPaint(widget->window(), std::move(step));
}

}  // namespace vael
