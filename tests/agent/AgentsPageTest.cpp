// docs/agents.md is the agents' manual: it must keep up with the operation table and the errors.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/agent/AgentOperations.h"
#include "app/agent/VaultUDSAnswers.h"
#include "app/agent/VaultUDSRequest.h"

namespace vael {
namespace {

std::string page() {
    // VAEL_AGENTS_PAGE is a path from the build. A file that cannot be opened yields an empty
    // string rather than an exception, and the first test reports that.
    std::ifstream in(VAEL_AGENTS_PAGE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page's example requests: the indented lines that open with {"op":.
std::vector<std::string> exampleRequests(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A prefix test: only lines starting with exactly four spaces and {"op": count. The four
        // spaces are cut off, so decodeRequest sees only the JSON.
        if (line.rfind("    {\"op\":", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

TEST(AgentsPage, ShowsEveryOperationWithARequestThatDecodes) {
    const auto text = page();
    ASSERT_FALSE(text.empty()) << "cannot read " << VAEL_AGENTS_PAGE;
    std::set<std::string> shown;
    for (const auto& line : exampleRequests(text)) {
        const auto request = decodeRequest(line);
        ASSERT_TRUE(request) << "the page's request does not decode: " << line;
        // request->op indexes kAgentOperations, so this relies on the table's order matching the
        // Op values.
        shown.insert(std::string(kAgentOperations[static_cast<std::size_t>(request->op)].text));
    }
    for (const auto& operation : kAgentOperations) {
        const std::string name(operation.text);
        // Each operation needs a heading written exactly as ### followed by its name in backticks.
        EXPECT_NE(text.find("### `" + name + "`"), std::string::npos) << "no section for " << name;
        EXPECT_TRUE(shown.contains(name)) << "no example request for " << name;
    }
}

TEST(AgentsPage, NamesNoOperationThatDoesNotExist) {
    const auto text = page();
    std::set<std::string> known;
    for (const auto& operation : kAgentOperations) known.insert(std::string(operation.text));
    // Headings and backticked words that look like operation names (snake case with a known prefix).
    const std::regex named(R"(`((?:secret|group|project|browser)_[a-z_]+)`)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(known.contains((*it)[1].str())) << "the page names an unknown operation: " << (*it)[1];
    }
}

TEST(AgentsPage, QuotesTheErrorsAsAgentsReceiveThem) {
    const auto text = page();
    using Case = VaultUDSManagementError::Case;
    for (const auto c : {Case::unsupported, Case::notFound, Case::invalid, Case::protectedDefault, Case::cancelled,
                         Case::alreadyExists, Case::conflict}) {
        // Each message must appear verbatim, in backticks, as what() returns it.
        const std::string message = VaultUDSManagementError(c).what();
        EXPECT_NE(text.find("`" + message + "`"), std::string::npos) << "the page lacks the error: " << message;
    }
}

}  // namespace
}  // namespace vael
