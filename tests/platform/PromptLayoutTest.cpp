// Agents' prompts as the owner sees them: built by the real item source and resolver, laid out by
// the real dialog at the default font. Names an agent chose may be drawn far wider than they count.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "agent/OpsFixtures.h"
#include "app/agent/PromptText.h"
#include "app/agent/VaultResolver.h"
#include "app/platform/PresenceDialog.h"
#include "custody/ScriptedBiometricGate.h"

// fontconfig keeps a cache for the life of the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vael {
namespace {

using namespace testing;
using Op = VaultUDSRequest::Op;

QApplication& application() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "platform_prompt_layout_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Whether `words` are in the prompt the dialog shows, whole, and inside its visible lines.
::testing::AssertionResult inView(const std::string& reason, const QString& words) {
    PresenceDialog dialog(QString::fromStdString(reason));
    const auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("reasonText"));
    dialog.show();
    const auto shown = text->toPlainText();
    const auto at = shown.indexOf(words);
    if (at < 0) return ::testing::AssertionFailure() << "not shown whole: " << shown.toStdString();
    // The bottom of the line that holds the last character of the words.
    const auto end = at + static_cast<int>(words.size()) - 1;
    const auto block = text->document()->findBlock(end);
    const auto line = block.layout()->lineForTextPosition(end - block.position());
    const auto top = text->document()->documentLayout()->blockBoundingRect(block).top();
    const auto bottom = top + line.rect().bottom();
    if (bottom > text->viewport()->height())
        return ::testing::AssertionFailure()
               << "below the fold (" << bottom << " > " << text->viewport()->height() << "): " << shown.toStdString();
    return ::testing::AssertionSuccess();
}

// Forty of a character counted as one column and drawn about three and a half average widths, and
// forty of the widest capital.
std::vector<std::string> wideNames() {
    std::string perTenThousand;
    for (int i = 0; i < 40; ++i) perTenThousand += "\u2031";
    return {perTenThousand, std::string(40, 'W')};
}

TEST(PromptLayout, WideNamesAreShortenedSoWhatLoosensAccessOrIsDeletedStaysInView) {
    application();
    for (const auto& wide : wideNames()) {
        SCOPED_TRACE(wide.substr(0, 3));
        OpsEnv env;
        const auto project = env.addProject(wide, 1);
        const auto group = env.addGroup(wide, std::nullopt, project.id);
        env.addItem(group.id,
                    payload("Prod DB root password", {field("password", ItemField::Kind::password, "s3cret")}),
                    "human_gated");
        env.addItem(group.id, payload("Mail", {field("password", ItemField::Kind::password, "m41l")}), "injectable");
        auto gate = std::make_shared<test::ScriptedBiometricGate>(false);
        VaultResolver resolver(env.source, gate, [] { return false; });
        const auto ref = VaultRef::make(wide, "Prod DB root password", "password");

        auto lower = request(Op::secretUpdate);
        lower.ref = ref;
        lower.aiAccess = "injectable";
        EXPECT_EQ(managementError([&] { resolver.updateSecret(lower); }), VaultUDSManagementError::Case::cancelled);
        auto deleteItem = request(Op::secretDelete);
        deleteItem.ref = ref;
        EXPECT_EQ(managementError([&] { resolver.deleteSecret(deleteItem); }),
                  VaultUDSManagementError::Case::cancelled);
        auto deleteGroup = request(Op::groupDelete);
        deleteGroup.group = wide;
        deleteGroup.project = wide;
        EXPECT_EQ(managementError([&] { resolver.deleteGroup(deleteGroup); }),
                  VaultUDSManagementError::Case::cancelled);
        auto deleteProject = request(Op::projectDelete);
        deleteProject.project = wide;
        EXPECT_EQ(managementError([&] { resolver.deleteProject(deleteProject); }),
                  VaultUDSManagementError::Case::cancelled);

        const auto reasons = gate->reasons();
        ASSERT_EQ(reasons.size(), 4u);
        const std::vector<std::vector<QString>> loosening{
            {QStringLiteral("Agents will read its values without asking: AI access goes from Gated to AI-Usable.")},
            {QStringLiteral("Delete a secret from Vael: the Gated item \"Prod DB root password\"")},
            {QStringLiteral("Delete a group (and its secrets) from Vael:"),
             QStringLiteral("with 2 items: 1 AI-Usable, 1 Gated.")},
            {QStringLiteral("Delete a project (and everything in it) from Vael:"),
             QStringLiteral("with 1 group and 2 items: 1 AI-Usable, 1 Gated.")},
        };
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            for (const auto& words : loosening[i]) EXPECT_TRUE(inView(reasons[i], words)) << reasons[i];
            EXPECT_TRUE(inView(reasons[i], QString::fromStdString(std::string(kAgentAsks)))) << reasons[i];
        }
    }
}

