/*
 * Turns an item payload into a JSON object and back. Encoding builds a SecretOrderedJson document,
 * whose strings are SecretString, and dumps it. Decoding runs readJson, which feeds events to
 * PayloadReader, and PayloadReader writes straight into the ItemPayload without ever building a
 * document. As events arrive in document order, the reader's state tells which member or field the
 * next value fills, and a slot per key records whether that key is absent, read or of a wrong
 * type; the end of an object checks the slots. wipeText zeroes string buffers, and the ItemField
 * and ItemPayload destructors use it.
 */
#include "crypto/ItemPayload.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "crypto/CryptoError.h"
#include "crypto/JsonRead.h"

namespace vael {

using namespace cryptodetail;

namespace {

using Json = SecretOrderedJson;

// Index i is the text of ItemField::Kind value i: kindText and kindFromText both depend on this
// order matching the enum.
constexpr std::array<std::string_view, 8> kKindTexts = {
    "username", "password", "token", "text", "otp", "file", "ssh_private_key", "ssh_public_key",
};

SecretString secret(const std::string& text) { return SecretString(text.begin(), text.end()); }

// Each entry is copied into a SecretString; an empty list gives "[]".
Json stringList(const std::vector<std::string>& list) {
    Json array = Json::array();
    for (const auto& item : list) array.push_back(secret(item));
    return array;
}

// The last value of a member, as a repeated key leaves it: absent (or null), read, or of a wrong shape.
enum class Slot : std::uint8_t { absent, read, wrong };

// The payload's members, then its fields' members, in the order of their keys below; `other` is any
// key not known.
enum class Member : std::uint8_t { name, fields, url, notes, tags, allowedHosts, allowedCommands, strictMatch, other };
// The order must match the Member enum, because keyOf turns a position in this array into an
// enumerator; slots_ is sized by this array, so `other` has no slot.
constexpr std::array<std::string_view, 8> kMemberKeys = {
    "name", "fields", "url", "notes", "tags", "allowedHosts", "allowedCommands", "strictMatch",
};
enum class FieldMember : std::uint8_t { label, kind, value, concealed, other };
constexpr std::array<std::string_view, 4> kFieldKeys = {"label", "kind", "value", "concealed"};

// A linear search: an unknown key returns N, the enumerator just past the known ones. Example:
// "color" gives Member::other, which is 8.
template <class Key, std::size_t N>
Key keyOf(const SecretString& name, const std::array<std::string_view, N>& keys) {
    const std::string_view text(name.data(), name.size());
    for (std::size_t i = 0; i < N; ++i)
        if (keys[i] == text) return static_cast<Key>(i);
    return static_cast<Key>(N);
}

// Wiped, then empty: a member given again drops its earlier value.
void clearText(std::string& text) {
    wipeText(text);
    text.clear();
}

void clearText(std::optional<std::string>& text) {
    if (text) wipeText(*text);
    text.reset();
}

// Decodes a payload straight from the reader's events, with no document in between. A repeated key
// takes its last value, as a document's would: a wrong shape is an error only if no later value of
// the same key replaces it, so errors wait for the end of the object they are in.
class PayloadReader final : public JsonEvents {
public:
    // The reader writes into `payload` as events arrive, so the payload must outlive it.
    explicit PayloadReader(ItemPayload& payload) : payload_(payload) {}

    // Why reading failed.
    std::string error() const { return error_.empty() ? "the item payload is not JSON" : error_; }

    // Each scalar event goes through scalar(); a boolean's value is saved first so readMember and
    // readFieldMember can use it.
    bool null() override { return scalar(Value::null); }
    bool boolean(bool value) override {
        boolean_ = value;
        return scalar(Value::boolean);
    }
    bool integer(std::int64_t) override { return scalar(Value::number); }
    bool unsignedInteger(std::uint64_t) override { return scalar(Value::number); }
    bool floating(double) override { return scalar(Value::number); }
    // Only a pointer to the reader's string is kept; whoever consumes it copies the text at once.
    bool string(SecretString& text) override {
        text_ = &text;
        return scalar(Value::string);
    }

    // Keys matter only in the members and fieldMembers states; keys inside skipped values are
    // ignored. forget drops any earlier value of the same key.
    bool key(SecretString& name) override {
        if (state_ == State::members) {
            member_ = keyOf<Member>(name, kMemberKeys);
            forget(member_);
            state_ = State::member;
        } else if (state_ == State::fieldMembers) {
            fieldMember_ = keyOf<FieldMember>(name, kFieldKeys);
            forget(fieldMember_);
            state_ = State::fieldMember;
        }
        return true;
    }

