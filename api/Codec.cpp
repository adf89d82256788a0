/*
 * Turns server answers into DTO records and builds the JSON bodies the client sends. Every decoder
 * runs parseObject, which accepts one JSON object and refuses any object that names a member
 * twice. Fields are then read through helpers that treat null as absent and throw APIError of kind
 * BadResponse on a missing field, a wrong type or an out-of-range number. Encoders fill an
 * ordered_json, so members go out in the order they are set, and finish through dumped.
 * errorFromAnswer maps a refused call's status and body onto an APIError kind.
 */
#include "api/Codec.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/Base64URL.h"
#include "api/PlainJsonObject.h"
#include "api/Routes.h"

namespace vael::wire {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Keeps the nanosecond clock from overflowing: about year 1685 to 2255.
constexpr std::int64_t kMaxWireMillis = 9'000'000'000'000;
// Upper bound, in bytes, on the server text that serverText keeps; longer text is cut there, not
// refused.
constexpr std::size_t kMaxServerText = 200;

// Decoding failures in this file end here, so a bad answer reaches the caller as an APIError of
// kind BadResponse carrying the short reason.
[[noreturn]] void malformed(const std::string& what) { throw APIError::badResponse(what); }

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// The general parser's reading, counting the members named on the way: an object that names one
// twice keeps one value, so the objects read then hold fewer members than were named.
class NamingReader {
public:
    // Passing false turns off exceptions in the DOM builder. A syntax error then makes parse_error
    // return false, sax_parse returns false, and parseObject reports it through malformed.
    explicit NamingReader(json& root) : dom_(root, false) {}
    std::size_t named() const { return named_; }

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
    bool string(json::string_t& value) { return dom_.string(value); }
    bool binary(json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(json::string_t& name) {
        // Counted before forwarding and once per key in the text, so a repeated key counts twice
        // even though the DOM builder keeps only one value for it.
        ++named_;
        return dom_.key(name);
    }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& error) {
        return dom_.parse_error(at, token, error);
    }

private:
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::size_t named_ = 0;
};

// Without recursion: an answer may nest as deep as its size allows.
std::size_t membersWithin(const json& root) {
    // Sums the sizes of all objects in the tree. Example: {"a":{"b":1},"c":[{"d":2}]} gives 2 for
    // the root, 1 for a's value and 1 for the object in the array: 4, matching the 4 keys named.
    // {"a":1,"a":2} gives 1 against 2 named.
    std::size_t members = 0;
    std::vector<const json*> open{&root};
    while (!open.empty()) {
        const json& value = *open.back();
        open.pop_back();
        if (value.is_object()) members += value.size();
        // Iterating an object visits its values and an array its elements; a scalar visits only
        // itself and is not structured, so leaves push nothing.
        for (const auto& inner : value)
            if (inner.is_structured()) open.push_back(&inner);
    }
    return members;
}

// An answer that names a member of an object twice, at any depth, is refused: which of the values
// counts would be the reader's choice (the general parser keeps the last), not the server's word.
json parseObject(std::string_view body, const char* what) {
    // A result from readPlainObject is returned as is; only bodies it declines go through the
    // counting parse below.
    if (auto plain = readPlainObject(body)) return std::move(*plain);
    json value;
    NamingReader reader(value);
    // sax_parse is strict, so trailing text after the value also fails. A well-formed array,
    // string or number at the top is refused by the is_object test.
    if (!json::sax_parse(body.begin(), body.end(), &reader) || !value.is_object())
        malformed(std::string(what) + " is not a JSON object");
    if (membersWithin(value) != reader.named()) malformed(std::string(what) + " names a member twice");
    return value;
}

// Null and absent are the same.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    // A member present with JSON null is reported exactly like a missing one, so optional readers
    // return nullopt and required readers refuse it.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& required(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) malformed("missing " + quoted(key));
    return *value;
}

std::string stringValue(const json& value, const char* key) {
    // No conversion is tried: a number or boolean where a string belongs is refused.
    if (!value.is_string()) malformed(quoted(key) + " is not a string");
    return value.get<std::string>();
}

