/*
 * Builds the function a session calls for its agent item source. It copies the context's default
 * project and group into the source's defaults and builds a store-backed source from the context's
 * store, vault, sync engine and presenter plus the captured clock. Name tagging is started in the
 * background before the source is returned.
 */
#include "app/model/StoreItemSourceFactory.h"

#include "app/agent/ops/StoreVaultItemSource.h"

namespace vael {

ItemSourceFactory storeItemSourceFactory(std::shared_ptr<const Clock> clock) {
    return [clock = std::move(clock)](const ItemSourceContext& context) -> std::shared_ptr<VaultItemSource> {
        StoreVaultItemSource::Defaults defaults{context.defaultProjectID, context.defaultProjectName,
                                                context.defaultCollectionID, context.defaultCollectionName,
                                                context.defaultCollectionKey};
        auto source = std::make_shared<StoreVaultItemSource>(context.store, context.vault, std::move(defaults),
                                                             context.syncEngine, context.capturePresenter, clock);
        source->tagNamesInBackground();
        return source;
    };
}

}  // namespace vael
