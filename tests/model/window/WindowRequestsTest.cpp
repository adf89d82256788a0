/*
 * Tests four window-level request helpers, some on plain values and some against a live vault
 * model. Drag payloads encode an identifier as a small JSON object, decode it strictly, and travel
 * only under their own MIME format. Delete targets and structure sheets turn a kind, an identifier
 * and a name into stable ids, dialog texts and one model call. The sync pill maps a status,
 * conflict count, failure reason, host and unopened count to a symbol, tones, label and tooltip.
 * Model tests open an OpenVault fixture, await each async call, and check results through peek or
 * vaultTree.
 */
#include <gtest/gtest.h>

#include <QMimeData>

#include "model/ItemFixtures.h"
#include "app/model/window/DeleteTarget.h"
#include "app/model/window/DragPayloads.h"
#include "app/model/window/StructureSheet.h"
#include "app/model/window/SyncPillText.h"

namespace vael {
namespace {

using testing::await;
using testing::OpenVault;

// Fixed identifiers let expected encodings and ids be written out literally; kOther is a second,
// distinct id for group payloads and subgroup sheet ids.
const Uuid kId = Uuid::fromText("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kOther = Uuid::fromText("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// MARK: - drag payloads

TEST(DragPayloads, EncodeExactlyTheUpperCaseIdentifierAndReadItBack) {
    const DraggedItem item{kId};
    // The encoding is compared byte for byte, so any change to the key, spacing or letter case
    // fails here.
    EXPECT_EQ(item.encode(), QByteArray(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"));
    EXPECT_EQ(DraggedItem::decode(item.encode()), item);
    EXPECT_EQ(DraggedGroup::decode(DraggedGroup{kOther}.encode()), DraggedGroup{kOther});
}

// Decode accepts lower-case text, extra keys and spaces around tokens. It refuses non-string ids,
// unhyphenated, braced or padded UUID text, non-object roots, truncated JSON, invalid UTF-8 and
// empty input.
TEST(DragPayloads, DecodeReadsOnlyAnObjectWithAUuidText) {
    const std::string padded = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E")";
    struct Case {
        std::string data;
        std::optional<Uuid> id;
    };
    // Size cap: the third case is padded.size() + (1024 - padded.size() - 1) spaces + one brace =
    // 1024 bytes and decodes; the fourth has one more space, 1025 bytes, and is refused, so the
    // limit is 1024 inclusive.
    const Case cases[] = {
        {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", kId},
        {R"({ "name":"Mail", "id" : "0F8FAD5B-D9CB-469F-A165-70867728950E", "secret":1 })", kId},
        {padded + std::string(1024 - padded.size() - 1, ' ') + "}", kId},  // exactly 1 KiB
        {padded + std::string(1024 - padded.size(), ' ') + "}", std::nullopt},
        {R"({"name":"Mail"})", std::nullopt},
        {R"({"id":null})", std::nullopt},
        {R"({"id":42})", std::nullopt},
        {R"({"id":["0F8FAD5B-D9CB-469F-A165-70867728950E"]})", std::nullopt},
        {R"({"id":"0F8FAD5BD9CB469FA16570867728950E"})", std::nullopt},
        {R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}"})", std::nullopt},
        {R"({"id":" 0F8FAD5B-D9CB-469F-A165-70867728950E"})", std::nullopt},
        {R"(["0F8FAD5B-D9CB-469F-A165-70867728950E"])", std::nullopt},
        {R"("0F8FAD5B-D9CB-469F-A165-70867728950E")", std::nullopt},
        {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E")", std::nullopt},
        {"{\"id\":\"\xff\"}", std::nullopt},
        {"", std::nullopt},
    };
    // The streamed data names the failing case in the test output.
    for (const auto& c : cases) {
        EXPECT_EQ(DragPayload::decode(QByteArray::fromStdString(c.data)), c.id) << c.data;
    }
}

// Each kind is read only from its own format. Reading the other kind returns empty, and so does a
// valid encoding sent as plain text or undecodable data under the right format.
TEST(DragPayloads, EachKindTravelsOnlyUnderItsOwnFormat) {
    EXPECT_EQ(DraggedItem::mimeType(), "com.dastrel.vael.item-ref");
    EXPECT_EQ(DraggedGroup::mimeType(), "com.dastrel.vael.group-ref");

    QMimeData itemDrag;
    DraggedItem{kId}.writeTo(itemDrag);
    // Exactly one format is written, so writeTo adds no plain-text fallback.
    EXPECT_EQ(itemDrag.formats(), QStringList{DraggedItem::mimeType()});
    EXPECT_EQ(DraggedItem::readFrom(itemDrag), DraggedItem{kId});
    EXPECT_FALSE(DraggedGroup::readFrom(itemDrag));

    QMimeData groupDrag;
    DraggedGroup{kOther}.writeTo(groupDrag);
    EXPECT_FALSE(DraggedItem::readFrom(groupDrag));
    EXPECT_EQ(DraggedGroup::readFrom(groupDrag), DraggedGroup{kOther});

    // Text that merely looks like a payload, or a payload that does not decode, is refused.
    QMimeData text;
    text.setText(QString::fromUtf8(DraggedItem{kId}.encode()));
    EXPECT_FALSE(DraggedItem::readFrom(text));
    QMimeData broken;
    broken.setData(DraggedItem::mimeType(), R"({"id":"nope"})");
    EXPECT_FALSE(DraggedItem::readFrom(broken));
}

// MARK: - delete confirmations

TEST(DeleteTargets, TextsAndIdentifiers) {
    struct Case {
        DeleteTarget target;
        std::string id, prompt, message, action;
    };
    // Ids are a kind prefix (i-, g-, p-) plus the id text. Names sit between curly quotes exactly
    // as given, with no trimming or escaping, as the empty and markup cases show. Groups and
    // projects share the stronger action title.
    const Case cases[] = {
        {DeleteTarget::item(kId, "Mail"), "i-" + kId.text(), "Delete \u201CMail\u201D?",
         "This secret will be removed from the vault.", "Delete"},
        {DeleteTarget::group(kId, "Work"), "g-" + kId.text(), "Delete the \u201CWork\u201D group?",
         "The group and every secret and subgroup inside it will be deleted.", "Delete Everything"},
        {DeleteTarget::project(kId, "Client"), "p-" + kId.text(), "Delete the \u201CClient\u201D project?",
         "The project and every group and secret inside it will be deleted.", "Delete Everything"},
        {DeleteTarget::item(kId, ""), "i-" + kId.text(), "Delete \u201C\u201D?",
         "This secret will be removed from the vault.", "Delete"},
        {DeleteTarget::item(kId, " \"<b>x</b>\" "), "i-" + kId.text(), "Delete \u201C \"<b>x</b>\" \u201D?",
         "This secret will be removed from the vault.", "Delete"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.target.id(), c.id);
        EXPECT_EQ(c.target.prompt(), c.prompt);
        EXPECT_EQ(c.target.message(), c.message);
        EXPECT_EQ(c.target.actionTitle(), c.action);
    }
}

// Deleting still lands after the target object is gone. Deleting a project cascades to its groups
// and their items, but leaves unrelated items alone. No step sets an error message.
TEST(DeleteTargets, PerformDeletesTheNamedObjectEvenWhenTheTargetIsGoneMeanwhile) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    const auto group = v.group("Work", project);
    const auto inGroup = v.item("in group", group);
    const auto loose = v.item("loose");
    const auto kept = v.item("kept");

    // Holding the target in a unique_ptr lets the test destroy it after the task starts and before
    // it is awaited.
    auto target = std::make_unique<DeleteTarget>(DeleteTarget::item(loose, "loose"));
    auto task = target->perform(v.m);
    target.reset();
    await(std::move(task));
    EXPECT_TRUE(v.peek->item(loose)->deleted);

    await(DeleteTarget::project(project, "Client").perform(v.m));
    EXPECT_TRUE(v.peek->project(project)->deleted);
    EXPECT_TRUE(v.peek->collection(group)->deleted);
    EXPECT_TRUE(v.peek->item(inGroup)->deleted);
    EXPECT_FALSE(v.peek->item(kept)->deleted);

    const auto other = v.group("Other");
    await(DeleteTarget::group(other, "Other").perform(v.m));
    EXPECT_TRUE(v.peek->collection(other)->deleted);
    EXPECT_FALSE(v.m.errorMessage());
}

// MARK: - structure sheets

TEST(StructureSheets, IdentifiersTitlesAndFields) {
    struct Case {
        StructureSheet sheet;
        std::string id, title, placeholder, initial;
    };
    // Sheet ids are rp-, rg-, np, or ng- plus the project id and then the parent id or "-root". A
    // parent turns the title into "New Subgroup". New sheets start empty, while renames start from
    // the current name.
    const Case cases[] = {
        {StructureSheet::renameProject(kId, "Client"), "rp-" + kId.text(), "Rename Project", "Project name", "Client"},
        {StructureSheet::renameGroup(kId, "Work"), "rg-" + kId.text(), "Rename Group", "Group name", "Work"},
        {StructureSheet::newGroup(kId, std::nullopt), "ng-" + kId.text() + "-root", "New Group", "Group name", ""},
        {StructureSheet::newGroup(kId, kOther), "ng-" + kId.text() + "-" + kOther.text(), "New Subgroup",
         "Group name", ""},
        {StructureSheet::newProject(), "np", "New Project", "Project name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sheet.id(), c.id);
        EXPECT_EQ(c.sheet.title(), c.title);
        EXPECT_EQ(c.sheet.placeholder(), c.placeholder);
        EXPECT_EQ(c.sheet.initialText(), c.initial);
    }
}

TEST(StructureSheets, SaveIsAllowedOnlyForTextThatTrimsToSomething) {
    // The blank inputs include a no-break space and an em space, so trimming handles Unicode
    // whitespace, not only ASCII. "\n.\n" passes because a dot remains.
    for (const char* blank : {"", " ", "\t\n ", "\u00A0\u2003"}) EXPECT_FALSE(StructureSheet::canSave(blank)) << blank;
    for (const char* name : {"a", " a ", "\n.\n"}) EXPECT_TRUE(StructureSheet::canSave(name)) << name;
}

// Save trims first: "  Work \n" is stored as "Work" and " Renamed " as "Renamed". A blank
// new-project name creates nothing.
TEST(StructureSheets, SaveHandsTheNameToTheModel) {
    OpenVault v;
    const auto project = *await(v.m.createProject("Client"));
    await(StructureSheet::newGroup(project, std::nullopt).save(v.m, "  Work \n"));
    auto groups = v.peek->collections(project);
    ASSERT_EQ(groups.size(), 1u);
    const auto work = groups[0].id;
    await(StructureSheet::newGroup(project, work).save(v.m, "Sub"));
    await(StructureSheet::renameProject(project, "Client").save(v.m, " Renamed "));
    await(StructureSheet::newProject().save(v.m, "   "));
    // Saving "mine" for the local collection leaves its name as "local", as checked at the end.
    await(StructureSheet::renameGroup(AppModel::localCollectionID(), "local").save(v.m, "mine"));

    const auto tree = await(v.m.vaultTree());
    ASSERT_EQ(tree.size(), 2u);  // Personal and the renamed project; the blank name made nothing
    // The test does not assume an order in vaultTree, so it finds the project by id.
    const auto& client = tree[0].id == project ? tree[0] : tree[1];
    EXPECT_EQ(client.name, "Renamed");
    ASSERT_EQ(client.groups.size(), 2u);
    // Work has no parent and Sub points to Work, which shows that newGroup passes the parent
    // through.
    for (const auto& group : client.groups) {
        if (group.id == work) {
            EXPECT_EQ(group.name, "Work");
            EXPECT_FALSE(group.parentID);
        } else {
            EXPECT_EQ(group.name, "Sub");
            EXPECT_EQ(group.parentID, work);
        }
    }
    const auto& personal = tree[0].id == project ? tree[1] : tree[0];
    EXPECT_EQ(personal.groups.at(0).name, "local");
}

// MARK: - sync pill

TEST(SyncPill, TextsMarksAndTooltips) {
    using Tone = SyncPillText::Tone;
    // Any valid time works, because no expected text includes it.
    const auto at = TimePoint{} + std::chrono::hours(1);
    struct Case {
        AppSyncStatus status;
        qint64 conflicts;
        std::optional<std::string> reason;
        SyncPillText pill;
    };
    const std::string host = "Vault sync with vault.example.org";
    // The "kept yours" note appears only for positive conflict counts, so -1 and 0 show none. The
    // reason is used only while offline. Otherwise the tooltip names the host. A missing reason
    // becomes "server unreachable", but an empty one is inserted as is, which leaves a double
    // space.
    const Case cases[] = {
        {AppSyncStatus::synced(at), 0, std::nullopt,
         {"checkmark.icloud.fill", Tone::green, "Synced", Tone::secondary, std::nullopt, host}},
        {AppSyncStatus::synced(at), 3, "ignored while synced",
         {"checkmark.icloud.fill", Tone::green, "Synced", Tone::secondary, "\u00B7 3 kept yours", host}},
        {AppSyncStatus::idle(), -1, std::nullopt,
         {"checkmark.seal.fill", Tone::green, "Connected", Tone::secondary, std::nullopt, host}},
        {AppSyncStatus::syncing(), 1, std::nullopt,
         {std::nullopt, Tone::secondary, "Syncing\u2026", Tone::secondary, "\u00B7 1 kept yours", host}},
        {AppSyncStatus::offline(), 0, std::nullopt,
         {"icloud.slash.fill", Tone::orange, "Offline", Tone::orange, std::nullopt,
          "Last sync failed: server unreachable \u2014 retrying automatically."}},
        {AppSyncStatus::offline(), 0, "",
         {"icloud.slash.fill", Tone::orange, "Offline", Tone::orange, std::nullopt,
          "Last sync failed:  \u2014 retrying automatically."}},
        {AppSyncStatus::offline(), 2, "HTTP 503",
         {"icloud.slash.fill", Tone::orange, "Offline", Tone::orange, "\u00B7 2 kept yours",
          "Last sync failed: HTTP 503 \u2014 retrying automatically."}},
    };
    for (const auto& c : cases) {
        // This four-argument form passes no unopened count; the next test supplies it as a fifth
        // argument.
        EXPECT_EQ(syncPillText(c.status, c.conflicts, c.reason, "vault.example.org"), c.pill) << c.pill.text;
    }
}

// While the listing cannot open every item, the pill says how many and never says synced.
TEST(SyncPill, ItemsThatCannotBeOpenedAreCountedAndNeverSynced) {
    using Tone = SyncPillText::Tone;
    // Two unopened items replace the Synced label and check mark with a warning symbol and orange
    // text. The note is singular for 1 and plural for 2, and a count of 0 brings back "Synced".
    const auto synced = syncPillText(AppSyncStatus::synced(TimePoint{}), 0, std::nullopt, "h", 2);
    EXPECT_NE(synced.text, "Synced");
    EXPECT_EQ(synced.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(synced.textTone, Tone::orange);
    EXPECT_EQ(synced.unopenedNote, "\u00B7 2 items can't be opened");
    EXPECT_EQ(syncPillText(AppSyncStatus::offline(), 0, std::nullopt, "h", 1).unopenedNote,
              "\u00B7 1 item can't be opened");
    EXPECT_EQ(syncPillText(AppSyncStatus::synced(TimePoint{}), 0, std::nullopt, "h", 0).text, "Synced");
}

TEST(SyncPill, HostComesFromTheEndpoint) {
    // serverHost drops the scheme, port and path, and returns an empty string for text it cannot
    // parse as a URL.
    EXPECT_EQ(serverHost("https://vault.example.org:8443/api/v1"), "vault.example.org");
    EXPECT_EQ(serverHost("not a url"), "");
}

}  // namespace
}  // namespace vael
