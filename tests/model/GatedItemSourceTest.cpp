// The session's item source behind the default group's gate, over a real replica and vault crypto.
#include <future>

#include "agent/OpsFixtures.h"
#include "agent/RecordingSource.h"
#include "app/model/GatedItemSource.h"

using namespace vael;
using namespace vael::testing;
using namespace std::chrono_literals;
using Op = VaultUDSRequest::Op;

namespace {

VaultUDSRequest capture(std::optional<std::string> url) {
    auto r = request(Op::capture);
    r.url = std::move(url);
    return r;
}

CapturedCredential login(std::string name, std::string password) {
    return CapturedCredential{std::move(name), std::nullopt, std::move(password), std::nullopt,
                              UDSAIAccess::humanGated, std::nullopt};
}

}  // namespace

// The default group's gate is what a key rotation waits on: an open sheet must not hold it, and the
// login entered afterwards is sealed under the key the rotation left.
TEST(ItemSourceCapture, AnOpenSheetHoldsUpNoRotationAndItsAnswerLandsUnderTheNewKey) {
    OpsEnv env;
    auto gate = std::make_shared<DefaultGroupGate>();
    GatedItemSource gated(env.source, gate);
    env.presenter->hold();
    env.presenter->script(login("GitHub", "pw-after-rotation"));
    auto capturing = std::async(std::launch::async, [&] { return gated.captureSecret(capture("https://github.com")); });
    env.presenter->waitForCalls(1);

    // A rotation while the sheet is open: hold, switch the group's key in the store and the source.
    auto holding = std::async(std::launch::async, [&] { gate->hold(); });
    const bool rotationWent = holding.wait_for(30s) == std::future_status::ready;
    if (!rotationWent) env.presenter->release();  // end the test rather than hang it
    ASSERT_TRUE(rotationWent) << "the open sheet holds the rotation up";
    const auto newKey = env.vault->newCollectionKey();
    auto groupName = env.vault->sealBlob(SecureBytes(std::string_view("local")), kDefaultGroup, newKey);
    auto group = *env.store->collection(kDefaultGroup);
    group.nameBlob = groupName.blob;
    group.wrappedKey = env.vault->wrapCollectionKeyToSelf(newKey, kDefaultGroup);
    env.store->upsertCollection(group);
    auto projectName = env.vault->sealBlob(SecureBytes(std::string_view("Personal")), kDefaultProject, newKey);
    env.store->upsertProject(
        ProjectRecord{kDefaultProject, projectName.blob, projectName.wrappedKey, 0, env.clock->now(), false});
    env.source->setDefaultCollectionKey(newKey);
    gate->release(true);

    env.presenter->release();
    const auto answer = capturing.get();
    const auto id = *Uuid::parse(answer.id);
    EXPECT_EQ(env.store->item(id)->collectionId, kDefaultGroup);
    EXPECT_EQ(env.payloadOf(id).fields.front().value, "pw-after-rotation");
    EXPECT_EQ(env.store->collections().size(), 1u);
}

// The gate forwards every operation of the table to the session's source: none answers "unsupported"
// through the application while the agent layer's own tests pass.
TEST(GatedItemSource, EveryOperationOfTheTableReachesTheInnerSourcesMember) {
    auto recording = std::make_shared<RecordingSource>();
    GatedItemSource gated(recording, std::make_shared<DefaultGroupGate>());
    const auto request = VaultUDSRequest{};
    const VaultItemSource::ApproveChange approve = [](const std::string&) { return true; };
    const VaultItemSource::WhileAsking whileAsking = [](const std::function<void()>& ask) { ask(); };
    std::vector<std::string> expected;
#define CALL_reference(member)
#define CALL_listing(member)
#define CALL_nothing(member) (void)gated.member(), expected.push_back(#member);
#define CALL_request(member) (void)gated.member(request), expected.push_back(#member);
#define CALL_approval(member) (void)gated.member(request, approve), expected.push_back(#member);
#define CALL_capture(member) (void)gated.member(request, whileAsking), expected.push_back(#member);
#define CALL(op, text, killSwitch, takes, Answer, member) CALL_##takes(member)
    VAEL_AGENT_OPERATIONS(CALL)
#undef CALL
    EXPECT_EQ(recording->members(), expected);
}
