// The fake server's own parts, shared by the sources that install its routes: the replies, the
// readers of request bodies and the state behind every route. Only the fake's sources include it.
#pragma once

#include "FakeVaelServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "api/Base64URL.h"
#include "api/Codec.h"
#include "api/Routes.h"

namespace vael::fake {

using json = nlohmann::ordered_json;
namespace key = wire::key;
namespace route = wire::route;

inline constexpr std::string_view kUuidPattern = "([0-9A-Fa-f-]{36})";
inline constexpr auto kStartOfClock = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};

struct Reply {
    int status = 200;
    std::string body;
};

inline Reply ok(const json& value, int status = 200) { return {status, value.dump()}; }
inline Reply noContent() { return {204, {}}; }
inline Reply fail(int status, std::string_view message) { return {status, json{{key::kError, message}}.dump()}; }
// An item write whose group is gone: told apart from an item that is gone.
inline Reply groupGone() {
    return {404, json{{key::kError, "no such collection"}, {key::kMissing, wire::kMissingCollection}}.dump()};
}
inline Reply conflict(std::int64_t revision, std::string_view message) {
    return {409, json{{key::kError, message}, {key::kRevision, revision}}.dump()};
}

inline std::string randomText(std::size_t bytes) {
    Bytes raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return Base64URL::encode(raw);
}

// A request's JSON body as an object, or nothing.
inline std::optional<json> objectBody(const httplib::Request& req) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