// A group delete names its guarded items before "and N more" as the dialog has room for, the
// agent's sentence included: the count and the names shown are never pushed below the fold.
TEST(PromptLayout, AGroupDeleteOfManyGuardedItemsKeepsItsCountAndNamesInView) {
    application();
    for (const auto& wide : wideNames()) {
        SCOPED_TRACE(wide.substr(0, 3));
        OpsEnv env;
        const auto project = env.addProject(wide, 1);
        const auto parent = env.addGroup(wide + " parent", std::nullopt, project.id);
        const auto group = env.addGroup(wide, parent.id, project.id);
        for (int i = 0; i < 9; ++i) {
            env.addItem(group.id,
                        payload("Prod database root password " + std::to_string(i),
                                {field("password", ItemField::Kind::password, "s3cret")}),
                        i % 2 == 0 ? "human_gated" : "ai_hidden");
        }
        auto gate = std::make_shared<test::ScriptedBiometricGate>(false);
        VaultResolver resolver(env.source, gate, [] { return false; });
        auto deleteGroup = request(Op::groupDelete);
        deleteGroup.group = wide;
        deleteGroup.project = wide;
        EXPECT_EQ(managementError([&] { resolver.deleteGroup(deleteGroup); }),
                  VaultUDSManagementError::Case::cancelled);

        const auto reasons = gate->reasons();
        ASSERT_EQ(reasons.size(), 1u);
        const auto& reason = reasons.front();
        for (const auto& words : {QStringLiteral("with 9 items: 5 Gated, 4 Hidden."),
                                  QStringLiteral("Guarded: \"Prod database root password 0\""),
                                  QStringLiteral("and 6 more."), QString::fromStdString(std::string(kAgentAsks))}) {
            EXPECT_TRUE(inView(reason, words)) << reason;
        }
    }
}

// The reason an agent's reveal shows, as the dialog lays it out.
std::string shownReveal(const std::string& name, const std::string& place) {
    PresenceDialog dialog(QString::fromStdString(agentAsks(revealPrompt(name, place))));
    dialog.show();
    return dialog.findChild<QTextEdit*>(QStringLiteral("reasonText"))->toPlainText().toStdString();
}

// A name is shortened only when the prompt would not fit with it whole, and then in the middle: two
// names alike in their first words never give one prompt.
TEST(PromptLayout, NamesAreShortenedOnlyWhenThePromptWouldScrollAndKeepTheirEnds) {
    application();
    const auto place = itemPlace("ops", std::nullopt, std::nullopt);
    for (const auto* name : {"Prod DB root", "Prod DB reader", "Production database password for eu-west primary",
                             "Production database password for eu-west scratch copy"}) {
        const auto shown = shownReveal(name, place);
        EXPECT_NE(shown.find(quotedName(name)), std::string::npos) << shown;
    }

    // Too wide for the dialog whole: each name is cut alike, and each keeps its last words.
    const std::string common(150, 'W');
    const auto crowded = itemPlace(common + " group", std::nullopt, common + " project");
    const auto primary = shownReveal(common + " primary", crowded);
    const auto scratch = shownReveal(common + " scratch copy", crowded);
    EXPECT_NE(primary, scratch);
    EXPECT_EQ(primary.find(common), std::string::npos) << primary;
    for (const auto& [shown, end] : {std::pair{primary, "W primary\""}, std::pair{scratch, "W scratch copy\""}}) {
        EXPECT_NE(shown.find(end), std::string::npos) << shown;
        EXPECT_NE(shown.find("W group\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("W project\""), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace vael
