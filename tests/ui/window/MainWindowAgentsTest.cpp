#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <map>

#include <nlohmann/json.hpp>

#include "app/agent/VaultUDSAnswers.h"
#include "app/model/StoreItemSourceFactory.h"
#include "app/ui/widgets/ElidedLabel.h"
#include "custody/ScriptedBiometricGate.h"
#include "ui/ItemUiFixtures.h"
#include "ui/window/MainWindowFixtures.h"

namespace vael {
namespace {

using testing::await;
using testing::child;
using testing::DetailRun;
using testing::settle;
using testing::spinUntil;
using testing::StoreWrites;

ItemPayload login(const std::string& name, const std::string& password) {
    ItemPayload payload;
    payload.name = name;
    payload.fields = {{"username", ItemField::Kind::username, "user of " + password, false},
                      {"password", ItemField::Kind::password, password, true}};
    return payload;
}

// Kept pictures of the pane's whole page at 10, 14 and 16 pt, when asked for (VAEL_UI_SNAPSHOTS).
void pictures(ItemDetailView* pane, const QString& name) {
    if (qEnvironmentVariable("VAEL_UI_SNAPSHOTS").isEmpty()) return;
    const QFont before = QApplication::font();
    for (const int points : {10, 14, 16}) {
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        settle();
        testing::snapshot(*pane->widget(), QStringLiteral("%1-%2pt").arg(name).arg(points));
    }
    QApplication::setFont(before);
    settle();
}

struct AgentRun : DetailRun {
    explicit AgentRun(std::shared_ptr<BiometricGate> owner = nullptr) : DetailRun(storeItemSourceFactory(), std::move(owner)) {}

