#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/AIAccessTier.h"
#include "app/agent/VaultUDSAnswerCodec.h"
#include "app/agent/VaultUDSBrowserAnswers.h"
#include "app/agent/VaultUDSStructureAnswers.h"

namespace vael {

// The resolver's verdict on a resolve or preview.
enum class UDSDecision { allowed, needsApproval, refused };

std::string_view toText(UDSDecision decision);
std::optional<UDSDecision> decisionFromText(std::string_view text);

// Answer to resolve and preview.
struct VaultUDSResponse {
    UDSDecision decision = UDSDecision::refused;
    UDSAIAccess aiAccess = UDSAIAccess::aiHidden;
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::optional<std::int64_t> length;
    std::optional<std::string> last4;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> allowedHosts;
    std::optional<std::vector<std::string>> allowedCommands;

    // Decision "refused", tier "ai_hidden", nothing else.
    static VaultUDSResponse refusal() { return {}; }

    bool operator==(const VaultUDSResponse&) const = default;
};

// One secret field of a list answer (the answer is a bare array of these).
struct VaultUDSListEntry {
    std::string ref;
    std::string name;
    std::string type;
    UDSAIAccess aiAccess = UDSAIAccess::aiHidden;
    // More than one live item answers the reference, so it reaches none of them; listed once.
    bool twoItemsAnswer = false;

    bool operator==(const VaultUDSListEntry&) const = default;
};

// Answer to capture, secret_create, secret_get, secret_update and browser_save.
struct VaultUDSSecretMetadata {
    std::string id;
    std::string ref;
    std::string name;
    std::string fieldLabel;
    std::string kind;
    UDSAIAccess aiAccess = UDSAIAccess::aiHidden;
    std::string group;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> allowedHosts;
    std::optional<std::vector<std::string>> allowedCommands;

    bool operator==(const VaultUDSSecretMetadata&) const = default;
};

// The answer of a failed list, management or browser operation: the single key "error".
struct VaultUDSErrorEnvelope {
    std::string error;
    bool operator==(const VaultUDSErrorEnvelope&) const = default;
};

// What an item source's lookup answers for a reference. Never goes on the wire.
struct ResolvedItem {
    UDSAIAccess aiAccess = UDSAIAccess::aiHidden;
    std::string value;
    std::string type;
    std::string name;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> allowedHosts;
    std::optional<std::vector<std::string>> allowedCommands;
    // Where the item is, as a prompt says it ("in "group""); empty when the source has no groups.
    std::string place;

    bool operator==(const ResolvedItem&) const = default;
};

// A failure of a management or browser operation that the agent is meant to understand.
class VaultUDSManagementError : public std::runtime_error {
public:
    // conflict: the change was not written because what it was based on changed meanwhile.
    enum class Case { unsupported, notFound, invalid, protectedDefault, cancelled, alreadyExists, conflict };

    explicit VaultUDSManagementError(Case c);
    // A name canonically equal to a sibling's: the message names it.
    static VaultUDSManagementError alreadyExists(const std::string& name);
    // The window's own words: it names the group, which it calls a group, not a folder.
    static VaultUDSManagementError alreadyExistsInGroup(const std::string& name, const std::string& group);
    // A name that another stands in the way of: `blocker` is that other, quoted and with its kind ("the
    // group “ops”"), `where` where it stands ("the group “work”"); `spelledAlike` when it is spelled as
    // the name asked for, else it only looks like it.
    static VaultUDSManagementError nameTaken(const std::string& blocker, const std::string& where, bool spelledAlike);
    // A name no item, group or project may bear: the message is `sentence`, which says what to do.
    static VaultUDSManagementError invalidName(const std::string& sentence);
    // A reference that more than one live item answers: it reaches none of them.
    static VaultUDSManagementError twoItemsAnswer(const std::string& reference);
    // A field piece of a reference that more than one field of the item (`item`, its group and name)
    // answers: it reaches none of them.
    static VaultUDSManagementError twoFieldsAnswer(const std::string& item, const std::string& label);
    // A stored name that a prompt cannot show whole, so that another could read the same in it.
    static VaultUDSManagementError notShownWhole(const std::string& reference);
    // An invalid argument whose message says what is wrong with it.
    static VaultUDSManagementError invalidBecause(std::string_view why);
    Case code() const { return case_; }

private:
    VaultUDSManagementError(Case c, const std::string& message);
    Case case_;
};

// Writing answers: keys in their fixed order, absent optionals left out (never null).
void to_json(nlohmann::ordered_json& j, const VaultUDSResponse& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSListEntry& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSSecretMetadata& v);
void to_json(nlohmann::ordered_json& j, const VaultUDSErrorEnvelope& v);

void wipeValues(VaultUDSResponse& answer);
// Names, references and tiers only.
inline void wipeValues(std::vector<VaultUDSListEntry>&) {}
inline void wipeValues(VaultUDSSecretMetadata&) {}

template <>
std::optional<VaultUDSResponse> decodeAnswer<VaultUDSResponse>(const nlohmann::json& json);
template <>
std::optional<VaultUDSListEntry> decodeAnswer<VaultUDSListEntry>(const nlohmann::json& json);
template <>
std::optional<std::vector<VaultUDSListEntry>> decodeAnswer<std::vector<VaultUDSListEntry>>(const nlohmann::json& json);
template <>
std::optional<VaultUDSSecretMetadata> decodeAnswer<VaultUDSSecretMetadata>(const nlohmann::json& json);
template <>
std::optional<VaultUDSErrorEnvelope> decodeAnswer<VaultUDSErrorEnvelope>(const nlohmann::json& json);

}  // namespace vael
