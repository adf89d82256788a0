/*
 * Decodes one agent request line into a VaultUDSRequest by feeding the JSON reader's events to
 * RequestReader, which writes each argument straight into the request without building a document.
 * It also encodes a request back into compact JSON. The reader tracks the nesting depth, the key
 * whose value is awaited, and a texts array being collected. A value of the wrong type sets its
 * key's bit in a mask, and a later repeat of that key clears the bit. result() yields the request
 * only if one top-level object was read, a known op was seen and no bit is left set.
 */
#include "app/agent/VaultUDSRequest.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "crypto/JsonRead.h"
#include "crypto/ItemPayload.h"

namespace vael {

namespace {

using Op = VaultUDSRequest::Op;


// The order must match kKeys, because fieldFor turns a key's index into a Field. none is the table
// size, the marker for an ignored value, and never a mask bit.
enum class Field : std::uint8_t {
    op, ref, id, approved, collection, query, name, value, kind, username, group, project, parent, url,
    fieldLabel, aiAccess, allowedHosts, allowedCommands, none,
};

// kKeys[i] is the wire key of Field i; for example, kKeys[14] is "field_label" for
// Field::fieldLabel.
constexpr std::array<std::string_view, static_cast<std::size_t>(Field::none)> kKeys = {
    "op",      "ref",     "id",     "approved", "collection",  "query",     "name",          "value",
    "kind",    "username", "group", "project",  "parent",      "url",       "field_label",   "ai_access",
    "allowed_hosts", "allowed_commands",
};

using cryptodetail::SecretString;

// Items of allowed_hosts and allowed_commands are kept as ordinary strings.
std::string plain(const SecretString& text) { return std::string(text.begin(), text.end()); }

// The text is wiped before reset, so the buffer is not freed while still holding it.
void wipe(std::optional<std::string>& text) {
    if (text) wipeText(*text);
    text.reset();
}

// Reads the request straight from the reader's events, which leave no copy of a value behind: no
// document is built. A repeated key replaces what came before it, as in a document, so only the
// last value of each key must have the right type.
class RequestReader final : public cryptodetail::JsonEvents {
public:
    // A value read before the line turned out bad, or before a later key replaced it.
    ~RequestReader() override { wipe(request_.value); }

    // For example, {"op":"resolve","approved":"yes"} fails: approved gets a string, its bit stays
    // set, and nullopt is returned.
    std::optional<VaultUDSRequest> result() {
        if (!started_ || !opSeen_ || bad_ != 0) return std::nullopt;
        return std::move(request_);
    }

    // A null at the top level fails the line. Because key() has already reset the field,
    // {"ref":"a","ref":null} leaves ref absent.
    bool null() override {
        if (depth_ == 0) return false;
        if (depth_ == 1) current_ = Field::none;  // null is an absent argument
        else if (inArray()) failArray();
        return true;
    }
    // Only approved takes a boolean; a boolean for any other known key marks that key bad.
    bool boolean(bool flag) override {
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            if (current_ == Field::approved) request_.approved = flag;
            else markBad(current_);
            current_ = Field::none;
        } else if (inArray()) {
            failArray();
        }
        return true;
    }
    // No argument is a number, so any number marks its key bad or fails an array it sits in.
    bool integer(std::int64_t) override { return otherScalar(); }
    bool unsignedInteger(std::uint64_t) override { return otherScalar(); }
    bool floating(double) override { return otherScalar(); }

    // A string at depth 1 is the op, a text argument, or bad for a boolean or array key. Strings
    // inside a nested object are ignored, because that object's key is already bad.
    bool string(SecretString& text) override {
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            if (current_ == Field::op) {
                if (auto op = opFromText(text)) {
                    request_.op = *op;
                    opSeen_ = true;
                } else {
                    markBad(Field::op);
                }
            } else if (auto* field = textField(current_)) {
                // Straight into its place, no temporary left behind; a repeated key's earlier text wiped.
                wipe(*field);
                field->emplace(text.begin(), text.end());
            } else {
                markBad(current_);
            }
            current_ = Field::none;
        } else if (inArray()) {
            items_.push_back(plain(text));
        }
        return true;
    }

    // A second top-level object fails the line. An object given as a value marks its key bad.
    bool startObject() override {
        if (depth_ == 0) {
            if (started_) return false;
            started_ = true;
        } else if (depth_ == 1) {
            markBad(current_);
            current_ = Field::none;
        } else if (inArray()) {
            failArray();
        }
        ++depth_;
        return true;
    }
    bool endObject() override {
        --depth_;
        return true;
    }
    // Only top-level keys matter. Each one resets its field first, so a repeat discards the
    // earlier value and its bad bit. An unknown key maps to none, and its value is ignored.
    bool key(SecretString& name) override {
        if (depth_ == 1) {
            current_ = fieldFor(name);
            reset(current_);
        }
        return true;
    }
    // Only allowed_hosts and allowed_commands take arrays. A nested array or object inside one
    // fails that array.
    bool startArray() override {
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            if (current_ == Field::allowedHosts || current_ == Field::allowedCommands) {
                arrayField_ = current_;
                items_.clear();
            } else {
                markBad(current_);
            }
            current_ = Field::none;
        } else if (inArray()) {
            failArray();
        }
        ++depth_;
        return true;
    }
    // The collected texts are stored only when the outer array closes intact; an empty array
    // stores an empty vector. After failArray, arrayField_ is none, so the field stays reset and
    // its bit stays set.
    bool endArray() override {
        --depth_;
        if (depth_ == 1 && arrayField_ != Field::none) {
            auto& field = arrayField_ == Field::allowedHosts ? request_.allowedHosts : request_.allowedCommands;
            field = std::move(items_);
            items_ = {};
            arrayField_ = Field::none;
        }
        return true;
    }