    // What an agent's resolve of `reference` answers: the value, or the error's text.
    std::string resolve(const QString& reference) const {
        const auto request = nlohmann::json{{"op", "resolve"}, {"ref", reference.toStdString()}}.dump();
        const auto answer = testing::askSocket(v.h.socket(), request);
        if (!answer) return "<no answer>";
        const auto json = nlohmann::json::parse(*answer, nullptr, false);
        if (json.is_object() && json.contains("value") && json["value"].is_string()) return json["value"];
        return *answer;
    }
    // Shows the item and waits for its pane, with what its references reach known.
    void show(const Uuid& id) {
        click(id);
        ASSERT_TRUE(spinUntil([&] { return pane() && pane()->property("vaelItem").toString().toStdString() == id.text(); }));
        settle();
    }
    std::vector<QString> handoffReferences() {
        std::vector<QString> references;
        for (const auto& line : handoff().split('\n'))
            if (line.startsWith("  ref: ")) references.push_back(line.mid(7));
        return references;
    }
};

// Two items of one name in one group share a reference, and agents reach neither. The window makes no
// such pair itself; for a pair made elsewhere each pane says so and names the other, and hands out no
// reference.
TEST(MainWindowAgents, EveryReferenceTheWindowShowsReachesItsOwnItem) {
    AgentRun t;
    const auto finance = t.v.group("Finance");
    const auto bank = t.v.item("Bank", finance, login("Bank", "Bank-pw-1").fields);
    // One more "Bank" in Finance from another device, one in the default group.
    const auto pulled = StoreWrites{t.v}.write(login("Bank", "pulled-pw-2"), finance);
    const auto third = t.v.item("Bank", std::nullopt, login("Bank", "third-bank-pw").fields);
    t.window.show();
    ASSERT_TRUE(spinUntil([&] { return t.vault() && t.vault()->window().rows().size() == 3; }));
    auto& window = t.vault()->window();

    // "Move to… › Finance" of the third is refused with the agents' sentence, before anything is written.
    const auto revision = t.v.peek->item(third)->revision;
    window.moveItem(third, finance);
    ASSERT_TRUE(spinUntil([&] { return t.v.m.errorMessage().has_value(); }));
    EXPECT_EQ(*t.v.m.errorMessage(), "\u201C" "Bank\u201D already exists in the group \u201C" "Finance\u201D \u2014 choose another name.");
    EXPECT_EQ(t.v.peek->item(third)->collectionId, AppModel::localCollectionID());
    EXPECT_EQ(t.v.peek->item(third)->revision, revision);

    const std::map<Uuid, std::string> values{{bank, "Bank-pw-1"}, {pulled, "pulled-pw-2"}, {third, "third-bank-pw"}};
    std::vector<Uuid> unreachable;
    for (const auto& [id, value] : values) {
        t.show(id);
        auto* reference = t.pane()->findChild<ElidedLabel*>("reference");
        if (!reference) {
            // Each of the pair says which other item its reference answers, and offers nothing to copy.
            unreachable.push_back(id);
            const auto note = child<QLabel>(t.pane(), "referenceShadowed")->text();
            EXPECT_TRUE(note.contains("\u201C" "Bank\u201D in Personal / Finance")) << note.toStdString();
            EXPECT_TRUE(note.contains("Rename one of the two")) << note.toStdString();
            EXPECT_FALSE(t.pane()->findChild<QAbstractButton*>("copyForAI"));
            EXPECT_FALSE(t.pane()->findChild<QAbstractButton*>("copyReference"));
            EXPECT_TRUE(t.pane()->reference().isEmpty());
            continue;
        }
        // The card's reference and every reference of the hand-off answer this item's own field.
        const auto own = [&](const QString& reference) {
            const auto label = reference.section('/', -1).toStdString();
            for (const auto& field : t.v.payloadOf(id).fields)
                if (field.label == label) return field.value;
            return std::string("<no field ") + label + ">";
        };
        EXPECT_EQ(t.resolve(reference->fullText()), own(reference->fullText())) << reference->fullText().toStdString();
        const auto handed = t.handoffReferences();
        EXPECT_EQ(handed.size(), 2u);
        for (const auto& each : handed) EXPECT_EQ(t.resolve(each), own(each)) << each.toStdString();
        EXPECT_EQ(own("/password"), value);
    }
    EXPECT_EQ(unreachable, (std::vector<Uuid>{std::min(bank, pulled), std::max(bank, pulled)}));
    EXPECT_EQ(t.resolve("vael://Finance/Bank/password"),
              "{\"error\":\"two items answer \u201CFinance/Bank\u201D \u2014 rename or move one of them in Vael, then use "
              "its new reference.\"}");
    t.show(bank);
    pictures(t.pane(), "detail-shadowed");

    // Once the other one is gone, the remaining "Bank" of Finance gets its reference back while on view.
    const auto other = pulled;
    await(t.v.m.deleteItem(other));
    ASSERT_TRUE(spinUntil([&] { return t.pane() && t.pane()->findChild<ElidedLabel*>("reference"); }));
    EXPECT_EQ(t.resolve(child<ElidedLabel>(t.pane(), "reference")->fullText()), "user of " + values.at(bank));
    EXPECT_TRUE(t.pane()->findChild<QAbstractButton*>("copyForAI"));
}

// The pane's controls in the order Tab visits them from the list, and the first control after them;
// then Shift+Tab from the last must go back up the same way to the list.
std::vector<QString> tabOrder(DetailRun& t) {
    auto* pane = t.pane();
    QApplication::setActiveWindow(pane->window());
    t.list()->setFocus(Qt::TabFocusReason);
    std::vector<QString> order;
    std::vector<QWidget*> visited;
    QTest::keyClick(t.list(), Qt::Key_Tab);
    for (int i = 0; i < 20; ++i) {
        auto* focused = QApplication::focusWidget();
        if (!focused || !pane->isAncestorOf(focused)) {
            order.push_back("after:" + (focused ? focused->objectName() : QString("nothing")));
            break;
        }
        order.push_back(focused->objectName());
        visited.push_back(focused);
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    if (visited.empty()) return order;
    visited.back()->setFocus(Qt::TabFocusReason);
    for (auto it = visited.rbegin() + 1; it != visited.rend(); ++it) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        if (QApplication::focusWidget() != *it) {
            order.push_back("back:" + QApplication::focusWidget()->objectName());
            return order;
        }
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    if (QApplication::focusWidget() != t.list()) order.push_back("back past the top");
    return order;
}

// The owner's own reveal names the field, the item and where it is, as agents' prompts do, and says
// where the item is now after it moved.
TEST(MainWindowAgents, TheRevealPromptNamesTheItemAndWhereItIs) {
    auto gate = std::make_shared<test::ScriptedBiometricGate>(false);
    AgentRun t(gate);
    const auto acme = *await(t.v.m.createProject("Acme"));
    const auto work = t.v.group("Work", acme);
    const auto ops = t.v.group("Ops", acme, work);
    t.v.storeGroupName(ops, "Ops\u202E");
    const auto mail = t.v.item("Mail", work, login("Mail", "pw").fields);
    t.window.show();
    ASSERT_TRUE(spinUntil([&] { return t.vault() && t.vault()->window().rows().size() == 1; }));
    t.show(mail);
    child<QAbstractButton>(child<QWidget>(t.pane(), "field.1"), "reveal")->click();
    ASSERT_TRUE(spinUntil([&] { return gate->calls() == 1; }));

    await(t.v.m.moveItem(mail, ops));
    ASSERT_TRUE(spinUntil([&] { return t.row(mail) && t.row(mail)->groupID == ops; }));
    settle();
    child<QAbstractButton>(child<QWidget>(t.pane(), "field.1"), "reveal")->click();
    ASSERT_TRUE(spinUntil([&] { return gate->calls() == 2; }));
    EXPECT_EQ(gate->reasons(), (std::vector<std::string>{
                                   "Reveal \"password\" of \"Mail\" in \"Work\" of the project \"Acme\".",
                                   "Reveal \"password\" of \"Mail\" in \"Ops\" in \"Work\" of the project \"Acme\".",
                               }));
}

// An agent writing the item on view changes neither the Tab order nor what the owner revealed: a yes
// shows the value as it is now, and says so when it changed while the owner was asked.
TEST(MainWindowAgents, ThePaneKeepsItsStateWhileAgentsWriteTheItem) {
    auto gate = std::make_shared<testing::HeldGate>();
    AgentRun t(gate);
    const auto mail = t.v.item("Mail", std::nullopt, login("Mail", "old-pw").fields);
    t.window.show();
    ASSERT_TRUE(spinUntil([&] { return t.vault() && t.vault()->window().rows().size() == 1; }));
    t.show(mail);
    QPointer<ItemDetailView> pane = t.pane();
    const auto before = tabOrder(t);
    // Down the column from the list, as the owner tabs through it.
    const auto at = [&](const QString& name) { return std::find(before.begin(), before.end(), name) - before.begin(); };
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front(), "copyForAI");
    EXPECT_LT(at("copyForAI"), at("reveal"));
    EXPECT_LT(at("reveal"), at("website"));
    EXPECT_LT(at("website"), at("strictMatch"));
    EXPECT_LT(at("strictMatch"), at("copyReference"));
    EXPECT_LT(at("copyReference"), static_cast<std::ptrdiff_t>(before.size()));

    // Reveal asked from the keyboard; an agent writes a new password while the owner is asked.
    auto* row = child<QWidget>(pane, "field.1");
    child<QAbstractButton>(row, "reveal")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(child<QAbstractButton>(row, "reveal"), Qt::Key_Space);
    gate->asked.get_future().wait();
    StoreWrites{t.v}.rewrite(mail, login("Mail", "new-pw"));
    // (Nothing here waits for the worker the open prompt holds.)
    ASSERT_TRUE(spinUntil([&] { return pane->viewModel() && pane->viewModel()->payload().fields[1].value == "new-pw"; }));
    EXPECT_EQ(t.pane(), pane);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old rows go
    // The keyboard stays on Reveal in the rebuilt row, and Tab from the list goes as it went before.
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(child<QWidget>(pane, "field.1"), "reveal"))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    EXPECT_EQ(tabOrder(t), before);
    child<QWidget>(child<QWidget>(pane, "field.1"), "reveal")->setFocus(Qt::TabFocusReason);

