/*
 * Exercises AddItemSheetModel against a live vault opened through OpenVault. It covers smart
 * paste, which moves the sheet between a manual single-value mode and a draft mode of parsed rows,
 * and the rule for when an add is allowed. It also covers the payload each mode builds, the folder
 * list and its path order, and the asynchronous add with its retries and cleanup. Store failures
 * are forced by SQL triggers that abort inserts. Each add is followed by finish, so the coroutine
 * and its queued follow-ups have run before the store is read through peek.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <memory>

#include "model/ItemFixtures.h"
#include "app/model/window/AddItemSheetModel.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;
using testing::settle;
using Kind = ItemField::Kind;
using GroupNode = AppModel::GroupNode;

// The tests expect this to parse into three rows in this order (username, password, otp secret),
// with the first line taken as the website and its host used for the suggested name.
const char* const kPaste =
    "https://github.com/login\n"
    "username: alice@example.org\n"
    "password: hunter2secret\n"
    "OTP secret\n"
    "JBFHX9CSUMMI2IFV\n";

// Reads the project as the app model's tree has it now, so groups made since the project was
// created are included; an unknown id records a test failure and returns an empty node rather than
// aborting the test.
AppModel::ProjectNode projectNode(OpenVault& v, const Uuid& id) {
    for (auto& project : await(v.m.vaultTree()))
        if (project.id == id) return project;
    ADD_FAILURE() << "no project " << id.text();
    return {};
}

// Reads straight from the store through peek, not through any rows the model has cached.
std::vector<ItemRecord> itemsIn(OpenVault& v, const Uuid& group) { return v.peek->items(group); }

// Waits for the add the model started to end, one way or the other.
void finish(AddItemSheetModel& sheet) {
    // Fails the test instead of hanging if busy never clears; settle then lets whatever was queued
    // after the coroutine (the callback, the added signal, error updates) run before the checks.
    ASSERT_TRUE(testing::spinUntil([&] { return !sheet.busy(); }));
    settle();
}

// Labels in row order, so a test can compare the whole parsed layout in one expectation.
std::vector<std::string> labels(const AddItemSheetModel& sheet) {
    std::vector<std::string> out;
    for (const auto& field : sheet.draftFields()) out.push_back(field.label);
    return out;
}

// MARK: - smart paste and the two modes

TEST(AddItemSheetModel, ReparseRebuildsTheRowsAndKeepsATypedName) {
    OpenVault v;
    // No project and no callback: the sheet starts in manual mode with an empty paste box.
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    EXPECT_FALSE(sheet.isDraftMode());
    sheet.setName("Mine");
    // A paste that yields rows switches to draft mode, and the name typed beforehand is kept
    // instead of the suggestion.
    sheet.setPasteText(kPaste);
    EXPECT_TRUE(sheet.isDraftMode());
    EXPECT_EQ(labels(sheet), (std::vector<std::string>{"username", "password", "otp secret"}));
    EXPECT_EQ(sheet.draftFields()[0].value, "alice@example.org");
    EXPECT_FALSE(sheet.draftFields()[0].concealed);
    // Only the password row starts concealed; the username row stays visible.
    EXPECT_TRUE(sheet.draftFields()[1].concealed);
    EXPECT_EQ(sheet.draftURL(), "https://github.com/login");
    EXPECT_EQ(sheet.name(), "Mine");

    // An edit is lost when the paste changes; a paste without a website keeps one the owner typed.
    const auto firstID = sheet.draftFields()[0].id;
    sheet.setDraftValue(firstID, "edited");
    sheet.setDraftURL("https://github.com/");
    // A reparse replaces every row with fresh ids, so the edited row's id is gone along with its
    // edit.
    sheet.setPasteText("token = abcdefghijklmnop");
    ASSERT_EQ(sheet.draftFields().size(), 1u);
    EXPECT_NE(sheet.draftFields()[0].id, firstID);
    EXPECT_EQ(sheet.draftFields()[0].label, "token");
    EXPECT_EQ(sheet.draftURL(), "https://github.com/");

    // Clearing the box returns to manual mode; an empty name takes the suggestion.
    sheet.setPasteText("");
    EXPECT_FALSE(sheet.isDraftMode());
    sheet.setName("");
    // With the name emptied, the paste's suggestion fills it again.
    sheet.setPasteText(kPaste);
    EXPECT_EQ(sheet.name(), "github.com");
}

// What the paste filled follows it as it is typed key by key, and goes when it is cleared; a name or
// website the owner typed stays.
TEST(AddItemSheetModel, TheNameAndWebsiteFollowThePasteUntilTheOwnerTypesTheirOwn) {
    OpenVault v;
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    const std::string typed = "https://login.example.com/signin";
    // The text is reparsed at every length; the name settles on example.com rather than the full
    // host, and the URL is the whole typed text.
    for (std::size_t length = 1; length <= typed.size(); ++length) sheet.setPasteText(typed.substr(0, length));
    EXPECT_EQ(sheet.name(), "example.com");
    EXPECT_EQ(sheet.draftURL(), typed);
    // Both name and URL were filled by the paste, not typed, so clearing the paste clears them
    // too.
    sheet.setPasteText("");
    EXPECT_EQ(sheet.name(), "");
    EXPECT_EQ(sheet.draftURL(), "");

    sheet.setPasteText(kPaste);
    EXPECT_EQ(sheet.name(), "github.com");
    sheet.setName("GitHub work");
    sheet.setDraftURL("https://github.com/work");
    // Once typed by hand, name and URL survive both clearing the box and a new paste that has no
    // website line.
    sheet.setPasteText("");
    sheet.setPasteText("password: hunter2secret");
    EXPECT_EQ(sheet.name(), "GitHub work");
    EXPECT_EQ(sheet.draftURL(), "https://github.com/work");
}

TEST(AddItemSheetModel, AddRuleFollowsTheMode) {
    OpenVault v;
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    // Manual mode needs both a name and a value; a value alone is not enough.
    EXPECT_FALSE(sheet.canAdd());
    sheet.setValue("s3cret");
    EXPECT_FALSE(sheet.canAdd());
    sheet.setName(" ");  // spaces count as a name
    EXPECT_TRUE(sheet.canAdd());

    sheet.setPasteText(kPaste);
    EXPECT_TRUE(sheet.canAdd());
    // Loops over a copy because each setDraftValue call changes the sheet's own rows.
    for (const auto& field : std::vector<AddItemSheetModel::DraftField>(sheet.draftFields()))
        sheet.setDraftValue(field.id, "");
    // In draft mode only draft values count, so with every row empty the earlier manual value does
    // not allow an add.
    EXPECT_FALSE(sheet.canAdd());  // the manual value no longer counts
    sheet.setDraftValue(sheet.draftFields()[2].id, "x");
    EXPECT_TRUE(sheet.canAdd());

    // Removing every row goes back to manual mode.
    while (!sheet.draftFields().empty()) sheet.removeDraft(sheet.draftFields().front().id);
    EXPECT_FALSE(sheet.isDraftMode());
    EXPECT_TRUE(sheet.canAdd());
}

TEST(AddItemSheetModel, DraftPayloadTakesKindsFromTheLabelsAsEditedAndATrimmedWebsite) {
    OpenVault v;
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    sheet.setPasteText(kPaste);
    // A copy, so the ids stay usable while the edits below change the sheet's rows.
    const auto rows = sheet.draftFields();
    sheet.setDraftLabel(rows[1].id, "email");  // was password
    sheet.setDraftValue(rows[0].id, "");        // dropped
    sheet.toggleConcealed(rows[2].id);
    sheet.setDraftURL("  https://github.com \n");

    // Kinds follow the edited labels: email becomes a username kind and otp secret an otp kind;
    // the emptied row is left out, the toggled otp row ends unconcealed, and the website loses its
    // surrounding whitespace.
    const auto payload = sheet.buildPayload();
    EXPECT_EQ(payload.name, "github.com");
    EXPECT_EQ(payload.fields, (std::vector<ItemField>{{"email", Kind::username, "hunter2secret", true},
                                                      {"otp secret", Kind::otp, "JBFHX9CSUMMI2IFV", false}}));
    EXPECT_EQ(payload.url, "https://github.com");
    EXPECT_FALSE(payload.notes);
    EXPECT_TRUE(payload.tags.empty());
    EXPECT_FALSE(payload.allowedHosts);
    EXPECT_FALSE(payload.strictMatch);

    // A website of only whitespace gives no URL at all, not an empty one.
    sheet.setDraftURL(" \n ");
    EXPECT_FALSE(sheet.buildPayload().url);
}

TEST(AddItemSheetModel, ManualPayloadPutsTheUsernameFirstAndIgnoresTheDraftWebsite) {
    OpenVault v;
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    // A paste holding only a website produces no rows, so the sheet stays in manual mode, and that
    // website is not carried into the manual payload.
    sheet.setPasteText("https://github.com");
    ASSERT_FALSE(sheet.isDraftMode());
    sheet.setName("GitHub");
    sheet.setFieldLabel(" api key ");
    sheet.setValue(" ghp_123 ");
    // The manual label and value are stored untrimmed, as one concealed password field.
    EXPECT_EQ(sheet.buildPayload().fields, (std::vector<ItemField>{{" api key ", Kind::password, " ghp_123 ", true}}));
    sheet.setUsername("alice");
    const auto payload = sheet.buildPayload();
    // A username, when set, becomes a visible username field placed before the value field.
    EXPECT_EQ(payload.fields, (std::vector<ItemField>{{"username", Kind::username, "alice", false},
                                                      {" api key ", Kind::password, " ghp_123 ", true}}));
    EXPECT_FALSE(payload.url);
}

// MARK: - folders

TEST(AddItemSheetModel, FoldersSortByPathStablyAndThePathEndsOnALoop) {
    OpenVault v;
    const Uuid p = Uuid::random(), a = Uuid::random(), b = Uuid::random(), z = Uuid::random(),
               twin1 = Uuid::random(), twin2 = Uuid::random(), x = Uuid::random(), y = Uuid::random(),
               orphan = Uuid::random();
    // Given out of order: nested parents, two equal names, a two-group loop (x under y, y under x)
    // and a group whose parent is not in the project.
    AppModel::ProjectNode project{p, "Client",
                                  {GroupNode{z, "Z", p, std::nullopt}, GroupNode{b, "B", p, a},
                                   GroupNode{twin1, "Same", p, std::nullopt}, GroupNode{a, "A", p, std::nullopt},
                                   GroupNode{twin2, "Same", p, std::nullopt}, GroupNode{x, "x", p, y},
                                   GroupNode{y, "y", p, x}, GroupNode{orphan, "o", p, Uuid::random()}}};
    AddItemSheetModel sheet(v.m, project, {});

    // Paths join ancestor names with " / "; the walk stops where a group repeats, so x reads y /
    // x, and an unknown parent leaves o on its own.
    EXPECT_EQ(sheet.groupPath(project.groups[1]), "A / B");
    EXPECT_EQ(sheet.groupPath(project.groups[5]), "y / x");
    EXPECT_EQ(sheet.groupPath(project.groups[7]), "o");
    std::vector<Uuid> order;
    // Paths compare byte by byte: A, A / B, Same, Same, Z, o, then y (path x / y) before x (path y
    // / x); the twins keep the project's order.
    for (const auto& group : sheet.sortedProjectGroups()) order.push_back(group.id);
    // Upper case before lower; equal paths keep the project's order.
    EXPECT_EQ(order, (std::vector<Uuid>{a, b, twin1, twin2, z, orphan, y, x}));
    // The default target is the first group in that sorted order.
    EXPECT_EQ(sheet.targetGroupID(), a);

    AddItemSheetModel loose(v.m, std::nullopt, {});
    EXPECT_TRUE(loose.sortedProjectGroups().empty());
    // Without a project there are no folders to choose from and no target.
    EXPECT_FALSE(loose.targetGroupID());
}

TEST(AddItemSheetModel, HeightFollowsModeAndProject) {
    OpenVault v;
    AddItemSheetModel loose(v.m, std::nullopt, {});
    AddItemSheetModel inProject(v.m, AppModel::ProjectNode{Uuid::random(), "P", {}}, {});
    // Worked from the expectations: a project adds 56 (524 to 580), draft mode adds 76 (524 to
    // 600), and both together give 656.
    EXPECT_EQ(loose.sheetHeight(), 524);
    EXPECT_EQ(inProject.sheetHeight(), 580);
    loose.setPasteText(kPaste);
    inProject.setPasteText(kPaste);
    EXPECT_EQ(loose.sheetHeight(), 600);
    EXPECT_EQ(inProject.sheetHeight(), 656);
}

// MARK: - adding

TEST(AddItemSheetModel, AddStoresTheItemInTheChosenFolderThenRunsTheCallbackThenCloses) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    const auto work = v.group("Work", project);
    const auto other = v.group("Other", project);
    std::vector<std::string> steps;
    // The callback counts the items in work when it runs, so the trace shows whether the item was
    // already stored by then.
    AddItemSheetModel sheet(v.m, projectNode(v, project), [&]() -> QCoro::Task<> {
        steps.push_back("onAdded " + std::to_string(v.peek->items(work).size()));
        co_return;
    });
    QObject::connect(&sheet, &AddItemSheetModel::added, [&] { steps.push_back("added"); });
    // Other sorts before Work, so it is the default target.
    EXPECT_EQ(sheet.targetGroupID(), other);
    sheet.setTargetGroupID(work);
    sheet.setName("VPN");
    sheet.setValue("pw");
    sheet.setTierID("ai_hidden");

    sheet.add();
    EXPECT_TRUE(sheet.busy());
    // While the add runs the sheet is busy and canAdd is false, so the second add call starts
    // nothing.
    EXPECT_FALSE(sheet.canAdd());
    sheet.add();  // ignored while the first runs
    finish(sheet);
    // The callback runs after the store write and before the added signal.
    EXPECT_EQ(steps, (std::vector<std::string>{"onAdded 1", "added"}));
    const auto stored = itemsIn(v, work);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].type, "login");
    EXPECT_EQ(stored[0].aiAccess, "ai_hidden");
    // With no label typed, the manual value is stored under the label token as a concealed
    // password.
    EXPECT_EQ(v.payloadOf(stored[0].id).fields, (std::vector<ItemField>{{"token", Kind::password, "pw", true}}));
    EXPECT_FALSE(sheet.error());
    // The project already had groups, so no General group was made.
    EXPECT_EQ(v.peek->collections(project).size(), 2u);  // no "General"
}

TEST(AddItemSheetModel, WithoutAProjectTheItemGoesToTheDefaultGroup) {
    OpenVault v;
    AddItemSheetModel sheet(v.m, std::nullopt, {});
    sheet.setName("Mail");
    sheet.setValue("pw");
    sheet.add();
    finish(sheet);
    EXPECT_EQ(itemsIn(v, AppModel::localCollectionID()).size(), 1u);
    EXPECT_EQ(v.peek->collections().size(), 1u);
}

TEST(AddItemSheetModel, GeneralIsMadeOnceAcrossRetriesAndAFailedAddKeepsEveryEntry) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    AddItemSheetModel sheet(v.m, projectNode(v, project), {});
    QSignalSpy added(&sheet, &AddItemSheetModel::added);
    sheet.setPasteText(kPaste);
    sheet.setName("Git");

    // The trigger aborts every item insert, so each attempt fails after any group has been made.
    v.sql("CREATE TRIGGER refuse_items BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // After each failed try the sheet shows the generic sentence and keeps name, rows and paste
    // for another try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sheet.add();
        finish(sheet);
        EXPECT_EQ(sheet.error(), "Couldn't add item. Please try again.");
        EXPECT_EQ(sheet.name(), "Git");
        EXPECT_EQ(sheet.draftFields().size(), 3u);
        EXPECT_EQ(sheet.pasteText(), kPaste);
    }
    EXPECT_EQ(added.count(), 0);
    auto groups = v.peek->collections(project);
    // Only one group exists after two failures, so the General group made by the first attempt was
    // reused by the second.
    ASSERT_EQ(groups.size(), 1u);
    const auto general = groups[0].id;
    EXPECT_EQ(projectNode(v, project).groups.at(0).name, "General");
    EXPECT_FALSE(groups[0].parentId);
    // The target stays unset even though a group now exists.
    EXPECT_FALSE(sheet.targetGroupID());

    v.sql("DROP TRIGGER refuse_items;");
    sheet.add();
    finish(sheet);
    EXPECT_FALSE(sheet.error());
    EXPECT_EQ(added.count(), 1);
    // The successful add uses that same group instead of making another.
    EXPECT_EQ(v.peek->collections(project).size(), 1u);
    EXPECT_EQ(itemsIn(v, general).size(), 1u);
}

// A name its folder already holds is refused with the agents' sentence; the entries stay for a rename.
TEST(AddItemSheetModel, ANameTheFolderHoldsIsRefusedAndTheEntriesStay) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    const auto work = v.group("Work", project);
    v.item("VPN", work);
    AddItemSheetModel sheet(v.m, projectNode(v, project), {});
    QSignalSpy added(&sheet, &AddItemSheetModel::added);
    sheet.setTargetGroupID(work);
    sheet.setName("VPN");
    sheet.setValue("pw");
    sheet.add();
    finish(sheet);
    // The duplicate name is refused with a sentence naming both the item and the group; nothing is
    // stored and the name stays for editing.
    EXPECT_EQ(sheet.error(), "\u201CVPN\u201D already exists in the group \u201CWork\u201D \u2014 choose another name.");
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(itemsIn(v, work).size(), 1u);
    EXPECT_EQ(sheet.name(), "VPN");

    // Changing the name is enough; the same sheet then adds into the same group.
    sheet.setName("VPN backup");
    sheet.add();
    finish(sheet);
    EXPECT_FALSE(sheet.error());
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(itemsIn(v, work).size(), 2u);
}

TEST(AddItemSheetModel, AFolderThatCannotBeMadeStopsTheAddAndAVanishedOneIsMadeAgain) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    AddItemSheetModel sheet(v.m, projectNode(v, project), {});
    sheet.setName("Mail");
    sheet.setValue("pw");

    // Aborting every collection insert makes the General group impossible to create.
    v.sql("CREATE TRIGGER refuse_groups BEFORE INSERT ON collections BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    sheet.add();
    finish(sheet);
    EXPECT_EQ(sheet.error(), "Couldn't add item. Please try again.");
    // The app model keeps its own message for the group failure, separate from the sheet's
    // sentence.
    EXPECT_EQ(v.m.errorMessage(), "Couldn't create the group.");
    EXPECT_TRUE(itemsIn(v, AppModel::localCollectionID()).empty());  // never stored outside the project
    EXPECT_TRUE(v.peek->collections(project).empty());

    // The folder made by a failed attempt is deleted before the retry: the retry makes a new one.
    v.sql("DROP TRIGGER refuse_groups;"
          "CREATE TRIGGER refuse_items BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Groups now succeed but items fail, so this attempt leaves a made group behind.
    sheet.add();
    finish(sheet);
    const auto first = v.peek->collections(project).at(0).id;
    // The group is deleted outside the sheet; the next add notices it is gone and makes a fresh
    // one.
    await(v.m.deleteGroup(first));
    v.sql("DROP TRIGGER refuse_items;");
    sheet.add();
    finish(sheet);
    EXPECT_FALSE(sheet.error());
    const auto live = v.peek->collections(project);
    ASSERT_EQ(live.size(), 1u);
    // A different id shows the deleted group was not reused.
    EXPECT_NE(live[0].id, first);
    EXPECT_EQ(itemsIn(v, live[0].id).size(), 1u);
}

TEST(AddItemSheetModel, AnAddOutlivesItsSheet) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    bool called = false;
    auto sheet = std::make_unique<AddItemSheetModel>(v.m, projectNode(v, project), [&]() -> QCoro::Task<> {
        called = true;
        co_return;
    });
    sheet->setName("Mail");
    sheet->setValue("pw");
    sheet->add();
    // The sheet is destroyed while its add is in flight; the add still stores the item in a new
    // group, but the sheet's callback is never called.
    sheet.reset();
    settle();
    const auto groups = v.peek->collections(project);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(itemsIn(v, groups[0].id).size(), 1u);
    EXPECT_FALSE(called);
}

// The folder a sheet made for its add stays for the next try while the sheet is open; a sheet closed
// without its add takes it away, unless something has gone into it since.
TEST(AddItemSheetModel, AFolderMadeForAnAddThatNeverCameGoesWithTheSheet) {
    // A label for the case, what happens to the folder between the failed add and closing, and
    // whether the folder should survive.
    struct Case {
        std::string what;
        std::function<void(OpenVault&, const Uuid& folder)> meanwhile;
        bool kept;
    };
    const std::vector<Case> cases{
        {"refused, then closed", [](OpenVault&, const Uuid&) {}, false},
        {"refused, an item put in the folder elsewhere, then closed",
         [](OpenVault& v, const Uuid& folder) {
             // The trigger is dropped first so that this insert, made outside the sheet, can
             // succeed.
             v.sql("DROP TRIGGER refuse_items;");
             v.item("From an agent", folder);
         },
         true},
        {"refused, a folder made in it, then closed",
         [](OpenVault& v, const Uuid& folder) {
             const auto project = v.peek->collection(folder)->orgId;
             // A subgroup counts as content, just as an item does.
             ASSERT_TRUE(await(v.m.createGroup("Inner", project, folder)));
         },
         true},
    };
    for (const auto& c : cases) {
        OpenVault v;
        const auto project = *await(v.m.createProject("Client"));
        // A null callback is accepted.
        auto sheet = std::make_unique<AddItemSheetModel>(v.m, projectNode(v, project), nullptr);
        sheet->setName("Mail");
        sheet->setValue("pw");
        v.sql("CREATE TRIGGER refuse_items BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        sheet->add();
        finish(*sheet);
        ASSERT_TRUE(sheet->error()) << c.what;
        const auto made = v.peek->collections(project);
        ASSERT_EQ(made.size(), 1u) << c.what;
        c.meanwhile(v, made[0].id);
        // Closing the sheet after a failed add decides the folder's fate: it is removed while
        // still empty and kept once anything has gone into it.
        sheet.reset();
        settle();
        const auto live = v.peek->collections(project);
        EXPECT_EQ(std::any_of(live.begin(), live.end(), [&](const auto& g) { return g.id == made[0].id; }), c.kept)
            << c.what;
    }
}

}  // namespace
}  // namespace vael