    bool startObject() override { return open(true); }
    bool startArray() override { return open(false); }
    bool endObject() override { return close(); }
    bool endArray() override { return close(); }

private:
    enum class Value : std::uint8_t { null, boolean, number, string };
    // Where the next event lands: `members` and `fieldMembers` wait for a key or the object's end,
    // `member` and `fieldMember` for that key's value, `fields` and `list` for an element or the end.
    enum class State : std::uint8_t { root, members, member, fields, fieldMembers, fieldMember, list, skip, done };

    // By state: a scalar at the root is not an object; a member or field value is stored and
    // waiting for a key resumes; a non-object field makes `fields` wrong; a list element must be a
    // string. In skip or done, scalars are ignored.
    bool scalar(Value value) {
        switch (state_) {
            case State::root: return fail("the item payload is not a JSON object");
            case State::member:
                state_ = State::members;
                readMember(value);
                return true;
            case State::fieldMember:
                state_ = State::fieldMembers;
                readFieldMember(value);
                return true;
            case State::fields:
                fieldsError_ = "an item field is not a JSON object";
                return wrong(1);
            case State::list:
                // Example: in `"tags": ["a", 1]` the 1 makes tags wrong, and the skip at depth 1
                // ends on the array's close, returning to members.
                if (value != Value::string) return wrong(1);
                listBeingRead().emplace_back(text_->data(), text_->size());
                return true;
            default: return true;
        }
    }

    // A null leaves the slot absent, as forget set it. The slot starts as wrong and becomes read
    // only for a fitting type: "name": 5, or a string given for strictMatch, stays wrong.
    void readMember(Value value) {
        if (value == Value::null || member_ == Member::other) return;
        Slot& slot = slots_[static_cast<std::size_t>(member_)];
        slot = Slot::wrong;
        if (value == Value::string) {
            if (member_ == Member::name) payload_.name.assign(text_->data(), text_->size());
            else if (member_ == Member::url) payload_.url.emplace(text_->data(), text_->size());
            else if (member_ == Member::notes) payload_.notes.emplace(text_->data(), text_->size());
            else return;
            slot = Slot::read;
        } else if (value == Value::boolean && member_ == Member::strictMatch) {
            payload_.strictMatch = boolean_;
            slot = Slot::read;
        }
    }

    // An unknown kind text such as "pin" leaves the kind slot wrong and field.kind unchanged.
    void readFieldMember(Value value) {
        if (value == Value::null || fieldMember_ == FieldMember::other) return;
        Slot& slot = fieldSlots_[static_cast<std::size_t>(fieldMember_)];
        slot = Slot::wrong;
        ItemField& field = payload_.fields.back();
        if (value == Value::string) {
            if (fieldMember_ == FieldMember::label) {
                field.label.assign(text_->data(), text_->size());
            } else if (fieldMember_ == FieldMember::value) {
                field.value.assign(text_->data(), text_->size());
            } else if (fieldMember_ == FieldMember::kind) {
                const auto kind = kindFromText(std::string_view(text_->data(), text_->size()));
                if (!kind) return;
                field.kind = *kind;
            } else {
                return;
            }
            slot = Slot::read;
        } else if (value == Value::boolean && fieldMember_ == FieldMember::concealed) {
            field.concealed = boolean_;
            slot = Slot::read;
        }
    }

