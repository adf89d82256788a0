#include <gtest/gtest.h>

#include "ItemFixtures.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;

// The window's website save meets a newer revision on the server, whose copy cannot be fetched now:
// the save is refused, and right after the refusal the item holds what it held before, nothing of the
// refused website is queued, and the next pull is to fetch the server's copy.
TEST(RefusedSave, AWebsiteSaveTheServerRefusesLeavesNoTrace) {
    OpenVault v;
    v.connect();
    const auto id = v.item("mail");
    await(v.m.updateItemWebsite(id, std::string("https://old.example"), false));
    const auto before = *v.peek->item(id);

    v.api->duringPut = [] { throw SyncAPIError::conflict(3); };
    EXPECT_THROW(await(v.m.updateItemWebsite(id, std::string("https://refused.example"), false)), SyncAPIError);

    EXPECT_EQ(v.payloadOf(id).url, "https://old.example");
    EXPECT_EQ(v.peek->item(id)->contentBlob, before.contentBlob);
    EXPECT_EQ(v.peek->item(id)->revision, before.revision);
    EXPECT_TRUE(v.peek->pendingOps().empty());
    EXPECT_EQ(v.peek->itemsToFetch(), std::vector<Uuid>{id});
}

}  // namespace
}  // namespace vael
