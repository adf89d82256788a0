// The routes of registration, sign-in and synchronisation.

#include "FakeServerState.h"

namespace vael::fake {

// Registers the two-step registration and login flows. Each begin call stores a pending record
// with a fresh random challenge. The matching finish call gets that record back through
// takePending and refuses with 400 when there is none. The me route is the only one here
// registered with true as the fourth argument to on, and its handler reads the caller id it is
// given.
void FakeVaelServer::Impl::installAuthRoutes() {
    on("POST", std::string(route::kRegisterBegin), "beginRegistration", false,
       [this](const httplib::Request& req, const auto&) {
           const auto body = objectBody(req);
           // All fields are checked before any state changes, so a rejected request leaves no
           // pending record behind. Only the handle is checked for emptiness; empty key strings
           // are accepted as given.
           if (!body) return fail(400, "not a JSON object");
           const auto handle = stringAt(*body, key::kHandle);
           const auto x = stringAt(*body, key::kX25519PublicKey);
           const auto ed = stringAt(*body, key::kEd25519PublicKey);
           const auto wrapped = stringAt(*body, key::kWrappedAccountPrivKeys);
           if (!handle || handle->empty() || !x || !ed || !wrapped) return fail(400, "missing registration fields");
           // Only finished accounts are checked here, so two begins for the same handle can both
           // succeed; finishRegistration checks again for that reason.
           for (const auto& [id, a] : accounts)
               if (a.handle == *handle) return fail(409, "handle taken");
           // In aggregate order: challenge, handle, user id, then the three key blobs copied
           // verbatim from the body.
           PendingRegistration pending{randomText(32), *handle, randomText(16), *x, *ed, *wrapped};
           pendingRegistrations.push_back(pending);
           // Laid out as WebAuthn creation options: relying party localhost, algorithm -7 (ES256
           // in COSE), resident key and user verification required, and an empty prf extension
           // request.
           json options{{"publicKey",
                         {{"challenge", pending.challenge},
                          {"rp", {{"id", "localhost"}, {"name", "Vael"}}},
                          {"user", {{"id", pending.userId}, {"name", *handle}, {"displayName", *handle}}},
                          {"pubKeyCredParams", json::array({{{"type", "public-key"}, {"alg", -7}}})},
                          {"authenticatorSelection", {{"residentKey", "required"}, {"userVerification", "required"}}},
                          {"extensions", {{"prf", json::object()}}}}}};
           return ok(options);
       });

    on("POST", std::string(route::kRegisterFinish), "finishRegistration", false,
       [this](const httplib::Request& req, const auto&) {
           // The credential in the body is not parsed. Only the check that the body is a JSON
           // object applies before the whole raw text is stored below.
           if (!objectBody(req)) return fail(400, "not a JSON object");
           const auto pending = takePending(pendingRegistrations, req);
           if (!pending) return fail(400, "no registration in progress");
           // The handle is checked again because another flow for the same handle may have
           // finished between this flow's begin and finish.
           for (const auto& [id, a] : accounts)
               if (a.handle == pending->handle) return fail(409, "handle taken");
           Account account;
           account.id = Uuid::random();
           account.handle = pending->handle;
           account.x25519PublicKey = pending->x25519PublicKey;
           account.ed25519PublicKey = pending->ed25519PublicKey;
           account.wrappedAccountPrivKeys = pending->wrappedAccountPrivKeys;
           // Each account gets its own salt here. beginLogin sends it back as the PRF input, so
           // every login of this account asks for the same PRF evaluation.
           account.prfSalt = randomText(32);
           account.credentials.push_back(req.body);
           accounts[account.id] = account;
           return ok(accountJSON(account));
       });

    on("POST", std::string(route::kLoginBegin), "beginLogin", false,
       [this](const httplib::Request& req, const auto&) {
           const auto body = objectBody(req);
           if (!body) return fail(400, "not a JSON object");
           const auto handle = stringAt(*body, key::kHandle);
           if (!handle) return fail(400, "missing handle");
           // find_if stops at the first account whose handle matches.
           const auto it = std::find_if(accounts.begin(), accounts.end(),
                                        [&](const auto& entry) { return entry.second.handle == *handle; });
           if (it == accounts.end()) return fail(404, "no such account");
           // The pending login binds the challenge to the account found here, so finishLogin
           // learns the account from the pending record rather than from the body.
           PendingLogin pending{randomText(32), it->first};
           pendingLogins.push_back(pending);
           // allowCredentials is empty, which leaves the choice of resident credential to the
           // authenticator. The account's prfSalt goes out as the first PRF eval input.
           json options{{"publicKey",
                         {{"challenge", pending.challenge},
                          {"rpId", "localhost"},
                          {"allowCredentials", json::array()},
                          {"userVerification", "required"},
                          {"extensions", {{"prf", {{"eval", {{"first", it->second.prfSalt}}}}}}}}}};
           return ok(options);
       });

    on("POST", std::string(route::kLoginFinish), "finishLogin", false,
       [this](const httplib::Request& req, const auto&) {
           if (!objectBody(req)) return fail(400, "not a JSON object");
           const auto pending = takePending(pendingLogins, req);
           if (!pending) return fail(400, "no login in progress");
           Account& account = accounts.at(pending->accountId);
           // The assertion text is recorded, not verified. A new random token is then mapped to
           // the account in sessions.
           account.assertions.push_back(req.body);
           const std::string token = randomText(32);
           sessions[token] = account.id;
           // The expiry comes from the settable test clock, not wall time. For example, with the
           // clock at T the answer's expiresAt is T plus 86,400,000 ms.
           return ok(json{{key::kToken, token},
                          {key::kExpiresAt, wire::toWireMillis(clock + std::chrono::hours(24))},
                          {key::kAccount, accountJSON(account)}});
       });

    on("GET", std::string(route::kMe), "me", true, [this](const httplib::Request&, const std::optional<Uuid>& caller) {
        return ok(json{{key::kAccount, accountJSON(accounts.at(*caller))}});
    });
}

// Installs the org, collection and item routes and the sync listing. Deletes are soft: they set
// deleted, bump revision and restamp, so the records still appear in sync deltas. Every change
// stamps updatedAt with tick(), which is the value sync filters on.
void FakeVaelServer::Impl::installSyncRoutes() {
    // The id pattern is spliced into the route paths, and pathId(req, 1) reads the id back from
    // the matched path.
    const std::string id(kUuidPattern);

    on("POST", std::string(route::kOrgs), "createOrg", false,
       [this](const httplib::Request& req, const std::optional<Uuid>& caller) {
           const auto body = objectBody(req);
           if (!body) return fail(400, "not a JSON object");
           const auto name = stringAt(*body, key::kNameBlob);
           if (!name) return fail(400, "missing nameBlob");
           Org org;
           // A client-chosen id is kept, so sending the same create again hits the conflict below
           // instead of making a second org. A null id gets a random one.
           if (!isNull(*body, key::kId)) {
               const auto given = uuidAt(*body, key::kId);
               if (!given) return fail(400, "bad id");
               org.id = *given;
           } else {
               org.id = Uuid::random();
           }
           // The conflict carries the stored revision, so the client can see the org that already
           // holds this id.
           if (const auto it = orgs.find(org.id); it != orgs.end())
               return conflict(it->second.revision, "organisation exists");
           org.nameBlob = *name;
           org.nameWrappedKey = stringAt(*body, key::kNameWrappedKey);
           org.updatedAt = tick();
           orgs[org.id] = org;
           // The creator becomes owner only when a caller id is present; without one the org has
           // no members.
           if (caller) members[org.id].push_back(Member{*caller, "owner", {}, {}});
           // Creates answer 201, while patches and item writes answer with ok's default.
           return ok(orgJSON(org), 201);
       });

    on("POST", "/orgs/" + id + "/collections", "createCollection", false,
       [this](const httplib::Request& req, const auto&) {
           const auto orgId = pathId(req, 1);
           const auto body = objectBody(req);
           if (!orgId || !body) return fail(400, "bad request");
           if (!orgs.count(*orgId)) return fail(404, "no such organisation");
           const auto name = stringAt(*body, key::kNameBlob);
           const auto wrapped = stringAt(*body, key::kWrappedKey);
           if (!name || !wrapped) return fail(400, "missing collection fields");
           Collection c;
           c.orgId = *orgId;
           c.nameBlob = *name;
           c.nameWrappedKey = stringAt(*body, key::kNameWrappedKey);
           c.wrappedKey = *wrapped;
           if (!isNull(*body, key::kId)) {
               const auto given = uuidAt(*body, key::kId);
               if (!given) return fail(400, "bad id");
               c.id = *given;
           } else {
               c.id = Uuid::random();
           }
           if (const auto it = collections.find(c.id); it != collections.end())
               return conflict(it->second.revision, "collection exists");
           // A null parentId makes a top-level collection. A named parent must pass
           // liveCollection, the same test that decides 404 for patch and delete.
           if (!isNull(*body, key::kParentId)) {
               c.parentId = uuidAt(*body, key::kParentId);
               if (!c.parentId) return fail(400, "bad parentId");
               if (!liveCollection(*c.parentId)) return fail(404, "no such parent");
           }
           c.updatedAt = tick();
           collections[c.id] = c;
           return ok(collectionJSON(c), 201);
       });

    on("PATCH", "/collections/" + id, "patchCollection", false, [this](const httplib::Request& req, const auto&) {
        const auto cid = pathId(req, 1);
        const auto body = objectBody(req);
        if (!cid || !body) return fail(400, "bad request");
        if (!liveCollection(*cid)) return fail(404, "no such collection");
        const auto name = stringAt(*body, key::kNameBlob);
        // Name and sort are required on every patch: the patch replaces them, it does not merge.
        const auto sort = intAt(*body, key::kSort);
        if (!name || !sort) return fail(400, "missing collection fields");
        std::optional<Uuid> parent;
        // Because parent stays empty when the body's parentId is null and is assigned below, a
        // null parentId moves the collection to the top level. A collection naming itself as
        // parent is refused.
        if (!isNull(*body, key::kParentId)) {
            parent = uuidAt(*body, key::kParentId);
            if (!parent || *parent == *cid) return fail(400, "bad parentId");
            if (!liveCollection(*parent)) return fail(404, "no such parent");
        }
        Collection& c = collections.at(*cid);
        c.nameBlob = *name;
        // nameWrappedKey is overwritten only when it is sent, unlike parentId, which is cleared
        // when null.
        if (const auto nameKey = stringAt(*body, key::kNameWrappedKey)) c.nameWrappedKey = *nameKey;
        c.parentId = parent;
        c.sort = *sort;
        // Each write adds one: a collection at revision 3 becomes 4 after this patch and 5 after a
        // delete.
        c.revision += 1;
        c.updatedAt = tick();
        return ok(collectionJSON(c));
    });

    on("DELETE", "/collections/" + id, "deleteCollection", false, [this](const httplib::Request& req, const auto&) {
        const auto cid = pathId(req, 1);
        if (!cid) return fail(400, "bad id");
        if (!liveCollection(*cid)) return fail(404, "no such collection");
        Collection& c = collections.at(*cid);
        // The record stays in collections with deleted set, so sync still lists it with deleted
        // true.
        c.deleted = true;
        c.revision += 1;
        c.updatedAt = tick();
        return noContent();
    });

    on("GET", "/items/" + id, "fetchItem", false, [this](const httplib::Request& req, const auto&) {
        const auto iid = pathId(req, 1);
        if (!iid) return fail(400, "bad id");
        const auto found = liveItem(*iid);
        if (!found) return fail(404, "no such item");
        return ok(itemJSON(*found));
    });

    on("POST", "/collections/" + id + "/items", "createItem", false,
       [this](const httplib::Request& req, const auto&) {
           const auto cid = pathId(req, 1);
           const auto body = objectBody(req);
           if (!cid || !body) return fail(400, "bad request");
           Item item;
           // The group comes from the path. readItemWrite fills the item's written fields from the
           // body, and a false result refuses the request.
           item.collectionId = *cid;
           if (!readItemWrite(*body, item)) return fail(400, "missing item fields");
           if (!isNull(*body, key::kId)) {
               const auto given = uuidAt(*body, key::kId);
               if (!given) return fail(400, "bad id");
               item.id = *given;
           } else {
               item.id = Uuid::random();
           }
           // A creation sent again after its answer was lost is done, even once its group is gone.
           if (const auto it = items.find(item.id); it != items.end())
               return conflict(it->second.revision, "item exists");
           if (!liveCollection(*cid)) return groupGone();
           // New items start at revision 1, so the first PUT must send expectedRevision 1.
           item.revision = 1;
           item.updatedAt = tick();
           items[item.id] = item;
           return ok(itemJSON(item), 201);
       });

    on("PUT", "/items/" + id, "putItem", false, [this](const httplib::Request& req, const auto&) {
        const auto iid = pathId(req, 1);
        const auto body = objectBody(req);
        if (!iid || !body) return fail(400, "bad request");
        // A body id is optional, but when present it must parse and equal the path id; an
        // unparsable one compares unequal and fails here too.
        if (!isNull(*body, key::kId) && uuidAt(*body, key::kId) != iid) return fail(400, "id differs from the path");
        const auto expected = intAt(*body, key::kExpectedRevision);
        if (!expected) return fail(400, "missing expectedRevision");
        // A missing item answers 404 before the revision is compared. A stale revision answers
        // conflict with the current one before the rest of the body is read.
        if (!liveItem(*iid)) return fail(404, "no such item");
        Item& item = items.at(*iid);
        if (item.revision != *expected) return conflict(item.revision, "revision mismatch");
        // Changes go into a copy that is committed by item = updated only after every check
        // passes, so a rejected write leaves the stored item unchanged.
        Item updated = item;
        if (!readItemWrite(*body, updated)) return fail(400, "missing item fields");
        // A move: the item goes into the group named, which must be live; without one it stays put.
        if (!isNull(*body, key::kCollectionId)) {
            const auto group = uuidAt(*body, key::kCollectionId);
            if (!group) return fail(400, "bad collectionId");
            // Naming the item's current group passes even when that group is gone, so an edit in
            // place is not refused; only a move into a different group that fails liveCollection
            // is refused.
            if (*group != item.collectionId && !liveCollection(*group)) return groupGone();
            // With ignoreMoves set, the group is still validated but the item stays where it is,
            // while the revision still goes up.
            if (!ignoreMoves) updated.collectionId = *group;
        }
        // For example, expectedRevision 4 matching a stored 4 commits the item as revision 5.
        updated.revision += 1;
        updated.updatedAt = tick();
        item = updated;
        return ok(itemJSON(item));
    });

    on("DELETE", "/items/" + id, "deleteItem", false, [this](const httplib::Request& req, const auto&) {
        const auto iid = pathId(req, 1);
        if (!iid) return fail(400, "bad id");
        if (!liveItem(*iid)) return fail(404, "no such item");
        Item& item = items.at(*iid);
        item.deleted = true;
        // A soft delete, as for collections: the item stays stored and shows in sync with deleted
        // true.
        item.revision += 1;
        item.updatedAt = tick();
        return noContent();
    });

    on("GET", std::string(route::kSync), "sync", false, [this](const httplib::Request& req, const auto&) {
        std::optional<TimePoint> since;
        // Without since, every item and collection is listed.
        if (req.has_param(std::string(wire::query::kSince).c_str())) {
            const std::string text = req.get_param_value(std::string(wire::query::kSince).c_str());
            std::int64_t millis = 0;
            try {
                std::size_t used = 0;
                // stoll throws on empty or out-of-range text. The used check rejects trailing
                // text: "12a" consumes 2 of its 3 characters and answers 400.
                millis = std::stoll(text, &used);
                if (used != text.size()) return fail(400, "bad since");
            } catch (const std::exception&) {
                return fail(400, "bad since");
            }
            since = wire::fromWireMillis(millis);
            // fromWireMillis can still reject a number that parsed.
            if (!since) return fail(400, "bad since");
        }
        std::vector<const Item*> changedItems;
        for (const auto& [iid, item] : items)
            if (!since || item.updatedAt > *since) changedItems.push_back(&item);
        // Oldest change first. stable_sort keeps the container's iteration order for records with
        // equal stamps.
        std::stable_sort(changedItems.begin(), changedItems.end(),
                         [](const Item* a, const Item* b) { return a->updatedAt < b->updatedAt; });
        std::vector<const Collection*> changedCollections;
        for (const auto& [cid, c] : collections)
            if (!since || c.updatedAt > *since) changedCollections.push_back(&c);
        std::stable_sort(changedCollections.begin(), changedCollections.end(),
                         [](const Collection* a, const Collection* b) { return a->updatedAt < b->updatedAt; });

        json collectionList = json::array();
        for (const Collection* c : changedCollections) {
            json delta = collectionJSON(*c);
            // The deleted flag is added only in this listing; collectionJSON itself serves the
            // create and patch answers too.
            delta[key::kDeleted] = c->deleted;
            collectionList.push_back(std::move(delta));
        }
        // The item deltas are written as text: built as a document, a listing of ten thousand items
        // cost the test server more time than the client spent reading it. Ids and numbers need no
        // escaping.
        std::string body;
        // 64 bytes for framing plus about 160 per item. For example, 10,000 items reserve
        // 1,600,064 bytes; longer output still grows the string.
        body.reserve(64 + changedItems.size() * 160);
        // The value is appended raw, so callers pass it already in JSON form; the ids below are
        // wrapped in quotes by hand.
        const auto member = [&](const char* name, const std::string& value) {
            body.append("\"").append(name).append("\":").append(value);
        };
        body += '{';
        member(key::kNow, std::to_string(wire::toWireMillis(clock)));
        body += ',';
        // This opens the items array. For each item, body.back() is still '[' only before the
        // first one, so every later item gets a leading comma.
        member(key::kItems, "[");
        for (const Item* i : changedItems) {
            if (body.back() != '[') body += ',';
            body += '{';
            member(key::kId, '"' + i->id.text() + '"');
            body += ',';
            member(key::kCollectionId, '"' + i->collectionId.text() + '"');
            body += ',';
            member(key::kRevision, std::to_string(i->revision));
            body += ',';
            member(key::kUpdatedAt, std::to_string(wire::toWireMillis(i->updatedAt)));
            body += ',';
            member(key::kDeleted, i->deleted ? "true" : "false");
            body += '}';
        }
        // Closes the items array; the collections follow as a dumped document.
        body += "],";
        member(key::kCollections, collectionList.dump());
        body += '}';
        // The hand-written text is the reply body as it stands, with status 200.
        return Reply{200, std::move(body)};
    });
}

}  // namespace vael::fake
