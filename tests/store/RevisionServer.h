#pragma once

// A server that checks revisions as the real one does, shared by several devices, each reaching it
// through a line that may fail a call before it arrives or cut its answer after the server acted.

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "store/VaelSyncAPI.h"

namespace vael::test {

class RevisionServer {
public:
    std::mutex mutex;  // held by each call
    std::map<Uuid, ItemBody> items;
    std::int64_t nextRevision = 100;
    TimePoint now{};

    ItemBody fetch(const Uuid& id) const {
        const auto found = items.find(id);
        if (found == items.end()) throw SyncAPIError::notFound();
        return found->second;
    }
    std::int64_t put(const Uuid& id, const ItemBody& body, std::int64_t expectedRevision) {
        const auto current = fetch(id).revision;
        if (current != expectedRevision) throw SyncAPIError::conflict(current);
        auto stored = body;
        stored.revision = nextRevision++;
        items[id] = stored;
        return stored.revision;
    }
    SyncResponse listing() {
        SyncResponse response;
        now += std::chrono::seconds(1);
        response.now = now;
        for (const auto& [id, item] : items)
            response.items.push_back({.id = id,
                                      .collectionId = item.collectionId,
                                      .revision = item.revision,
                                      .updatedAt = item.updatedAt,
                                      .deleted = false});
        return response;
    }
};

// One device's line to the server. `fault` is asked before each call: it may fail the call before the
// server sees it, or let the server act and lose the answer.
class FaultyLine final : public VaelSyncAPI {
public:
    enum class Fault { none, before, answerLost };

    FaultyLine(std::shared_ptr<RevisionServer> server, std::function<Fault()> fault)
        : server_(std::move(server)), fault_(std::move(fault)) {}

private:
    template <class Act>
    auto call(Act&& act) {
        const auto fault = fault_ ? fault_() : Fault::none;
        if (fault == Fault::before) throw SyncAPIError::transport("connection reset");
        std::lock_guard lock(server_->mutex);
        auto answer = act();
        if (fault == Fault::answerLost) throw SyncAPIError::transport("answer cut");
        return answer;
    }

public:
    SyncResponse sync(std::optional<TimePoint>) override {
        return call([&] { return server_->listing(); });
    }
    ItemBody fetchItem(const Uuid& id) override {
        return call([&] { return server_->fetch(id); });
    }
    PushResult putItem(const Uuid& id, const ItemBody& body, std::int64_t expectedRevision) override {
        return call([&] { return PushResult{server_->put(id, body, expectedRevision)}; });
    }
    void createItem(const ItemBody& body) override {
        call([&] {
            if (server_->items.contains(body.id)) throw SyncAPIError::conflict(server_->items[body.id].revision);
            server_->items[body.id] = body;
            return 0;
        });
    }
    void deleteItem(const Uuid& id) override {
        call([&] { return server_->items.erase(id); });
    }
    void createCollection(const CollectionRecord&) override {}
    void patchCollection(const CollectionRecord&) override {}
    void deleteCollection(const Uuid&) override {}

private:
    std::shared_ptr<RevisionServer> server_;
    std::function<Fault()> fault_;
};

}  // namespace vael::test