std::string requireString(const json& object, const char* key) { return stringValue(required(object, key), key); }

std::optional<std::string> optionalString(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    return stringValue(*value, key);
}

// The general parser stores non-negative integers as unsigned, so the upper bound is checked on
// that branch. Example: 9223372036854775808 is refused as out of range. A float such as 1.0 fails
// is_number_integer and is refused as not an integer.
std::int64_t requireInt64(const json& object, const char* key) {
    const json& value = required(object, key);
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            malformed(quoted(key) + " is out of range");
        return static_cast<std::int64_t>(n);
    }
    if (!value.is_number_integer()) malformed(quoted(key) + " is not an integer");
    return value.get<std::int64_t>();
}

bool requireBool(const json& object, const char* key) {
    const json& value = required(object, key);
    if (!value.is_boolean()) malformed(quoted(key) + " is not a boolean");
    return value.get<bool>();
}

// The string is parsed by Uuid::parse; any text it declines makes the whole answer unreadable.
Uuid uuidValue(const json& value, const char* key) {
    const auto id = Uuid::parse(stringValue(value, key));
    if (!id) malformed(quoted(key) + " is not an identifier");
    return *id;
}

Uuid requireUuid(const json& object, const char* key) { return uuidValue(required(object, key), key); }

std::optional<Uuid> optionalUuid(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    return uuidValue(*value, key);
}

// Two checks run in turn: requireInt64 for the int64 range, then fromWireMillis for the clock
// range. Example: 9000000000001 passes the first and fails the second, so the field is reported
// out of range.
TimePoint requireTime(const json& object, const char* key) {
    const auto time = fromWireMillis(requireInt64(object, key));
    if (!time) malformed(quoted(key) + " is out of range");
    return *time;
}

const json& requireArray(const json& object, const char* key) {
    const json& value = required(object, key);
    if (!value.is_array()) malformed(quoted(key) + " is not an array");
    return value;
}

const json& objectValue(const json& value, const char* key) {
    if (!value.is_object()) malformed(quoted(key) + " holds something that is not an object");
    return value;
}

// The first failing field throws, so no partly filled item leaves here. Only type may be absent or
// null; cryptoParams must be a string and is passed to CryptoParamsDTO as read.
ItemDTO itemFrom(const json& o) {
    ItemDTO item;
    item.id = requireUuid(o, key::kId);
    item.collectionId = requireUuid(o, key::kCollectionId);
    item.type = optionalString(o, key::kType);
    item.nameBlob = requireString(o, key::kNameBlob);
    item.contentBlob = requireString(o, key::kContentBlob);
    item.cryptoParams = CryptoParamsDTO(requireString(o, key::kCryptoParams));
    item.wrappedItemKey = requireString(o, key::kWrappedItemKey);
    item.aiAccess = requireString(o, key::kAiAccess);
    item.revision = requireInt64(o, key::kRevision);
    item.updatedAt = requireTime(o, key::kUpdatedAt);
    return item;
}

// A null or absent parentId or nameWrappedKey leaves that optional empty; every other field is
// required.
CollectionDTO collectionFrom(const json& o) {
    CollectionDTO collection;
    collection.id = requireUuid(o, key::kId);
    collection.orgId = requireUuid(o, key::kOrgId);
    collection.parentId = optionalUuid(o, key::kParentId);
    collection.nameBlob = requireString(o, key::kNameBlob);
    collection.nameWrappedKey = optionalString(o, key::kNameWrappedKey);
    collection.wrappedKey = requireString(o, key::kWrappedKey);
    collection.sort = requireInt64(o, key::kSort);
    collection.updatedAt = requireTime(o, key::kUpdatedAt);
    return collection;
}

AccountDTO accountFrom(const json& o) {
    AccountDTO account;
    account.id = requireUuid(o, key::kId);
    account.handle = requireString(o, key::kHandle);
    account.x25519PublicKey = requireString(o, key::kX25519PublicKey);
    account.ed25519PublicKey = requireString(o, key::kEd25519PublicKey);
    return account;
}

