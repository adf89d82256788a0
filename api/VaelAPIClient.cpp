/*
 * Implements the server's auth, group, item, sync and invite calls over one HttpTransport. Each
 * call encodes its body with the wire codec and sends it through call(), which copies the session
 * token and joins the checked endpoint with a route. The answer then goes through accepted(),
 * which turns any status but 2xx into an APIError, and its body through decoded() with the
 * matching wire decoder. Failures are logged in whichever of the two they arise, then rethrown.
 * finishLogin stores the token it receives, and ItemGets runs one pull's item fetches together on
 * the transport's Gets.
 */
#include "api/VaelAPIClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sodium.h>

#include <stdexcept>
#include <unordered_map>

#include "api/Codec.h"
#include "api/HttpTransport.h"
#include "api/Routes.h"
#include "core/Log.h"

namespace vael {

namespace {

constexpr std::string_view kLogCategory = "api";

// Owns a libcurl URL handle and frees it on every exit from endpointFor; a null handle is checked
// by its one user before use.
struct Url {
    CURLU* handle = curl_url();
    ~Url() { curl_url_cleanup(handle); }

    // Gives nothing both when the part is absent and when libcurl fails, and copies the text so
    // that libcurl's copy is freed at once.
    std::optional<std::string> part(CURLUPart which) const {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

bool isLoopbackHost(const std::string& host) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
    return host == "localhost" || host == "[::1]";
}

// Checks the server address and gives it the API path exactly once.
std::string endpointFor(const std::string& baseURL) {
    Url url;
    if (!url.handle) throw std::bad_alloc();
    if (curl_url_set(url.handle, CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("the server address is not a URL");
    const auto scheme = url.part(CURLUPART_SCHEME);
    const auto host = url.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) throw std::invalid_argument("the server address has no host");
    // Plain http is accepted only for a loopback host, so a remote server is always reached over
    // https.
    if (*scheme != "https" && !(*scheme == "http" && isLoopbackHost(*host)))
        throw std::invalid_argument("the server address must use https");
    // Credentials, a query or a fragment would end up in the middle of every URL made by appending
    // a route to the endpoint.
    if (url.part(CURLUPART_USER) || url.part(CURLUPART_PASSWORD))
        throw std::invalid_argument("the server address must not carry credentials");
    if (url.part(CURLUPART_QUERY) || url.part(CURLUPART_FRAGMENT))
        throw std::invalid_argument("the server address must not carry a query or fragment");

    std::string path = url.part(CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.size() < wire::kApiPrefix.size() ||
        path.compare(path.size() - wire::kApiPrefix.size(), wire::kApiPrefix.size(), wire::kApiPrefix) != 0)
        path += wire::kApiPrefix;
    if (curl_url_set(url.handle, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("the server address has an unusable path");
    auto full = url.part(CURLUPART_URL);
    if (!full) throw std::invalid_argument("the server address is not a URL");
    return *full;
}

std::string textOfBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The reader of an answer about one item: an answer that names another item is no answer to the
// request, whatever it holds.
auto itemAnswerFor(const Uuid& asked) {
    // The id is captured by value, so the reader can outlive the call that made it, as ItemGets'
    // deferred reads need.
    return [asked](std::string_view body) {
        auto item = wire::decodeItem(body);
        if (item.id != asked)
            throw APIError::badResponse("the answer names item " + item.id.text() + ", not the " + asked.text() +
                                        " asked for");
        return item;
    };
}

// Texts that hold a credential (a session or invite token) are wiped however the call ends.
struct WipedOnExit {
    // Holds only a reference, so the string must be declared before the guard; the guard is then
    // destroyed first and zeroes the text while it still exists.
    std::string& text;
    ~WipedOnExit() { sodium_memzero(text.data(), text.size()); }
};

}  // namespace

// The transport is built before the address is checked; an unusable address throws
// std::invalid_argument out of the constructor.
VaelAPIClient::VaelAPIClient(const std::string& baseURL, VaelAPIClientOptions options)
    : transport_(std::make_unique<HttpTransport>(options.connectTimeout, options.totalTimeout,
                                                 options.maxAnswerBytes)) {
    endpoint_ = endpointFor(baseURL);
}

VaelAPIClient::~VaelAPIClient() = default;

// Replaces any earlier token. All four token methods hold tokenMutex_, so they may run on any
// thread while requests are under way.
void VaelAPIClient::setSessionToken(std::string_view token) {
    std::lock_guard lock(tokenMutex_);
    token_ = SecureBytes(token);
}

void VaelAPIClient::clearSessionToken() {
    std::lock_guard lock(tokenMutex_);
    token_.wipe();
}

bool VaelAPIClient::hasSessionToken() const {
    std::lock_guard lock(tokenMutex_);
    return !token_.empty();
}

// Returns a copy taken under the lock, so a request keeps the token it started with even if
// another thread replaces or clears it meanwhile.
SecureBytes VaelAPIClient::token() const {
    std::lock_guard lock(tokenMutex_);
    return token_;
}

template <typename Perform>
std::string VaelAPIClient::accepted(std::string_view operation, Perform&& perform) const {
    // The try also covers perform() itself, so network, timeout and size errors are logged here
    // too. Exceptions other than APIError pass through unlogged.
    try {
        HttpAnswer answer = perform();
        // Any 2xx is success, whatever the body holds, and a status outside 100 to 599 is no HTTP
        // answer at all. Every other status becomes the error that errorFromAnswer builds from the
        // status and body, a 302 included, since redirects are not followed.
        if (answer.status >= 200 && answer.status < 300) return std::move(answer.body);
        if (answer.status < 100 || answer.status > 599) throw APIError::badResponse("no HTTP status");
        throw wire::errorFromAnswer(answer.status, answer.body);
    } catch (const APIError& error) {
        // Absent objects and conflicts are ordinary answers; the rest is worth a line in the log.
        if (error.kind() != APIError::Kind::NotFound && error.kind() != APIError::Kind::Conflict)
            logMessage(LogLevel::Info, kLogCategory, std::string(operation) + ": " + error.what());
        throw;
    }
}

std::string VaelAPIClient::call(std::string_view operation, HttpMethod method, const std::string& route,
                                const std::string* body) const {
    // Copied first, so the lock is not held while the request blocks.
    const SecureBytes bearer = token();
    return accepted(operation, [&] { return transport_->perform(method, endpoint_ + route, body, bearer); });
}

template <typename Decode>
auto VaelAPIClient::decoded(std::string_view operation, const std::string& body, Decode decode) const {
    try {
        // Only decoder failures arrive here. They are logged as warnings because the server
        // answered with success in a form that could not be read.
        return decode(body);
    } catch (const APIError& error) {
        logMessage(LogLevel::Warning, kLogCategory, std::string(operation) + ": " + error.what());
        throw;
    }
}

// --- AuthAPI ---

Bytes VaelAPIClient::beginRegistration(const std::string& handle, const Bytes& x25519PublicKey,
                                       const Bytes& ed25519PublicKey, const Bytes& wrappedAccountPrivKeys) {
    const std::string body =
        wire::encodeRegistrationBegin(handle, x25519PublicKey, ed25519PublicKey, wrappedAccountPrivKeys);
    return bytesOf(call("beginRegistration", HttpMethod::Post, std::string(wire::route::kRegisterBegin), &body));
}

AccountDTO VaelAPIClient::finishRegistration(const Bytes& registrationResponseJSON) {
    const std::string body = textOfBytes(registrationResponseJSON);
    const std::string answer =
        call("finishRegistration", HttpMethod::Post, std::string(wire::route::kRegisterFinish), &body);
    return decoded("finishRegistration", answer, wire::decodeAccount);
}

Bytes VaelAPIClient::beginLogin(const std::string& handle) {
    const std::string body = wire::encodeLoginBegin(handle);
    return bytesOf(call("beginLogin", HttpMethod::Post, std::string(wire::route::kLoginBegin), &body));
}

LoginFinishResponse VaelAPIClient::finishLogin(const Bytes& assertionResponseJSON) {
    const std::string body = textOfBytes(assertionResponseJSON);
    std::string answer = call("finishLogin", HttpMethod::Post, std::string(wire::route::kLoginFinish), &body);
    // The answer holds the session token in plain text, so it is zeroed after decoding, also when
    // decoding throws.
    const WipedOnExit wipeAnswer{answer};
    LoginFinishResponse login = decoded("finishLogin", answer, wire::decodeLoginFinish);
    // The token is stored only after decoding succeeds, so a malformed answer leaves the previous
    // token in place. The returned login still carries the token for the caller.
    setSessionToken(login.token);
    return login;
}

MeResponse VaelAPIClient::me() {
    return decoded("me", call("me", HttpMethod::Get, std::string(wire::route::kMe)), wire::decodeMe);
}

// --- BootstrapAPI and SyncClientAPI ---

OrgDTO VaelAPIClient::createOrg(const std::optional<Uuid>& id, const Bytes& nameBlob,
                                const std::optional<Bytes>& nameWrappedKey) {
    const std::string body = wire::encodeOrgCreate(id, nameBlob, nameWrappedKey);
    return decoded("createOrg", call("createOrg", HttpMethod::Post, std::string(wire::route::kOrgs), &body),
                   wire::decodeOrg);
}

CollectionDTO VaelAPIClient::createCollection(const Uuid& orgId, const std::optional<Uuid>& id,
                                              const std::optional<Uuid>& parentId, const Bytes& nameBlob,
                                              const std::optional<Bytes>& nameWrappedKey, const Bytes& wrappedKey) {
    const std::string body = wire::encodeCollectionCreate(id, parentId, nameBlob, nameWrappedKey, wrappedKey);
    return decoded("createCollection",
                   call("createCollection", HttpMethod::Post, wire::route::orgCollections(orgId), &body),
                   wire::decodeCollection);
}

void VaelAPIClient::patchCollection(const Uuid& id, const Bytes& nameBlob, const std::optional<Bytes>& nameWrappedKey,
                                    const std::optional<Uuid>& parentId, std::int64_t sort) {
    const std::string body = wire::encodeCollectionPatch(nameBlob, nameWrappedKey, parentId, sort);
    call("patchCollection", HttpMethod::Patch, wire::route::collection(id), &body);
}

void VaelAPIClient::deleteCollection(const Uuid& id) {
    call("deleteCollection", HttpMethod::Delete, wire::route::collection(id));
}

ItemDTO VaelAPIClient::fetchItem(const Uuid& id) {
    return decoded("fetchItem", call("fetchItem", HttpMethod::Get, wire::route::item(id)), itemAnswerFor(id));
}

ItemDTO VaelAPIClient::createItem(const Uuid& collectionId, const ItemWriteBody& body) {
    // No expected revision is sent on creation, and the answer is not checked against an id, since
    // the body's id may be absent.
    const std::string json = wire::encodeItemWrite(body, std::nullopt);
    return decoded("createItem",
                   call("createItem", HttpMethod::Post, wire::route::collectionItems(collectionId), &json),
                   wire::decodeItem);
}

ItemDTO VaelAPIClient::putItem(const Uuid& id, const ItemWriteBody& body, std::int64_t expectedRevision) {
    // A stale expectedRevision comes back as a conflict, which accepted() does not log.
    const std::string json = wire::encodeItemWrite(body, expectedRevision);
    return decoded("putItem", call("putItem", HttpMethod::Put, wire::route::item(id), &json), itemAnswerFor(id));
}

void VaelAPIClient::deleteItem(const Uuid& id) { call("deleteItem", HttpMethod::Delete, wire::route::item(id)); }

SyncResponseDTO VaelAPIClient::sync(const std::optional<TimePoint>& since) {
    std::string route(wire::route::kSync);
    // since is sent as wire milliseconds; without it the query is left off.
    if (since) route += "?" + std::string(wire::query::kSince) + "=" + std::to_string(wire::toWireMillis(*since));
    return decoded("sync", call("sync", HttpMethod::Get, route), wire::decodeSyncResponse);
}

// The fetches of one pull over the transport's Gets, each answered as fetchItem answers.
class VaelAPIClient::ItemGets final : public ItemFetchBatch {
public:
    // The token is copied once, so every fetch of this batch bears the token current when the
    // batch was made. client_ is a reference, so the batch must not outlive its client.
    explicit ItemGets(const VaelAPIClient& client) : client_(client), gets_(*client.transport_), token_(client.token()) {}

    void begin(std::size_t tag, const Uuid& id) override {
        // Remembered so that the answer under this tag can be checked against the item it was for.
        asked_[tag] = id;
        gets_.begin(tag, client_.endpoint_ + wire::route::item(id), token_);
    }
    std::vector<Ended> wait(std::chrono::milliseconds timeout) override {
        std::vector<Ended> out;
        for (auto& got : gets_.wait(timeout)) {
            Ended ended{got.tag, nullptr, nullptr};
            // extract removes the entry, so asked_ holds only fetches still under way.
            const auto asked = asked_.extract(got.tag);
            if (got.error) {
                try {
                    // The transport's error is rethrown through accepted() so that it is logged as
                    // fetchItem would log it, then kept as the Ended's error.
                    client_.accepted("fetchItem", [&]() -> HttpAnswer { std::rethrow_exception(got.error); });
                } catch (...) {
                    ended.error = std::current_exception();
                }
            } else {
                // The status check and decoding are left to the caller's read, so wait() returns
                // without parsing any body. The lambda owns the answer and the id but refers to
                // the client by reference.
                ended.read = [&client = client_, answer = std::move(got.answer), id = asked.mapped()]() mutable {
                    const auto body = client.accepted("fetchItem", [&] { return std::move(answer); });
                    return client.decoded("fetchItem", body, itemAnswerFor(id));
                };
            }
            out.push_back(std::move(ended));
        }
        return out;
    }
    void wake() override { gets_.wake(); }

private:
    const VaelAPIClient& client_;
    HttpTransport::Gets gets_;
    const SecureBytes token_;
    std::unordered_map<std::size_t, Uuid> asked_;  // the item of each fetch under way, by tag
};

std::unique_ptr<SyncClientAPI::ItemFetchBatch> VaelAPIClient::fetchItemBatch() {
    return std::make_unique<ItemGets>(*this);
}

// --- InviteAPI ---

std::vector<MemberDTO> VaelAPIClient::listMembers(const Uuid& orgId) {
    return decoded("listMembers", call("listMembers", HttpMethod::Get, wire::route::orgMembers(orgId)),
                   wire::decodeMembers);
}

void VaelAPIClient::setMemberRole(const Uuid& orgId, const Uuid& accountId, const std::string& role) {
    const std::string body = wire::encodeMemberRole(role);
    call("setMemberRole", HttpMethod::Patch, wire::route::orgMember(orgId, accountId), &body);
}

void VaelAPIClient::removeMember(const Uuid& orgId, const Uuid& accountId) {
    call("removeMember", HttpMethod::Delete, wire::route::orgMember(orgId, accountId));
}

void VaelAPIClient::addExistingMember(const Uuid& orgId, const Uuid& accountId, const std::string& role,
                                      const std::vector<CollectionGrant>& grants) {
    const std::string body = wire::encodeAddMember(accountId, role, grants);
    call("addExistingMember", HttpMethod::Post, wire::route::orgMembers(orgId), &body);
}

InviteCreatedDTO VaelAPIClient::createInvite(const Uuid& orgId, const std::string& role,
                                             const std::vector<Uuid>& folderIds, const std::string& orgLabel,
                                             const std::string& inviterLabel, const std::optional<std::string>& email,
                                             const std::optional<std::string>& pinnedHandle, std::int64_t ttlHours) {
    const std::string body =
        wire::encodeInviteCreate(role, folderIds, orgLabel, inviterLabel, email, pinnedHandle, ttlHours);
    return decoded("createInvite", call("createInvite", HttpMethod::Post, wire::route::orgInvites(orgId), &body),
                   wire::decodeInviteCreated);
}

std::vector<InviteDTO> VaelAPIClient::listInvites(const Uuid& orgId) {
    return decoded("listInvites", call("listInvites", HttpMethod::Get, wire::route::orgInvites(orgId)),
                   wire::decodeInvites);
}

InviteDTO VaelAPIClient::getInvite(const Uuid& orgId, const std::string& inviteId) {
    const std::string route = wire::route::orgInvite(orgId, HttpTransport::escape(inviteId));
    return decoded("getInvite", call("getInvite", HttpMethod::Get, route), wire::decodeInvite);
}

void VaelAPIClient::revokeInvite(const Uuid& orgId, const std::string& inviteId) {
    call("revokeInvite", HttpMethod::Delete, wire::route::orgInvite(orgId, HttpTransport::escape(inviteId)));
}

void VaelAPIClient::grantInvite(const Uuid& orgId, const std::string& inviteId,
                                const std::vector<SignedCollectionGrant>& grants) {
    const std::string body = wire::encodeInviteGrant(grants);
    call("grantInvite", HttpMethod::Post, wire::route::orgInviteGrant(orgId, HttpTransport::escape(inviteId)),
         &body);
}

void VaelAPIClient::rotateCollectionKey(const Uuid& collectionId, std::uint32_t newKeyEpoch,
                                        const std::vector<RotateMemberGrant>& memberGrants,
                                        const std::vector<RotateItemKey>& itemKeys) {
    const std::string body = wire::encodeRotation(newKeyEpoch, memberGrants, itemKeys);
    // The new epoch, every member's grant and every item's rewrapped key travel in one request.
    call("rotateCollectionKey", HttpMethod::Post, wire::route::collectionRotate(collectionId), &body);
}

AccountDTO VaelAPIClient::lookupAccount(const Uuid& orgId, const std::string& handle) {
    // The handle is escaped as a query value, so a character such as & or = cannot start another
    // parameter.
    const std::string route = wire::route::orgAccounts(orgId) + "?" + std::string(wire::query::kHandle) + "=" +
                              HttpTransport::escape(handle);
    return decoded("lookupAccount", call("lookupAccount", HttpMethod::Get, route), wire::decodeAccount);
}

InviteClaimDTO VaelAPIClient::claimInvite(const std::string& token) {
    std::string body = wire::encodeInviteClaim(token);
    // The encoded body holds the invite token. The caller's own token string is left as it is.
    const WipedOnExit wipeBody{body};
    return decoded("claimInvite", call("claimInvite", HttpMethod::Post, std::string(wire::route::kInviteClaim), &body),
                   wire::decodeInviteClaim);
}

}  // namespace vael