    // At the root only an object is accepted. For a member, `fields` and the three lists take
    // arrays, an unknown member's container is skipped, and any other container makes its member
    // wrong.
    bool open(bool object) {
        switch (state_) {
            case State::root:
                if (!object) return fail("the item payload is not a JSON object");
                state_ = State::members;
                return true;
            case State::member:
                if (!object && member_ == Member::fields) {
                    slots_[static_cast<std::size_t>(member_)] = Slot::read;
                    // Only a capacity hint.
                    payload_.fields.reserve(4);
                    state_ = State::fields;
                } else if (!object && isList(member_)) {
                    slots_[static_cast<std::size_t>(member_)] = Slot::read;
                    // Emplacing here makes an empty "allowedHosts": [] present and distinct from
                    // an absent key, which forget reset.
                    if (member_ == Member::allowedHosts) payload_.allowedHosts.emplace();
                    if (member_ == Member::allowedCommands) payload_.allowedCommands.emplace();
                    state_ = State::list;
                } else {
                    return member_ == Member::other ? skip(1, State::members) : wrong(1);
                }
                return true;
            case State::fields:
                if (!object) {
                    fieldsError_ = "an item field is not a JSON object";
                    // Depth 2 because the skip has to see both this element's close and the fields
                    // array's close.
                    return wrong(2);
                }
                payload_.fields.emplace_back();
                fieldSlots_.fill(Slot::absent);
                state_ = State::fieldMembers;
                return true;
            case State::fieldMember:
                // A container given as a known field member's value makes that member wrong, and
                // the container is skipped back to the field's keys.
                if (fieldMember_ != FieldMember::other) fieldSlots_[static_cast<std::size_t>(fieldMember_)] = Slot::wrong;
                return skip(1, State::fieldMembers);
            // Depth 2 covers the nested container and the list that holds it.
            case State::list: return wrong(2);
            case State::skip: ++depth_; return true;
            default: return false;
        }
    }

    // The root object's end checks the whole payload; a field object's end checks the field; a
    // skip returns to after_ once its depth reaches zero.
    bool close() {
        switch (state_) {
            case State::members: state_ = State::done; return finish();
            case State::fields:
            case State::list: state_ = State::members; return true;
            case State::fieldMembers: return finishField();
            case State::skip:
                if (--depth_ == 0) state_ = after_;
                return true;
            default: return false;
        }
    }

    // The rest of a value, `depth` containers deep, is read past; the member being read is wrong.
    bool wrong(std::size_t depth) {
        slots_[static_cast<std::size_t>(member_)] = Slot::wrong;
        return skip(depth, State::members);
    }

    bool skip(std::size_t depth, State after) {
        depth_ = depth;
        after_ = after;
        state_ = State::skip;
        return true;
    }

    // The first of the four keys not read names the error, e.g. "an item field's \"kind\" is
    // missing". wrong(1) then skips the rest of the fields array up to its close.
    bool finishField() {
        for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
            if (fieldSlots_[i] == Slot::read) continue;
            fieldsError_ = fieldSlots_[i] == Slot::absent ? "an item field's \"" : "an item field has a wrong \"";
            fieldsError_ += std::string(kFieldKeys[i]) + (fieldSlots_[i] == Slot::absent ? "\" is missing" : "\"");
            return wrong(1);
        }
        state_ = State::fields;
        return true;
    }

    // Members are checked in key order, and the first wrong one is reported; `fields` reports its
    // detailed reason when it has one. Only name and fields are required.
    bool finish() {
        // The key's text is made only for a message: every item of a listing passes here.
        const auto quoted = [](std::size_t i) { return "\"" + std::string(kMemberKeys[i]) + "\""; };
        for (std::size_t i = 0; i < kMemberKeys.size(); ++i) {
            const auto member = static_cast<Member>(i);
            if (slots_[i] == Slot::wrong)
                return fail(member == Member::fields && !fieldsError_.empty() ? fieldsError_
                                                                              : quoted(i) + " has a wrong type");
            if (slots_[i] == Slot::absent && (member == Member::name || member == Member::fields))
                return fail(quoted(i) + " is missing");
        }
        return true;
    }

    // Returning false stops readJson, and decodeItemPayload then reports this message.
    bool fail(std::string what) {
        error_ = std::move(what);
        return false;
    }

    static bool isList(Member member) {
        return member == Member::tags || member == Member::allowedHosts || member == Member::allowedCommands;
    }

    // The two optional lists were emplaced in open() before any element can arrive, so
    // dereferencing them here is valid.
    std::vector<std::string>& listBeingRead() {
        if (member_ == Member::allowedHosts) return *payload_.allowedHosts;
        if (member_ == Member::allowedCommands) return *payload_.allowedCommands;
        return payload_.tags;
    }

    // A key given again starts over: its earlier value, or why it was wrong, is dropped.
    void forget(Member member) {
        if (member == Member::other) return;
        slots_[static_cast<std::size_t>(member)] = Slot::absent;
        switch (member) {
            case Member::name: clearText(payload_.name); break;
            case Member::fields:
                payload_.fields.clear();
                fieldsError_.clear();
                break;
            case Member::url: clearText(payload_.url); break;
            case Member::notes: clearText(payload_.notes); break;
            case Member::tags: payload_.tags.clear(); break;
            case Member::allowedHosts: payload_.allowedHosts.reset(); break;
            case Member::allowedCommands: payload_.allowedCommands.reset(); break;
            case Member::strictMatch: payload_.strictMatch.reset(); break;
            case Member::other: break;
        }
    }