MemberDTO memberFrom(const json& o) {
    MemberDTO m;
    m.accountId = requireUuid(o, key::kAccountId);
    m.role = requireString(o, key::kRole);
    m.fingerprint = requireString(o, key::kFingerprint);
    m.x25519PublicKey = optionalString(o, key::kX25519PublicKey);
    m.ed25519PublicKey = optionalString(o, key::kEd25519PublicKey);
    return m;
}

// The invite id stays a plain string, not an identifier, unlike the account and folder ids.
InviteDTO inviteFrom(const json& o) {
    InviteDTO invite;
    invite.id = requireString(o, key::kId);
    invite.role = requireString(o, key::kRole);
    invite.status = requireString(o, key::kStatus);
    invite.orgLabel = requireString(o, key::kOrgLabel);
    invite.inviterLabel = requireString(o, key::kInviterLabel);
    // Absent or null leaves folderIds default-constructed. A present list must be an array of
    // identifier strings, and one bad entry refuses the whole invite.
    if (const json* folders = member(o, key::kFolderIds)) {
        if (!folders->is_array()) malformed(quoted(key::kFolderIds) + " is not an array");
        std::vector<Uuid> ids;
        ids.reserve(folders->size());
        for (const json& id : *folders) ids.push_back(uuidValue(id, key::kFolderIds));
        invite.folderIds = std::move(ids);
    }
    invite.recipient = optionalString(o, key::kRecipient);
    invite.createdAt = requireTime(o, key::kCreatedAt);
    invite.expiresAt = requireTime(o, key::kExpiresAt);
    invite.claimedAccountId = optionalUuid(o, key::kClaimedAccountId);
    invite.inviteeX25519PublicKey = optionalString(o, key::kInviteeX25519PublicKey);
    invite.inviteeEd25519PublicKey = optionalString(o, key::kInviteeEd25519PublicKey);
    return invite;
}

// Reads the array under listKey and converts each entry with from. An empty array yields an empty
// vector; a missing list, a non-object entry or a bad field refuses the whole list.
template <typename Record, typename From>
std::vector<Record> listFrom(std::string_view body, const char* what, const char* listKey, From from) {
    const json o = parseObject(body, what);
    const json& list = requireArray(o, listKey);
    std::vector<Record> records;
    records.reserve(list.size());
    for (const json& entry : list) records.push_back(from(objectValue(entry, listKey)));
    return records;
}

// Printable ASCII only, cut short: the text ends up in messages and logs.
std::string serverText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= kMaxServerText) break;
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return out;
}

// nlohmann's dump throws on a string that is not valid UTF-8. That failure is reported as
// std::invalid_argument, since the bad text came from the caller, not the server.
std::string dumped(const ordered& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("a text for the server is not valid UTF-8");
    }
}

// Gives JSON null rather than leaving the member out, for bodies that must carry the member even
// without an id.
ordered uuidOrNull(const std::optional<Uuid>& id) { return id ? ordered(id->text()) : ordered(nullptr); }

}  // namespace

// floor rounds toward negative infinity, so a time before the epoch moves to the earlier
// millisecond. Example: 1.5 ms before the epoch gives -2, not -1, and 1.5 ms after gives 1.
std::int64_t toWireMillis(TimePoint time) {
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Both bounds are inclusive: plus or minus 9'000'000'000'000 pass, and one step further gives
// nullopt, which requireTime turns into a refusal.
std::optional<TimePoint> fromWireMillis(std::int64_t millis) {
    if (millis > kMaxWireMillis || millis < -kMaxWireMillis) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds(millis)));
}

ItemDTO decodeItem(std::string_view body) { return itemFrom(parseObject(body, "item")); }

CollectionDTO decodeCollection(std::string_view body) { return collectionFrom(parseObject(body, "collection")); }

OrgDTO decodeOrg(std::string_view body) {
    const json o = parseObject(body, "organisation");
    OrgDTO org;
    org.id = requireUuid(o, key::kId);
    org.nameBlob = requireString(o, key::kNameBlob);
    org.nameWrappedKey = optionalString(o, key::kNameWrappedKey);
    org.updatedAt = requireTime(o, key::kUpdatedAt);
    return org;
}

