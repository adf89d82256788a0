#pragma once

#include <QObject>
#include <QTimer>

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

}  // namespace vael
