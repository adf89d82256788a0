#pragma once

#include <memory>

#include "api/BootstrapAPI.h"
#include "api/CallGroup.h"
#include "store/VaelSyncAPI.h"

namespace vael {

// One open vault's way to the server: the calls of its engine and coordinator, which its lock or the
// application's quit gives up at once (abandon()), so that nothing waits on a server that does not
// answer. A call given up, or made once the calls were given up, fails as the server being
// unreachable: the engine keeps the change queued for the next session.
class SessionCalls {
public:
    SessionCalls(std::shared_ptr<VaelSyncAPI> sync, std::shared_ptr<BootstrapAPI> bootstrap);

    const std::shared_ptr<VaelSyncAPI>& syncAPI() const { return syncAPI_; }
    const std::shared_ptr<BootstrapAPI>& bootstrapAPI() const { return bootstrapAPI_; }
    void abandon() { group_->abandon(); }

private:
    std::shared_ptr<CallGroup> group_ = std::make_shared<CallGroup>();
    std::shared_ptr<VaelSyncAPI> syncAPI_;
    std::shared_ptr<BootstrapAPI> bootstrapAPI_;
};

}  // namespace vael