// Both lists are required even when empty. Item deltas carry only ids, revision, time and the
// deleted flag. Collection deltas carry the full record, and a deleted one must still supply every
// required field.
SyncResponseDTO decodeSyncResponse(std::string_view body) {
    const json o = parseObject(body, "sync answer");
    SyncResponseDTO answer;
    answer.now = requireTime(o, key::kNow);
    const json& items = requireArray(o, key::kItems);
    answer.items.reserve(items.size());
    for (const json& entry : items) {
        const json& d = objectValue(entry, key::kItems);
        // Braced initialisation evaluates its elements left to right, so fields are checked and
        // reported in the order listed.
        answer.items.push_back(ItemDelta{requireUuid(d, key::kId), requireUuid(d, key::kCollectionId),
                                         requireInt64(d, key::kRevision), requireTime(d, key::kUpdatedAt),
                                         requireBool(d, key::kDeleted)});
    }
    const json& collections = requireArray(o, key::kCollections);
    answer.collections.reserve(collections.size());
    for (const json& entry : collections) {
        const json& d = objectValue(entry, key::kCollections);
        CollectionDelta delta;
        delta.id = requireUuid(d, key::kId);
        delta.orgId = requireUuid(d, key::kOrgId);
        delta.parentId = optionalUuid(d, key::kParentId);
        delta.nameBlob = requireString(d, key::kNameBlob);
        delta.nameWrappedKey = optionalString(d, key::kNameWrappedKey);
        delta.sort = requireInt64(d, key::kSort);
        delta.wrappedKey = requireString(d, key::kWrappedKey);
        delta.updatedAt = requireTime(d, key::kUpdatedAt);
        delta.deleted = requireBool(d, key::kDeleted);
        answer.collections.push_back(std::move(delta));
    }
    return answer;
}

AccountDTO decodeAccount(std::string_view body) { return accountFrom(parseObject(body, "account")); }

LoginFinishResponse decodeLoginFinish(std::string_view body) {
    const json o = parseObject(body, "login answer");
    LoginFinishResponse answer;
    answer.token = requireString(o, key::kToken);
    // requireString accepts an empty string, so an empty token is refused here on its own.
    if (answer.token.empty()) malformed("empty " + quoted(key::kToken));
    answer.expiresAt = requireTime(o, key::kExpiresAt);
    // The account arrives nested under its own member and is read by the same accountFrom as
    // decodeAccount.
    answer.account = accountFrom(objectValue(required(o, key::kAccount), key::kAccount));
    return answer;
}

MeResponse decodeMe(std::string_view body) {
    const json o = parseObject(body, "current account");
    return MeResponse{accountFrom(objectValue(required(o, key::kAccount), key::kAccount))};
}

std::vector<MemberDTO> decodeMembers(std::string_view body) {
    return listFrom<MemberDTO>(body, "member list", key::kMembers, memberFrom);
}

std::vector<InviteDTO> decodeInvites(std::string_view body) {
    return listFrom<InviteDTO>(body, "invite list", key::kInvites, inviteFrom);
}

InviteDTO decodeInvite(std::string_view body) { return inviteFrom(parseObject(body, "invite")); }

InviteCreatedDTO decodeInviteCreated(std::string_view body) {
    const json o = parseObject(body, "new invite");
    InviteCreatedDTO created{requireString(o, key::kId), requireString(o, key::kToken)};
    // Both id and token must be non-empty strings; either one empty refuses the answer.
    if (created.id.empty() || created.token.empty()) malformed("empty invite id or token");
    return created;
}

InviteClaimDTO decodeInviteClaim(std::string_view body) {
    const json o = parseObject(body, "invite claim");
    return InviteClaimDTO{requireUuid(o, key::kOrgId), requireString(o, key::kRole)};
}