private:
    // A linear search for an exact match, returning none for any unknown key.
    static Field fieldFor(std::string_view name) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (kKeys[i] == name) return static_cast<Field>(i);
        }
        return Field::none;
    }

    // Only plain-text arguments have a slot here; op, approved, the arrays and none give nullptr.
    std::optional<std::string>* textField(Field field) {
        switch (field) {
            case Field::ref: return &request_.ref;
            case Field::id: return &request_.id;
            case Field::collection: return &request_.collection;
            case Field::query: return &request_.query;
            case Field::name: return &request_.name;
            case Field::value: return &request_.value;
            case Field::kind: return &request_.kind;
            case Field::username: return &request_.username;
            case Field::group: return &request_.group;
            case Field::project: return &request_.project;
            case Field::parent: return &request_.parent;
            case Field::url: return &request_.url;
            case Field::fieldLabel: return &request_.fieldLabel;
            case Field::aiAccess: return &request_.aiAccess;
            default: return nullptr;
        }
    }

    // For example, for field_label this clears bit 1u<<14 and wipes and empties fieldLabel.
    void reset(Field field) {
        if (field == Field::none) return;
        bad_ &= ~(1u << static_cast<unsigned>(field));
        if (auto* text = textField(field)) wipe(*text);
        switch (field) {
            case Field::op: opSeen_ = false; break;
            case Field::approved: request_.approved.reset(); break;
            case Field::allowedHosts: request_.allowedHosts.reset(); break;
            case Field::allowedCommands: request_.allowedCommands.reset(); break;
            default: break;
        }
    }

    void markBad(Field field) {
        if (field != Field::none) bad_ |= 1u << static_cast<unsigned>(field);
    }

    bool otherScalar() {
        if (depth_ == 0) return false;
        if (depth_ == 1) {
            markBad(current_);
            current_ = Field::none;
        } else if (inArray()) {
            failArray();
        }
        return true;
    }

    // An element of a texts array is being read.
    bool inArray() const { return depth_ == 2 && arrayField_ != Field::none; }
    // Once arrayField_ is none, inArray() is false, so the array's remaining elements are ignored.
    void failArray() {
        markBad(arrayField_);
        arrayField_ = Field::none;
        items_.clear();
    }

    VaultUDSRequest request_;
    std::vector<std::string> items_;
    // One bit per Field, set while that key's last value has the wrong type.
    std::uint32_t bad_ = 0;
    // 0 outside the request, 1 inside its object, 2 or more inside a value.
    int depth_ = 0;
    // The key whose value is awaited at depth 1; set back to none once that value is handled.
    Field current_ = Field::none;
    Field arrayField_ = Field::none;
    bool started_ = false;
    bool opSeen_ = false;
};

}  // namespace

// The Op enum is generated from the operation table in row order, so the enum value indexes its
// row.
std::string_view toText(Op op) { return kAgentOperations[static_cast<std::size_t>(op)].text; }

std::optional<Op> opFromText(std::string_view text) {
    for (std::size_t i = 0; i < kVaultUDSOpCount; ++i) {
        if (kAgentOperations[i].text == text) return static_cast<Op>(i);
    }
    return std::nullopt;
}

// A line the reader rejects fails here; otherwise result() applies the checks on the op and the
// mask.
std::optional<VaultUDSRequest> decodeRequest(std::string_view line) {
    RequestReader reader;
    if (!cryptodetail::readJson(line, reader)) return std::nullopt;
    return reader.result();
}

// put writes a key only when the optional holds a value, in the order of the calls, which
// ordered_json keeps.
std::string encodeRequest(const VaultUDSRequest& request) {
    nlohmann::ordered_json object;
    object["op"] = toText(request.op);
    auto put = [&](const char* key, const auto& field) {
        if (field) object[key] = *field;
    };
    put("ref", request.ref);
    put("id", request.id);
    put("approved", request.approved);
    put("collection", request.collection);
    put("query", request.query);
    put("name", request.name);
    put("value", request.value);
    put("kind", request.kind);
    put("username", request.username);
    put("group", request.group);
    put("project", request.project);
    put("parent", request.parent);
    put("url", request.url);
    put("field_label", request.fieldLabel);
    put("ai_access", request.aiAccess);
    put("allowed_hosts", request.allowedHosts);
    put("allowed_commands", request.allowedCommands);
    // dump() with no indent gives one compact line with no trailing line feed.
    return object.dump();
}

}  // namespace vael
