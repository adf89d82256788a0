/*
 * Queues credential-capture requests from agent threads and shows the oldest on the presenter's
 * thread. present() pushes a Request holding a promise onto the shared queue, posts publishHead()
 * and blocks on the future. resume() takes a request out by id, republishes the head and then
 * fulfils its promise. close() empties the queue and answers each request with nothing. The
 * queue's mutex guards only the deque and the open flag: refusal checks and promise answers run
 * outside it, and pending_ is the head as last published.
 */
#include "app/model/LiveCredentialCapturePresenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace vael {

LiveCredentialCapturePresenter::LiveCredentialCapturePresenter(QObject* parent)
    : QObject(parent), queue_(std::make_shared<Queue>()) {}

LiveCredentialCapturePresenter::~LiveCredentialCapturePresenter() { close(); }

std::optional<CapturedCredential> LiveCredentialCapturePresenter::present(
    const std::string& origin, const std::optional<std::string>& suggestedName, const Refusal& refusal) {
    // On the presenter's own thread, get() would block the event loop that must deliver the
    // answer.
    if (QThread::currentThread() == thread()) return std::nullopt;
    auto request = std::make_shared<Request>();
    request->pending = Pending{Uuid::random(), origin, suggestedName};
    request->refusal = refusal;
    auto answer = request->answer.get_future();
    {
        std::lock_guard lock(queue_->mutex);
        // The flag is read under the same lock as the push, and close() swaps the queue out under
        // that lock. A request is therefore either refused here or swapped out and answered by
        // close(); it never waits unanswered.
        if (!queue_->open) return std::nullopt;
        queue_->waiting.push_back(request);
    }
    // The caller holds this presenter, so it is alive for the post; the queue answers a request
    // that outlives it.
    QMetaObject::invokeMethod(this, [this] { publishHead(); }, Qt::QueuedConnection);
    return answer.get();
}

void LiveCredentialCapturePresenter::open() {
    std::lock_guard lock(queue_->mutex);
    queue_->open = true;
}

void LiveCredentialCapturePresenter::close() {
    std::deque<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->open = false;
        waiting.swap(queue_->waiting);
    }
    // These requests have left the queue, so no resume() can find them and each promise is set
    // once.
    for (auto& request : waiting) request->answer.set_value(std::nullopt);
    publishHead();
}

LiveCredentialCapturePresenter::Waiting::iterator LiveCredentialCapturePresenter::position(Waiting& waiting,
                                                                                         const Uuid& id) {
    return std::find_if(waiting.begin(), waiting.end(), [&](const auto& request) { return request->pending.id == id; });
}

std::optional<std::string> LiveCredentialCapturePresenter::refusal(const Uuid& id,
                                                                   const CapturedCredential& credential) const {
    std::shared_ptr<Request> asked;
    {
        std::lock_guard lock(queue_->mutex);
        const auto found = position(queue_->waiting, id);
        if (found == queue_->waiting.end()) return std::nullopt;
        asked = *found;
    }
    // Only this thread answers a waiting request, so its caller still waits while the check runs;
    // the check reads the vault, so the queue is not held meanwhile.
    return asked->refusal ? asked->refusal(credential) : std::nullopt;
}

void LiveCredentialCapturePresenter::resume(const Uuid& id, std::optional<CapturedCredential> result) {
    std::shared_ptr<Request> answered;
    {
        std::lock_guard lock(queue_->mutex);
        auto& waiting = queue_->waiting;
        const auto found = position(waiting, id);
        if (found == waiting.end()) return;
        answered = *found;
        // The request is erased under the lock before its promise is set, so a second answer for
        // the same id finds nothing and returns rather than setting the promise twice.
        waiting.erase(found);
    }
    // The head is republished before the answer wakes the caller, so the sheet moves on to the
    // next request.
    publishHead();
    answered->answer.set_value(std::move(result));
}

void LiveCredentialCapturePresenter::publishHead() {
    std::optional<Pending> head;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->waiting.empty()) head = queue_->waiting.front()->pending;
    }
    // Pending compares ids only, so an unchanged head emits no signal.
    if (head == pending_) return;
    pending_ = std::move(head);
    emit pendingChanged();
}

}  // namespace vael