inline std::optional<std::string> stringAt(const json& o, const char* k) {
    const auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<Uuid> uuidAt(const json& o, const char* k) {
    const auto text = stringAt(o, k);
    return text ? Uuid::parse(*text) : std::nullopt;
}

inline std::optional<std::int64_t> intAt(const json& o, const char* k) {
    const auto it = o.find(k);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

inline bool isNull(const json& o, const char* k) {
    const auto it = o.find(k);
    return it == o.end() || it->is_null();
}

inline std::string pattern(std::string_view prefixFree) {
    return std::string(wire::kApiPrefix) + std::string(prefixFree);
}

struct FakeVaelServer::Impl {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    int listenSocket = -1;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopping = false;
    std::uint64_t releaseGeneration = 0;

    struct Script {
        std::string operation;
        bool hang = false;
        int status = 0;
        std::string body;
        bool cut = false;  // the request is applied, its answer broken off a few bytes in
        std::string object = {};  // when set, only a request whose path names this id
    };
    std::deque<Script> scripts;
    std::vector<Call> calls;
    bool requireSession = false;
    bool ignoreMoves = false;

    TimePoint clock = kStartOfClock;
    std::map<Uuid, Org> orgs;
    std::map<Uuid, Collection> collections;
    std::map<Uuid, Item> items;
    std::map<Uuid, Account> accounts;
    std::map<Uuid, std::vector<Member>> members;
    std::map<std::string, std::pair<Uuid, Invite>> invites;  // by invite id: (org, invite)
    std::vector<Rotation> rotations;
    std::map<std::string, Uuid> sessions;

    struct PendingRegistration {
        std::string challenge;
        std::string handle;
        std::string userId;
        std::string x25519PublicKey;
        std::string ed25519PublicKey;
        std::string wrappedAccountPrivKeys;
    };
    struct PendingLogin {
        std::string challenge;
        Uuid accountId;
    };
    std::vector<PendingRegistration> pendingRegistrations;
    std::vector<PendingLogin> pendingLogins;

    TimePoint tick() {
        clock += std::chrono::milliseconds(1);
        return clock;
    }
    TimePoint stamp(TimePoint given) { return given == TimePoint{} ? tick() : given; }

    // --- JSON of the answers ---

    static json itemJSON(const Item& i) {
        json out{{key::kId, i.id.text()}, {key::kCollectionId, i.collectionId.text()}};
        if (!i.type.empty()) out[key::kType] = i.type;
        out[key::kNameBlob] = i.nameBlob;
        out[key::kContentBlob] = i.contentBlob;
        out[key::kCryptoParams] = i.cryptoParams;
        out[key::kWrappedItemKey] = i.wrappedItemKey;
        out[key::kAiAccess] = i.aiAccess;
        out[key::kRevision] = i.revision;
        out[key::kUpdatedAt] = wire::toWireMillis(i.updatedAt);
        return out;
    }
    static json collectionJSON(const Collection& c) {
        json out{{key::kId, c.id.text()},
                 {key::kOrgId, c.orgId.text()},
                 {key::kParentId, c.parentId ? json(c.parentId->text()) : json(nullptr)},
                 {key::kNameBlob, c.nameBlob}};
        if (c.nameWrappedKey) out[key::kNameWrappedKey] = *c.nameWrappedKey;
        out[key::kWrappedKey] = c.wrappedKey;
        out[key::kSort] = c.sort;
        out[key::kUpdatedAt] = wire::toWireMillis(c.updatedAt);
        return out;
    }
    static json orgJSON(const Org& o) {
        json out{{key::kId, o.id.text()}, {key::kNameBlob, o.nameBlob}};
        if (o.nameWrappedKey) out[key::kNameWrappedKey] = *o.nameWrappedKey;
        out[key::kUpdatedAt] = wire::toWireMillis(o.updatedAt);
        return out;
    }
    static json accountJSON(const Account& a) {
        return json{{key::kId, a.id.text()},
                    {key::kHandle, a.handle},
                    {key::kX25519PublicKey, a.x25519PublicKey},
                    {key::kEd25519PublicKey, a.ed25519PublicKey}};
    }
    json memberJSON(const Member& m) const {
        json out{{key::kAccountId, m.accountId.text()}, {key::kRole, m.role}, {key::kFingerprint, m.fingerprint}};
        if (const auto it = accounts.find(m.accountId); it != accounts.end()) {
            out[key::kX25519PublicKey] = it->second.x25519PublicKey;
            out[key::kEd25519PublicKey] = it->second.ed25519PublicKey;
        }
        return out;
    }
    json inviteJSON(const Invite& inv) const {
        json out{{key::kId, inv.id},
                 {key::kRole, inv.role},
                 {key::kStatus, inv.status},
                 {key::kOrgLabel, inv.orgLabel},
                 {key::kInviterLabel, inv.inviterLabel}};
        if (inv.folderIds) {
            json ids = json::array();
            for (const auto& id : *inv.folderIds) ids.push_back(id.text());
            out[key::kFolderIds] = std::move(ids);
        }
        if (inv.email)
            out[key::kRecipient] = *inv.email;
        else if (inv.pinnedHandle)
            out[key::kRecipient] = *inv.pinnedHandle;
        out[key::kCreatedAt] = wire::toWireMillis(inv.createdAt);
        out[key::kExpiresAt] = wire::toWireMillis(inv.createdAt + std::chrono::hours(inv.ttlHours));
        if (inv.claimedAccountId) {
            out[key::kClaimedAccountId] = inv.claimedAccountId->text();
            if (const auto it = accounts.find(*inv.claimedAccountId); it != accounts.end()) {
                out[key::kInviteeX25519PublicKey] = it->second.x25519PublicKey;
                out[key::kInviteeEd25519PublicKey] = it->second.ed25519PublicKey;
            }
        }
        return out;
    }

    // --- the request path ---

    std::optional<Uuid> sessionAccount(const std::string& bearer) const {
        const auto it = sessions.find(bearer);
        if (bearer.empty() || it == sessions.end()) return std::nullopt;
        return it->second;
    }

    using Handler = std::function<Reply(const httplib::Request&, const std::optional<Uuid>& caller)>;

    // Records the call, then applies a scripted answer or hang, the session rule, and the handler.
    void handle(std::string_view operation, bool needsSession, const httplib::Request& req, httplib::Response& res,
                const Handler& handler) {
        std::unique_lock lock(mutex);
        std::string bearer;
        const std::string authorization = req.get_header_value("Authorization");
        if (authorization.rfind("Bearer ", 0) == 0) bearer = authorization.substr(7);
        std::string query;
        for (const auto& [name, value] : req.params) {
            if (!query.empty()) query += "&";
            query += name + "=" + value;
        }
        calls.push_back(Call{std::string(operation), req.method, req.path, query, req.body, bearer});

        const auto script = std::find_if(scripts.begin(), scripts.end(), [&](const Script& s) {
            return (s.operation == operation || s.operation == "*") &&
                   (s.object.empty() || req.path.find(s.object) != std::string::npos);
        });
        bool cut = false;
        if (script != scripts.end() && script->cut) {
            cut = true;
            scripts.erase(script);
        } else if (script != scripts.end()) {
            const Script taken = *script;
            scripts.erase(script);
            if (taken.hang) {
                const std::uint64_t generation = releaseGeneration;
                released.wait(lock, [&] { return stopping || releaseGeneration != generation; });
                res.status = 503;
                return;
            }
            res.status = taken.status;
            res.set_content(taken.body, "application/json");
            return;
        }

        const auto caller = sessionAccount(bearer);
        Reply reply;
        if ((needsSession || requireSession) && !caller)
            reply = fail(401, "a session is required");
        else
            reply = handler(req, caller);
        res.status = reply.status;
        if (cut) {
            cutAnswer(res, std::move(reply.body));
            return;
        }
        if (!reply.body.empty()) res.set_content(reply.body, "application/json");
    }

    // Announces the whole body (at least a few bytes, so an empty answer is cut too), sends its first
    // bytes and drops the connection.
    static void cutAnswer(httplib::Response& res, std::string body) {
        static constexpr std::size_t kSent = 4;
        const auto length = std::max<std::size_t>(body.size(), 2 * kSent);
        res.set_content_provider(length, "application/json",
                                 [body = std::move(body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0 && !body.empty()) sink.write(body.data(), std::min(kSent, body.size()));
                                     return false;
                                 });
    }

    void on(const std::string& method, const std::string& path, std::string_view operation, bool needsSession,
            Handler handler) {
        auto wrapped = [this, operation, needsSession, handler = std::move(handler)](const httplib::Request& req,
                                                                                    httplib::Response& res) {
            handle(operation, needsSession, req, res, handler);
        };
        const std::string full = pattern(path);
        if (method == "GET") server.Get(full, wrapped);
        else if (method == "POST") server.Post(full, wrapped);
        else if (method == "PUT") server.Put(full, wrapped);
        else if (method == "PATCH") server.Patch(full, wrapped);
        else if (method == "DELETE") server.Delete(full, wrapped);
        else throw std::logic_error("unknown method");
    }

    static std::optional<Uuid> pathId(const httplib::Request& req, std::size_t index) {
        if (req.matches.size() <= index) return std::nullopt;
        return Uuid::parse(req.matches[index].str());
    }

    // The challenge a WebAuthn response answers, read from its client data.
    static std::optional<std::string> challengeOf(const httplib::Request& req) {
        const auto body = objectBody(req);
        if (!body) return std::nullopt;
        const auto response = body->find("response");
        if (response == body->end() || !response->is_object()) return std::nullopt;
        const auto clientData = stringAt(*response, "clientDataJSON");
        if (!clientData) return std::nullopt;
        const auto raw = Base64URL::decode(*clientData);
        if (!raw) return std::nullopt;
        const json data = json::parse(raw->begin(), raw->end(), nullptr, false);
        if (data.is_discarded() || !data.is_object()) return std::nullopt;
        return stringAt(data, "challenge");
    }

    // The pending ceremony a response answers: by its challenge, else the latest one.
    template <typename Pending>
    static std::optional<Pending> takePending(std::vector<Pending>& pending, const httplib::Request& req) {
        if (pending.empty()) return std::nullopt;
        auto it = pending.end() - 1;
        if (const auto challenge = challengeOf(req)) {
            const auto found = std::find_if(pending.begin(), pending.end(),
                                            [&](const Pending& p) { return p.challenge == *challenge; });
            if (found != pending.end()) it = found;
        }
        Pending taken = *it;
        pending.erase(it);
        return taken;
    }

    std::optional<Item> liveItem(const Uuid& id) const {
        const auto it = items.find(id);
        if (it == items.end() || it->second.deleted) return std::nullopt;
        return it->second;
    }
    bool liveCollection(const Uuid& id) const {
        const auto it = collections.find(id);
        return it != collections.end() && !it->second.deleted;
    }
    Member* findMember(const Uuid& orgId, const Uuid& accountId) {
        auto& list = members[orgId];
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const Member& m) { return m.accountId == accountId; });
        return it == list.end() ? nullptr : &*it;
    }

    // Reads the item fields of a write body into `item`; false when one is missing.
    static bool readItemWrite(const json& body, Item& item) {
        const auto name = stringAt(body, key::kNameBlob);
        const auto content = stringAt(body, key::kContentBlob);
        const auto params = stringAt(body, key::kCryptoParams);
        const auto wrapped = stringAt(body, key::kWrappedItemKey);
        const auto access = stringAt(body, key::kAiAccess);
        if (!name || !content || !params || !wrapped || !access) return false;
        item.nameBlob = *name;
        item.contentBlob = *content;
        item.cryptoParams = *params;
        item.wrappedItemKey = *wrapped;
        item.aiAccess = *access;
        // A write without a type keeps the one held (a creation: the server's default).
        if (const auto type = stringAt(body, key::kType)) item.type = *type;
        return true;
    }

    void installRoutes();
    void installAuthRoutes();
    void installSyncRoutes();
    void installInviteRoutes();
};

}  // namespace vael::fake
