/*
 * Turns agent answers into JSON lines and back, and builds the error sentences an agent reads.
 * Decisions map to and from their text by position in one table. Management errors carry either a
 * stock message for their case or a sentence from a named maker that quotes the name or reference
 * at fault. Every answer is written through appendCompactTo, which zeroes the secret keys of the
 * intermediate document and the serializer's own bytes when it returns or throws. Each
 * decodeAnswer returns nothing at the first missing key or wrongly typed value.
 */
#include "app/agent/VaultUDSAnswers.h"

#include <new>

#include <sodium.h>

#include <array>

#include "app/agent/AnswerJson.h"

namespace vael {

using namespace answerjson;

namespace {

// toText indexes this table by the enum's numeric value and decisionFromText casts a found index
// back, so the order here must be the order of UDSDecision's enumerators.
constexpr std::array<std::string_view, 3> kDecisionTexts = {"allowed", "needs_approval", "refused"};

// Gives each case its stock sentence. The return after the switch catches a value that matches no
// enumerator, and that value reads as unsupported.
const char* managementMessage(VaultUDSManagementError::Case c) {
    switch (c) {
        case VaultUDSManagementError::Case::unsupported: return "operation not supported by this vault";
        case VaultUDSManagementError::Case::notFound:
            return "not found \u2014 no matching secret/group/project (use the exact ref from list, or the name "
                   "from group_list or project_list)";
        case VaultUDSManagementError::Case::invalid: return "invalid or missing argument";
        case VaultUDSManagementError::Case::protectedDefault:
            return "the built-in default group/project cannot be deleted";
        case VaultUDSManagementError::Case::cancelled: return "cancelled by the user";
        case VaultUDSManagementError::Case::alreadyExists: return "already exists";
        case VaultUDSManagementError::Case::conflict:
            return "not written \u2014 it was changed elsewhere meanwhile (in Vael, by another agent or on the "
                   "server); read it again, then retry";
    }
    return "operation not supported by this vault";
}

// A tier key is required text that aiAccessFromText must also recognise: an unknown text such as
// "secret" fails the whole decode and leaves `out` unchanged.
bool requireTier(const json& j, const char* key, UDSAIAccess& out) {
    std::string text;
    if (!requireText(j, key, text)) return false;
    auto tier = aiAccessFromText(text);
    if (!tier) return false;
    out = *tier;
    return true;
}

}  // namespace

std::string_view toText(UDSDecision decision) { return kDecisionTexts[static_cast<std::size_t>(decision)]; }

// Exact, case-sensitive linear match: "refused" finds index 2, while "Refused" or "" gives
// nothing.
std::optional<UDSDecision> decisionFromText(std::string_view text) {
    for (std::size_t i = 0; i < kDecisionTexts.size(); ++i) {
        if (kDecisionTexts[i] == text) return static_cast<UDSDecision>(i);
    }
    return std::nullopt;
}

VaultUDSManagementError::VaultUDSManagementError(Case c) : std::runtime_error(managementMessage(c)), case_(c) {}

VaultUDSManagementError::VaultUDSManagementError(Case c, const std::string& message)
    : std::runtime_error(message), case_(c) {}

VaultUDSManagementError VaultUDSManagementError::invalidBecause(std::string_view why) {
    // Adds the reason after the stock text: a why of "empty name" gives "invalid or missing
    // argument — empty name".
    return VaultUDSManagementError(Case::invalid, std::string(managementMessage(Case::invalid)) + " \u2014 " + std::string(why));
}

VaultUDSManagementError VaultUDSManagementError::alreadyExistsInGroup(const std::string& name, const std::string& group) {
    return VaultUDSManagementError(Case::alreadyExists, "\u201C" + name + "\u201D already exists in the group \u201C" + group +
                                                            "\u201D \u2014 choose another name.");
}

VaultUDSManagementError VaultUDSManagementError::alreadyExists(const std::string& name) {
    return VaultUDSManagementError(Case::alreadyExists,
                                   "\u201C" + name + "\u201D already exists in that folder \u2014 choose another name.");
}

VaultUDSManagementError VaultUDSManagementError::nameTaken(const std::string& blocker, const std::string& where,
                                                           bool spelledAlike) {
    // spelledAlike picks the sentence for an exact clash; otherwise the sentence says the existing
    // name only looks the same and asks for one that reads differently.
    auto sentence = spelledAlike ? blocker + " already exists in " + where + " \u2014 choose another name."
                                 : blocker + " in " + where +
                                       " already looks like this name \u2014 choose a name that reads differently.";
    // When the blocker opens the sentence with "the ", capitalise it, so "the group Work" becomes
    // "The group Work". Other openings are left as they are.
    if (sentence.starts_with("the ")) sentence[0] = 'T';
    return VaultUDSManagementError(Case::alreadyExists, sentence);
}

VaultUDSManagementError VaultUDSManagementError::invalidName(const std::string& sentence) {
    return VaultUDSManagementError(Case::invalid, sentence);
}

VaultUDSManagementError VaultUDSManagementError::twoItemsAnswer(const std::string& reference) {
    return VaultUDSManagementError(Case::conflict,
                                   "two items answer \u201C" + reference +
                                       "\u201D \u2014 rename or move one of them in Vael, then use its new reference.");
}

VaultUDSManagementError VaultUDSManagementError::twoFieldsAnswer(const std::string& item, const std::string& label) {
    return VaultUDSManagementError(Case::conflict, "two fields of \u201C" + item + "\u201D answer \u201C" + label +
                                                       "\u201D \u2014 rename one of them in Vael, then use its new "
                                                       "reference.");
}

VaultUDSManagementError VaultUDSManagementError::notShownWhole(const std::string& reference) {
    return VaultUDSManagementError(Case::conflict,
                                   "\u201C" + reference +
                                       "\u201D is named longer, or with more marks on a letter, than the owner's "
                                       "prompts show, so another could read the same there \u2014 rename it in "
                                       "Vael, then use its new reference.");
}

namespace {

template <class Out>
void appendCompactTo(Out& out, ojson& json) {
    // Runs when the function leaves, after a finished dump or a thrown type_error. It zeroes the
    // characters of these top-level string keys in place and leaves their length as it was. A
    // document that is not an object is skipped.
    struct WipeSecrets {
        ojson& json;
        ~WipeSecrets() {
            if (!json.is_object()) return;
            for (const char* key : {"value", "password", "totp", "code", "username"}) {
                auto it = json.find(key);
                if (it != json.end() && it->is_string()) {
                    auto& text = it->get_ref<std::string&>();
                    sodium_memzero(text.data(), text.size());
                }
            }
        }
    } wipe{json};
    // The writer escapes strings through a buffer of its own: wiped too, or the last value written
    // stays on this thread's stack, which outlives the connection in the thread library's cache.
    using Writer = nlohmann::detail::serializer<ojson>;
    // Holds the writer in raw stack bytes through placement new, so its whole footprint, escape
    // buffer included, can be zeroed after it is destroyed. An ordinary local would be destroyed
    // and its bytes left as they were.
    alignas(Writer) unsigned char storage[sizeof(Writer)];
    struct WipeWriter {
        unsigned char* storage;
        Writer* writer;
        ~WipeWriter() {
            // Destroy first so the writer releases what it owns, then zero the bytes. Zeroing a
            // live writer would leave its destructor working on cleared members.
            writer->~Writer();
            sodium_memzero(storage, sizeof(Writer));
        }
    } writer{storage, new (storage) Writer(nlohmann::detail::output_adapter<char, Out>(out), ' ',
                                           nlohmann::detail::error_handler_t::strict)};
    // Compact dump: no pretty printing, no ASCII escaping and no indent. The strict handler throws
    // on invalid UTF-8, and by then part of the answer may already be in `out`.
    writer.writer->dump(json, false, false, 0);
}

}  // namespace

void appendCompact(std::string& out, ojson& json) { appendCompactTo(out, json); }

void appendCompact(cryptodetail::SecretString& out, ojson& json) { appendCompactTo(out, json); }

// Only the resolved value is wiped. The type, hosts and commands are metadata an answer may show.
void wipeValues(VaultUDSResponse& answer) { wipeText(answer.value); }

void to_json(ojson& j, const VaultUDSResponse& v) {
    // Room for at most nine keys. Decision and ai_access are always written; each other key
    // appears only when its field holds a value.
    j = objectWithRoom(9);
    j["decision"] = toText(v.decision);
    j["ai_access"] = toText(v.aiAccess);
    putIfPresent(j, "value", v.value);
    putIfPresent(j, "type", v.type);
    putIfPresent(j, "length", v.length);
    putIfPresent(j, "last4", v.last4);
    putIfPresent(j, "url", v.url);
    putIfPresent(j, "allowed_hosts", v.allowedHosts);
    putIfPresent(j, "allowed_commands", v.allowedCommands);
}

void to_json(ojson& j, const VaultUDSListEntry& v) {
    j = objectWithRoom(5);
    j["ref"] = v.ref;
    j["name"] = v.name;
    j["type"] = v.type;
    j["ai_access"] = toText(v.aiAccess);
    // The flag appears only when true, so a decoder that finds no key keeps the default.
    if (v.twoItemsAnswer) j["two_items_answer"] = true;
}

void to_json(ojson& j, const VaultUDSSecretMetadata& v) {
    j = objectWithRoom(10);
    j["id"] = v.id;
    j["ref"] = v.ref;
    j["name"] = v.name;
    j["kind"] = v.kind;
    j["group"] = v.group;
    putIfPresent(j, "url", v.url);
    j["field_label"] = v.fieldLabel;
    j["ai_access"] = toText(v.aiAccess);
    putIfPresent(j, "allowed_hosts", v.allowedHosts);
    putIfPresent(j, "allowed_commands", v.allowedCommands);
}

void to_json(ojson& j, const VaultUDSErrorEnvelope& v) {
    j = objectWithRoom(1);
    j["error"] = v.error;
}

template <>
std::optional<VaultUDSResponse> decodeAnswer<VaultUDSResponse>(const json& j) {
    if (!j.is_object()) return std::nullopt;
    VaultUDSResponse v;
    std::string decision;
    if (!requireText(j, "decision", decision)) return std::nullopt;
    auto d = decisionFromText(decision);
    if (!d || !requireTier(j, "ai_access", v.aiAccess)) return std::nullopt;
    v.decision = *d;
    if (!optionalText(j, "value", v.value) || !optionalText(j, "type", v.type)) return std::nullopt;
    // An absent or null length leaves the field empty. A present value must be an integer, so "12"
    // as text fails the decode.
    if (auto it = j.find("length"); it != j.end() && !it->is_null()) {
        std::int64_t n = 0;
        if (!integer(*it, n)) return std::nullopt;
        v.length = n;
    }
    // Missing optional texts and lists are allowed, but one of the wrong type, such as a number
    // under "url", discards the answer.
    if (!optionalText(j, "last4", v.last4) || !optionalText(j, "url", v.url) ||
        !optionalTexts(j, "allowed_hosts", v.allowedHosts) ||
        !optionalTexts(j, "allowed_commands", v.allowedCommands)) {
        return std::nullopt;
    }
    return v;
}

template <>
std::optional<VaultUDSListEntry> decodeAnswer<VaultUDSListEntry>(const json& j) {
    VaultUDSListEntry v;
    if (!j.is_object() || !requireText(j, "ref", v.ref) || !requireText(j, "name", v.name) ||
        !requireText(j, "type", v.type) || !requireTier(j, "ai_access", v.aiAccess)) {
        return std::nullopt;
    }
    // The flag may be missing. When the key is there, requireBool must accept it, or the entry is
    // discarded.
    if (j.contains("two_items_answer") && !requireBool(j, "two_items_answer", v.twoItemsAnswer)) return std::nullopt;
    return v;
}

template <>
std::optional<std::vector<VaultUDSListEntry>> decodeAnswer<std::vector<VaultUDSListEntry>>(const json& j) {
    // All or nothing: a single malformed entry discards the whole list rather than returning the
    // entries that did decode.
    if (!j.is_array()) return std::nullopt;
    std::vector<VaultUDSListEntry> entries;
    for (const auto& e : j) {
        auto entry = decodeAnswer<VaultUDSListEntry>(e);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

template <>
std::optional<VaultUDSSecretMetadata> decodeAnswer<VaultUDSSecretMetadata>(const json& j) {
    VaultUDSSecretMetadata v;
    // url and the two allow lists may be missing; every other key is required as text, and
    // ai_access must be a known tier.
    if (!j.is_object() || !requireText(j, "id", v.id) || !requireText(j, "ref", v.ref) ||
        !requireText(j, "name", v.name) || !requireText(j, "kind", v.kind) || !requireText(j, "group", v.group) ||
        !optionalText(j, "url", v.url) || !requireText(j, "field_label", v.fieldLabel) ||
        !requireTier(j, "ai_access", v.aiAccess) || !optionalTexts(j, "allowed_hosts", v.allowedHosts) ||
        !optionalTexts(j, "allowed_commands", v.allowedCommands)) {
        return std::nullopt;
    }
    return v;
}

template <>
std::optional<VaultUDSErrorEnvelope> decodeAnswer<VaultUDSErrorEnvelope>(const json& j) {
    VaultUDSErrorEnvelope v;
    // An envelope decodes only when "error" holds text. Other keys are ignored.
    if (!j.is_object() || !requireText(j, "error", v.error)) return std::nullopt;
    return v;
}

}  // namespace vael