// Parsed leniently: a body that is not JSON becomes a discarded value, and then only the status
// decides. Example: 409 with revision 7 gives conflict(7); 409 without an integer revision gives
// taken with the server's message; 404 gives groupNotFound or notFound; any other status gives
// rejected.
APIError errorFromAnswer(std::int64_t status, std::string_view body) {
    std::string text;
    std::optional<std::int64_t> revision;
    const json o = json::parse(body.begin(), body.end(), nullptr, false);
    if (!o.is_discarded() && o.is_object()) {
        if (const json* message = member(o, key::kError); message && message->is_string())
            text = serverText(message->get<std::string>());
        // is_number_integer also holds for unsigned values, so requireInt64 still range-checks.
        // Example: 9223372036854775808 throws, is caught, and a 409 carrying it becomes taken
        // rather than conflict.
        if (const json* rev = member(o, key::kRevision); rev && rev->is_number_integer()) {
            try {
                revision = requireInt64(o, key::kRevision);
            } catch (const APIError&) {
                // A revision out of range is no revision.
            }
        }
    }
    if (status == 404) {
        // The missing marker is read only from an object body and must equal kMissingCollection
        // exactly; anything else makes a plain notFound.
        const json* missing = o.is_object() ? member(o, key::kMissing) : nullptr;
        const bool group = missing && missing->is_string() && missing->get<std::string>() == wire::kMissingCollection;
        return group ? APIError::groupNotFound() : APIError::notFound();
    }
    if (status == 409) return revision ? APIError::conflict(*revision) : APIError::taken(text);
    return APIError::rejected(status, text);
}

// Key bytes are sent Base64URL-encoded, and members appear in the order set here because the
// object is ordered.
std::string encodeRegistrationBegin(std::string_view handle, const Bytes& x25519PublicKey,
                                    const Bytes& ed25519PublicKey, const Bytes& wrappedAccountPrivKeys) {
    ordered o;
    o[key::kHandle] = handle;
    o[key::kX25519PublicKey] = Base64URL::encode(x25519PublicKey);
    o[key::kEd25519PublicKey] = Base64URL::encode(ed25519PublicKey);
    o[key::kWrappedAccountPrivKeys] = Base64URL::encode(wrappedAccountPrivKeys);
    return dumped(o);
}

std::string encodeLoginBegin(std::string_view handle) {
    ordered o;
    o[key::kHandle] = handle;
    return dumped(o);
}

// An absent id or nameWrappedKey leaves that member out of the body entirely rather than sending
// null.
std::string encodeOrgCreate(const std::optional<Uuid>& id, const Bytes& nameBlob,
                            const std::optional<Bytes>& nameWrappedKey) {
    ordered o;
    if (id) o[key::kId] = id->text();
    o[key::kNameBlob] = Base64URL::encode(nameBlob);
    if (nameWrappedKey) o[key::kNameWrappedKey] = Base64URL::encode(*nameWrappedKey);
    return dumped(o);
}

std::string encodeCollectionCreate(const std::optional<Uuid>& id, const std::optional<Uuid>& parentId,
                                   const Bytes& nameBlob, const std::optional<Bytes>& nameWrappedKey,
                                   const Bytes& wrappedKey) {
    ordered o;
    if (id) o[key::kId] = id->text();
    if (parentId) o[key::kParentId] = parentId->text();
    o[key::kNameBlob] = Base64URL::encode(nameBlob);
    if (nameWrappedKey) o[key::kNameWrappedKey] = Base64URL::encode(*nameWrappedKey);
    o[key::kWrappedKey] = Base64URL::encode(wrappedKey);
    return dumped(o);
}

// Unlike creation, parentId and sort are always sent, so a patch restates the group's place; only
// nameWrappedKey may be left out.
std::string encodeCollectionPatch(const Bytes& nameBlob, const std::optional<Bytes>& nameWrappedKey,
                                  const std::optional<Uuid>& parentId, std::int64_t sort) {
    ordered o;
    o[key::kNameBlob] = Base64URL::encode(nameBlob);
    if (nameWrappedKey) o[key::kNameWrappedKey] = Base64URL::encode(*nameWrappedKey);
    o[key::kParentId] = uuidOrNull(parentId);  // null moves the group to the top level
    o[key::kSort] = sort;
    return dumped(o);
}

