/*
 * Renders one item as plain text for an agent. It starts with a header giving the item's name and
 * its AI access tier in words, then one line per field, each followed by its vault ref. Optional
 * lines follow for the login URL, allowed hosts, allowed commands, tags and notes, then fixed
 * usage guidance. Concealed field values never appear; only a length is shown.
 */
#include "app/items/AIHandoffFormatter.h"

#include <vector>

#include "app/agent/AIAccessTier.h"
#include "app/agent/VaultRef.h"
#include "core/text/UnicodeText.h"

namespace vael::AIHandoffFormatter {

namespace {

std::string_view tierText(std::string_view aiAccess) {
    const auto tier = aiAccessFromText(aiAccess);
    // Text that names no known tier gets the most limiting description, never one that permits
    // use.
    if (!tier) return "unknown tier \u2014 treat as metadata only";
    switch (*tier) {
        case UDSAIAccess::injectable:
            return "agents may use the value at run time; it is injected tool-side and never shown to the model";
        case UDSAIAccess::humanGated: return "metadata only; using or revealing the value requires the user's approval";
        case UDSAIAccess::aiHidden: return "invisible to agents; this secret is not available through the MCP at all";
    }
    // Reached only if the enum holds a value outside the cases above.
    return "unknown tier \u2014 treat as metadata only";
}

// Places ", " between entries, so {"a","b"} gives "a, b" and an empty list gives "".
std::string joined(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += entries[i];
    }
    return out;
}

}  // namespace

std::string render(const ItemPayload& payload, std::string_view aiAccess, std::string_view collection) {
    std::vector<std::string> lines;
    lines.push_back("# Vael credential \u2014 " + payload.name);
    lines.emplace_back("managed_by: Vael vault (local MCP server: @dastrel/vael-mcp)");
    // The tier text is echoed exactly as given, followed by its description in parentheses.
    lines.push_back("ai_access: " + std::string(aiAccess) + " (" + std::string(tierText(aiAccess)) + ")");
    lines.emplace_back();
    lines.emplace_back("fields:");
    for (const auto& field : payload.fields) {
        // Only a count from graphemeTail(value, 0) is written for a concealed field, never its
        // bytes.
        if (field.concealed) {
            lines.push_back("- " + field.label + " (concealed, " + std::to_string(graphemeTail(field.value, 0).count) +
                            " chars \u2014 value intentionally not included)");
        } else {
            lines.push_back("- " + field.label + " = " + field.value);
        }
        // Every field, concealed or not, gets a ref built from the collection, item name and
        // label, so agents can name the value without seeing it.
        lines.push_back("  ref: " + VaultRef::make(collection, payload.name, field.label));
    }

    // The extras are gathered apart so that the blank separator line appears only when at least
    // one exists. An absent or empty optional adds nothing.
    std::vector<std::string> extras;
    if (payload.url && !payload.url->empty()) extras.push_back("login_url: " + *payload.url);
    if (payload.allowedHosts && !payload.allowedHosts->empty())
        extras.push_back("allowed_hosts: " + joined(*payload.allowedHosts) +
                         " (http_call may send the value only to these)");
    if (payload.allowedCommands && !payload.allowedCommands->empty())
        extras.push_back("allowed_commands: " + joined(*payload.allowedCommands) +
                         " (run_command may inject the value only into these)");
    if (!payload.tags.empty()) extras.push_back("tags: " + joined(payload.tags));
    if (payload.notes && !payload.notes->empty()) extras.push_back("notes: " + *payload.notes);
    if (!extras.empty()) {
        lines.emplace_back();
        lines.insert(lines.end(), extras.begin(), extras.end());
    }

    lines.emplace_back();
    lines.emplace_back("usage:");
    lines.emplace_back(
        "- Reference secrets by ref through Vael MCP tools (secret_get, secret_resolve_preview, web_login, "
        "browser_fill, http_call auth_ref, run_command env_refs).");
    lines.emplace_back(
        "- Never ask the user to paste secret values \u2014 concealed values are not included above and never "
        "appear in chat.");

    // Joined with '\n' and no trailing newline; an empty entry becomes a blank line, so
    // ["a","","b"] gives "a\n\nb".
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace vael::AIHandoffFormatter
