/*
 * Checks two helpers. processStartTime reads field 22, the start time, from a line laid out like a
 * Linux /proc stat line. policyInstallCommand builds a sudo install command for the polkit policy,
 * or gives nothing when it cannot or need not.
 */
#include "app/platform/PolkitPresenceAuthority.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vael {
namespace {

// With the fields counted after the last ')', "S" is field 3, "1" to "18" are fields 4 to 21, and
// 424242 is field 22. Names with spaces or parentheses still parse. A line with too few fields, no
// parentheses, a field like "42x" or nothing at all gives no value.
TEST(ProcessStartTime, ReadsFieldTwentyTwoWhateverTheCommandName) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
    EXPECT_EQ(processStartTime("1234 (vael)" + tail), 424242u);
    EXPECT_EQ(processStartTime("1234 (a) (b c) d)" + tail), 424242u);
    EXPECT_EQ(processStartTime("1234 ()" + tail), 424242u);
    EXPECT_EQ(processStartTime("1234 (vael) S 1 2 3"), std::nullopt);
    EXPECT_EQ(processStartTime("1234 vael" + tail), std::nullopt);
    EXPECT_EQ(processStartTime("1234 (vael) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 42x 20"), std::nullopt);
    EXPECT_EQ(processStartTime(""), std::nullopt);
}


// The command names the installed copy by its absolute path, and is only given while the policy is
// missing from polkit's folder and an installed copy is there to copy.
TEST(PolicyInstallCommand, NamesTheInstalledCopyOnlyWhileThePolicyIsMissing) {
    // The folder name includes the process id so that parallel runs do not share files.
    const auto root = std::filesystem::temp_directory_path() / ("vael-policy-" + std::to_string(::getpid()));
    // The space in "my share" is why the expected command puts the source path in single quotes.
    const auto share = root / "my share";
    const auto actions = root / "actions";
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(actions);
    const auto copy = (share / "com.dastrel.vael.policy").string();
    std::ofstream(copy) << "<policyconfig/>";

    EXPECT_EQ(policyInstallCommand(copy, actions.string()),
              "sudo install -D -m 644 '" + copy + "' " + actions.string() + "/com.dastrel.vael.policy");
    // A relative path gives no command. So does a copy that does not exist, or a policy already
    // present in the actions folder.
    EXPECT_EQ(policyInstallCommand("share/com.dastrel.vael.policy", actions.string()), std::nullopt);
    EXPECT_EQ(policyInstallCommand((root / "missing.policy").string(), actions.string()), std::nullopt);
    std::ofstream((actions / "com.dastrel.vael.policy").string()) << "<policyconfig/>";
    EXPECT_EQ(policyInstallCommand(copy, actions.string()), std::nullopt);
    // Removes the temporary tree, including the policy file written into actions.
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vael