// id, collectionId and expectedRevision are left out when absent; every other field is sent as
// held in body.
std::string encodeItemWrite(const ItemWriteBody& body, std::optional<std::int64_t> expectedRevision) {
    ordered o;
    if (body.id) o[key::kId] = body.id->text();
    o[key::kType] = body.type;
    o[key::kNameBlob] = body.nameBlob;
    o[key::kContentBlob] = body.contentBlob;
    o[key::kCryptoParams] = body.cryptoParams.rawJSON;
    o[key::kWrappedItemKey] = body.wrappedItemKey;
    o[key::kAiAccess] = body.aiAccess;
    if (body.collectionId) o[key::kCollectionId] = body.collectionId->text();
    if (expectedRevision) o[key::kExpectedRevision] = *expectedRevision;
    return dumped(o);
}

std::string encodeMemberRole(std::string_view role) {
    ordered o;
    o[key::kRole] = role;
    return dumped(o);
}

std::string encodeAddMember(const Uuid& accountId, std::string_view role, const std::vector<CollectionGrant>& grants) {
    ordered o;
    o[key::kAccountId] = accountId.text();
    o[key::kRole] = role;
    // Started as an empty array so that no grants still sends an empty list, rather than null or a
    // missing member.
    ordered list = ordered::array();
    for (const auto& g : grants) {
        ordered entry;
        entry[key::kCollectionId] = g.collectionId.text();
        entry[key::kSealedKey] = g.sealedKey;
        list.push_back(std::move(entry));
    }
    o[key::kGrants] = std::move(list);
    return dumped(o);
}

// folderIds is always sent, even as an empty array. email and pinnedHandle are left out when
// absent, and ttlHours goes as given.
std::string encodeInviteCreate(std::string_view role, const std::vector<Uuid>& folderIds, std::string_view orgLabel,
                               std::string_view inviterLabel, const std::optional<std::string>& email,
                               const std::optional<std::string>& pinnedHandle, std::int64_t ttlHours) {
    ordered o;
    o[key::kRole] = role;
    ordered folders = ordered::array();
    for (const auto& id : folderIds) folders.push_back(id.text());
    o[key::kFolderIds] = std::move(folders);
    o[key::kOrgLabel] = orgLabel;
    o[key::kInviterLabel] = inviterLabel;
    if (email) o[key::kEmail] = *email;
    if (pinnedHandle) o[key::kPinnedHandle] = *pinnedHandle;
    o[key::kTtlHours] = ttlHours;
    return dumped(o);
}

// Each grant carries its collection, sealed key and signature; an empty vector still sends an
// empty grants array.
std::string encodeInviteGrant(const std::vector<SignedCollectionGrant>& grants) {
    ordered list = ordered::array();
    for (const auto& g : grants) {
        ordered entry;
        entry[key::kCollectionId] = g.collectionId.text();
        entry[key::kSealedKey] = g.sealedKey;
        entry[key::kSignature] = g.signature;
        list.push_back(std::move(entry));
    }
    ordered o;
    o[key::kGrants] = std::move(list);
    return dumped(o);
}

// Both lists are always sent as arrays, empty ones included, and keyEpoch goes as an unsigned JSON
// number.
std::string encodeRotation(std::uint32_t keyEpoch, const std::vector<RotateMemberGrant>& memberGrants,
                           const std::vector<RotateItemKey>& itemKeys) {
    ordered grants = ordered::array();
    for (const auto& g : memberGrants) {
        ordered entry;
        entry[key::kAccountId] = g.accountId.text();
        entry[key::kSealedKey] = g.sealedKey;
        entry[key::kSignature] = g.signature;
        grants.push_back(std::move(entry));
    }
    ordered keys = ordered::array();
    for (const auto& k : itemKeys) {
        ordered entry;
        entry[key::kItemId] = k.itemId.text();
        entry[key::kWrappedKey] = k.wrappedKey;
        keys.push_back(std::move(entry));
    }
    ordered o;
    o[key::kKeyEpoch] = keyEpoch;
    o[key::kMemberGrants] = std::move(grants);
    o[key::kItemKeys] = std::move(keys);
    return dumped(o);
}

std::string encodeInviteClaim(std::string_view token) {
    ordered o;
    o[key::kToken] = token;
    return dumped(o);
}

}  // namespace vael::wire
