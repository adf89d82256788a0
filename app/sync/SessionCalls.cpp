/*
 * Puts every server call of one vault session into a shared CallGroup, so that abandoning the
 * group stops them. SessionCalls builds two wrappers over the same group, one for the sync API and
 * one for the bootstrap API. Each override hands its inner call to inGroup, which refuses the call
 * once the group is abandoned and otherwise runs it while holding a Member of the group. The two
 * wrappers differ only in the error a refused call throws: the sync side throws its offline error,
 * the bootstrap side its abandoned error.
 */
#include "app/sync/SessionCalls.h"

#include <type_traits>
#include <utility>

#include "api/APIError.h"

namespace vael {

namespace {

// Runs one call as a member of the group; one made after the group was given up does not go out.
template <class Call>
auto inGroup(const CallGroup& group, Call&& call, auto abandonedError) {
    // The check comes before the Member is made, so a call started after abandon throws the error
    // the factory builds and never reaches the inner API.
    if (group.abandoned()) throw abandonedError();
    // The Member lives until call() returns or throws, so the call counts as the group's for its
    // whole length.
    const CallGroup::Member member(group);
    return call();
}

class GroupSyncAPI final : public VaelSyncAPI {
public:
    GroupSyncAPI(std::shared_ptr<VaelSyncAPI> inner, std::shared_ptr<const CallGroup> group)
        : inner_(std::move(inner)), group_(std::move(group)) {}

    SyncResponse sync(std::optional<TimePoint> since) override {
        return call([&] { return inner_->sync(since); });
    }
    ItemBody fetchItem(const Uuid& id) override {
        return call([&] { return inner_->fetchItem(id); });
    }
    PushResult putItem(const Uuid& id, const ItemBody& body, std::int64_t expectedRevision) override {
        return call([&] { return inner_->putItem(id, body, expectedRevision); });
    }
    void createItem(const ItemBody& body) override {
        call([&] { inner_->createItem(body); });
    }
    void deleteItem(const Uuid& id) override {
        call([&] { inner_->deleteItem(id); });
    }
    void createCollection(const CollectionRecord& record) override {
        call([&] { inner_->createCollection(record); });
    }
    void patchCollection(const CollectionRecord& record) override {
        call([&] { inner_->patchCollection(record); });
    }
    void deleteCollection(const Uuid& id) override {
        call([&] { inner_->deleteCollection(id); });
    }
    // This one is not routed through call(): it only reports the inner API's count and still
    // answers after abandon.
    std::size_t concurrentFetches() const override { return inner_->concurrentFetches(); }
    // Its requests belong to the group: made while it is the current thread's.
    std::unique_ptr<ItemFetchBatch> fetchItemBatch() override {
        return call([&] { return inner_->fetchItemBatch(); });
    }

private:
    template <class Call>
    std::invoke_result_t<Call> call(Call&& work) {
        // A refused sync call surfaces as an unreachable server, an outcome the sync engine
        // already handles.
        return inGroup(*group_, std::forward<Call>(work), [] { return SyncAPIError::offline(); });
    }

    std::shared_ptr<VaelSyncAPI> inner_;
    std::shared_ptr<const CallGroup> group_;
};

class GroupBootstrapAPI final : public BootstrapAPI {
public:
    GroupBootstrapAPI(std::shared_ptr<BootstrapAPI> inner, std::shared_ptr<const CallGroup> group)
        : inner_(std::move(inner)), group_(std::move(group)) {}

    OrgDTO createOrg(const std::optional<Uuid>& id, const Bytes& nameBlob,
                     const std::optional<Bytes>& nameWrappedKey) override {
        return call([&] { return inner_->createOrg(id, nameBlob, nameWrappedKey); });
    }
    CollectionDTO createCollection(const Uuid& orgId, const std::optional<Uuid>& id,
                                   const std::optional<Uuid>& parentId, const Bytes& nameBlob,
                                   const std::optional<Bytes>& nameWrappedKey, const Bytes& wrappedKey) override {
        return call([&] { return inner_->createCollection(orgId, id, parentId, nameBlob, nameWrappedKey, wrappedKey); });
    }

private:
    template <class Call>
    std::invoke_result_t<Call> call(Call&& work) {
        // Bootstrap calls refused after abandon throw APIError::abandoned() instead of the sync
        // side's offline error.
        return inGroup(*group_, std::forward<Call>(work), [] { return APIError::abandoned(); });
    }

    std::shared_ptr<BootstrapAPI> inner_;
    std::shared_ptr<const CallGroup> group_;
};

}  // namespace

// group_ is declared before syncAPI_ and bootstrapAPI_, so it is already made when both wrappers
// copy it here; declaring it below them would hand both wrappers an empty pointer.
SessionCalls::SessionCalls(std::shared_ptr<VaelSyncAPI> sync, std::shared_ptr<BootstrapAPI> bootstrap)
    : syncAPI_(std::make_shared<GroupSyncAPI>(std::move(sync), group_)),
      bootstrapAPI_(std::make_shared<GroupBootstrapAPI>(std::move(bootstrap), group_)) {}

}  // namespace vael