    // Only label and value are cleared; resetting the slot means an earlier kind or concealed no
    // longer counts unless it is given again.
    void forget(FieldMember member) {
        if (member == FieldMember::other) return;
        fieldSlots_[static_cast<std::size_t>(member)] = Slot::absent;
        ItemField& field = payload_.fields.back();
        if (member == FieldMember::label) clearText(field.label);
        if (member == FieldMember::value) clearText(field.value);
    }

    ItemPayload& payload_;
    State state_ = State::root;
    State after_ = State::root;  // where a skip ends
    std::size_t depth_ = 0;      // the containers a skip is still in
    Member member_ = Member::other;
    FieldMember fieldMember_ = FieldMember::other;
    // Value-initialised to the first enumerator, absent.
    std::array<Slot, kMemberKeys.size()> slots_{};
    std::array<Slot, kFieldKeys.size()> fieldSlots_{};
    bool boolean_ = false;
    SecretString* text_ = nullptr;
    // Why `fields` is wrong, when a field caused it.
    std::string fieldsError_;
    std::string error_;
};

}  // namespace

// The whole buffer, not only the text it holds now: a value shortened or cleared by an assignment
// keeps its old characters past its end until the buffer is freed.
void wipeText(std::string& text) {
    // The string is resized to its capacity so the whole buffer is zeroed, including old
    // characters past its end; sodium_memzero is not optimised away.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

// Only the value is wiped here, not the label.
ItemField::~ItemField() { wipeText(value); }

ItemPayload::~ItemPayload() {
    if (notes) wipeText(*notes);
}

// An out-of-range kind gives an empty view, which encodeItemPayload treats as an unknown kind.
std::string_view kindText(ItemField::Kind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKindTexts.size() ? kKindTexts[index] : std::string_view();
}

std::optional<ItemField::Kind> kindFromText(std::string_view text) {
    for (std::size_t i = 0; i < kKindTexts.size(); ++i)
        if (kKindTexts[i] == text) return static_cast<ItemField::Kind>(i);
    return std::nullopt;
}

// url, notes, allowedHosts, allowedCommands and strictMatch are written only when set; tags is
// always written, "[]" when empty.
SecureBytes encodeItemPayload(const ItemPayload& payload) {
    Json json = Json::object();
    json["name"] = secret(payload.name);
    Json fields = Json::array();
    for (const auto& field : payload.fields) {
        Json f = Json::object();
        f["label"] = secret(field.label);
        const std::string_view kind = kindText(field.kind);
        if (kind.empty()) throw VaelCryptoError(VaelCryptoError::Code::InvalidArgument, "a field has an unknown kind");
        f["kind"] = SecretString(kind.begin(), kind.end());
        f["value"] = secret(field.value);
        f["concealed"] = field.concealed;
        fields.push_back(std::move(f));
    }
    json["fields"] = std::move(fields);
    if (payload.url) json["url"] = secret(*payload.url);
    if (payload.notes) json["notes"] = secret(*payload.notes);
    json["tags"] = stringList(payload.tags);
    if (payload.allowedHosts) json["allowedHosts"] = stringList(*payload.allowedHosts);
    if (payload.allowedCommands) json["allowedCommands"] = stringList(*payload.allowedCommands);
    if (payload.strictMatch) json["strictMatch"] = *payload.strictMatch;

    try {
        // dump throws a nlohmann::json exception on a string that is not valid UTF-8, which is
        // rethrown as InvalidArgument.
        const SecretString text = json.dump();
        return SecureBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    } catch (const nlohmann::json::exception&) {
        throw VaelCryptoError(VaelCryptoError::Code::InvalidArgument, "the item holds text that is not valid UTF-8");
    }
}

// Any failure in readJson or in the reader ends in malformedJson with the reader's reason; the
// syntax errors readJson finds itself get the generic message.
ItemPayload decodeItemPayload(const SecureBytes& bytes) {
    ItemPayload payload;
    PayloadReader reader(payload);
    if (!readJson(bytes.view(), reader)) malformedJson(reader.error());
    return payload;
}

}  // namespace vael