    gate->answer.set_value(true);
    ASSERT_TRUE(spinUntil([&] { return pane->viewModel()->isRevealed(1); }));
    settle();
    row = child<QWidget>(pane, "field.1");
    EXPECT_EQ(child<ElidedLabel>(row, "fieldValue")->fullText(), "new-pw");
    // The keyboard is on the revealed row, whose copy button says it was revealed.
    auto* copy = child<QWidget>(row, "copyField");
    EXPECT_EQ(QApplication::focusWidget(), copy);
    EXPECT_EQ(copy->accessibleDescription(), "\u201Cpassword\u201D revealed");
    const auto* note = child<QLabel>(pane, "changeNote");
    EXPECT_TRUE(note->isVisibleTo(pane));
    EXPECT_TRUE(note->text().contains("\u201Cpassword\u201D")) << note->text().toStdString();
    // Reveal became the copy button in its place; nothing else moved.
    auto revealed = before;
    revealed[static_cast<std::size_t>(at("reveal"))] = "copyField";
    EXPECT_EQ(tabOrder(t), revealed);

    // The revealed value stays shown through the next write, as it is now.
    StoreWrites{t.v}.rewrite(mail, login("Mail", "newest-pw"));
    ASSERT_TRUE(spinUntil([&] { return child<ElidedLabel>(child<QWidget>(pane, "field.1"), "fieldValue")->fullText() == "newest-pw"; }));
    EXPECT_TRUE(pane->viewModel()->isRevealed(1));
    pictures(pane, "detail-changed-while-revealed");
}

}  // namespace
}  // namespace vael
