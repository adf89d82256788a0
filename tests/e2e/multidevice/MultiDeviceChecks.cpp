// The harness's checks: each device's replica against the server, and what an agent reads on each device
// against the ledger of acknowledged writes.

#include <sqlite3.h>

#include "MultiDeviceHarness.h"
#include "api/Base64URL.h"
#include "app/agent/VaultRef.h"

namespace vael::multidevice {

namespace {

// A device's replica as its rows say, read beside the running device.
struct Replica {
    // One row of the replica's items table, keyed in items by its id.
    struct Row {
        std::string collectionId;
        std::int64_t revision = 0;
        bool deleted = false;
        std::string content;  // Base64URL, as the server holds it
    };
    std::map<std::string, Row> items;
    // Row count of pending_ops; the checks treat any left after settling as a fault.
    long queued = 0;
    // Row count of items_to_fetch, read the same way as queued.
    long toFetch = 0;
};

// Opens the file read-only while the device's own process may be writing it; the ten-second busy
// timeout lets reads wait out the device's locks instead of failing at once.
Replica readReplica(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed before the
        // throw; closing a null handle does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open the replica " + path);
    }
    sqlite3_busy_timeout(db, 10'000);
    Replica replica;
    // Prepares one statement, hands each result row to the callback, then finalizes it; a prepare
    // failure throws with SQLite's message.
    const auto each = [&](const char* sql, const auto& row) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("replica read failed: ") + sqlite3_errmsg(db));
        while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
    };
    each("SELECT id, collectionId, revision, deleted, contentBlob FROM items", [&](sqlite3_stmt* s) {
        Replica::Row row;
        row.collectionId = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        row.revision = sqlite3_column_int64(s, 2);
        row.deleted = sqlite3_column_int(s, 3) != 0;
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 4));
        // The blob is re-encoded as Base64URL so it can be compared as a string with the server's
        // contentBlob.
        row.content = Base64URL::encode(blob, static_cast<std::size_t>(sqlite3_column_bytes(s, 4)));
        replica.items[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = row;
    });
    // A count(*) query yields exactly one row, so the callback runs once.
    each("SELECT count(*) FROM pending_ops", [&](sqlite3_stmt* s) { replica.queued = sqlite3_column_int64(s, 0); });
    each("SELECT count(*) FROM items_to_fetch", [&](sqlite3_stmt* s) { replica.toFetch = sqlite3_column_int64(s, 0); });
    sqlite3_close(db);
    return replica;
}

// Formats a read value for fault text: "A-i0 v3" comes out quoted, an absent value as none.
std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; }

}  // namespace

std::vector<long> Harness::queueSizes() const {
    std::vector<long> sizes;
    // Each call opens each replica afresh, so the sizes are those on disk at this moment.
    for (int d = 0; d < kDevices; ++d) sizes.push_back(readReplica(replicaPath(d)).queued);
    return sizes;
}
// An item may change its id where a move is made as a creation and a deletion: the id that counts is
// the one the item's own device answers for its name now.
void Harness::refreshIds() {
    // Requests are built under the ledger lock but sent after it is released, so device sockets
    // are never waited on while other threads need the ledger.
    std::vector<std::pair<std::string, json>> asks;
    {
        std::lock_guard lock(ledgerMutex_);
        for (const auto& [name, item] : items_)
            if (item.created)
                asks.emplace_back(name, json{{"op", "secret_get"},
                                             {"ref", VaultRef::make(item.group, item.name, item.fieldLabel)},
                                             {"owner", std::max(item.owner, 0)}});
    }
    for (auto& [name, request] : asks) {
        const int owner = request["owner"].get<int>();
        request.erase("owner");
        const auto answer = ask(owner, request);
        // With no answer or no id, the ledger keeps the id it already had.
        if (!answer || !answer->contains("id")) continue;
        std::lock_guard lock(ledgerMutex_);
        items_.at(name).id = (*answer)["id"].get<std::string>();
    }
}

std::vector<std::string> Harness::converged() {
    std::vector<std::string> faults;
    // Ids are refreshed first so an item moved as a creation plus a deletion is looked up on the
    // server by its current id.
    refreshIds();
    const auto server = server_->send("state");
    // Nothing here deletes an item: every acknowledged one stays live on the server.
    std::map<std::string, bool> deletedOnServer;
    for (const auto& item : server["items"])
        deletedOnServer[item["id"].get<std::string>()] = item["deleted"].get<bool>();
    {
        std::lock_guard lock(ledgerMutex_);
        for (const auto& [name, item] : items_) {
            // Refused creations never got an id and are skipped.
            if (!item.created) continue;
            const auto found = deletedOnServer.find(item.id);
            if (found == deletedOnServer.end())
                faults.push_back("item " + name + ": acknowledged, never reached the server");
            else if (found->second)
                faults.push_back("item " + name + ": deleted on the server, though nobody deleted it");
        }
    }
    // Every device is compared with the same server snapshot taken above.
    for (int d = 0; d < kDevices; ++d) checkDevice(d, server, faults);
    return faults;
}

void Harness::checkDevice(int device, const json& server, std::vector<std::string>& faults) {
    const auto who = "device " + deviceName(device);
    // Lets faults name items as the harness does; an id the ledger does not know is shown raw.
    std::map<std::string, std::string> names;  // id: harness name
    {
        std::lock_guard lock(ledgerMutex_);
        for (const auto& [name, item] : items_)
            if (item.created) names[item.id] = item.name;
    }
    const auto nameOf = [&](const std::string& id) {
        const auto found = names.find(id);
        return found == names.end() ? id : found->second;
    };
    // Groups by the names this device shows for them.
    std::map<std::string, std::string> groupNames;
    // If the device does not answer or lists no groups, groupOf falls back to showing raw
    // collection ids.
    if (const auto groups = ask(device, {{"op", "group_list"}}); groups && groups->contains("groups"))
        for (const auto& group : (*groups)["groups"]) groupNames[group.value("id", "")] = group.value("name", "");
    const auto groupOf = [&](const std::string& id) {
        const auto found = groupNames.find(id);
        return found == groupNames.end() ? id : found->second;
    };
    const auto replica = readReplica(replicaPath(device));
    // Leftover queued changes or unfetched items after clean syncs mean the device has not caught
    // up.
    if (replica.queued > 0) faults.push_back(who + ": " + std::to_string(replica.queued) + " changes still queued");
    if (replica.toFetch > 0) faults.push_back(who + ": " + std::to_string(replica.toFetch) + " items still to fetch");

    std::set<std::string> onServer;
    for (const auto& item : server["items"]) {
        const auto id = item["id"].get<std::string>();
        onServer.insert(id);
        const auto row = replica.items.find(id);
        const bool deleted = item["deleted"].get<bool>();
        const auto what = who + ", item " + nameOf(id) + ": ";
        // A missing row is a fault only for an item still live on the server.
        if (row == replica.items.end()) {
            if (!deleted) faults.push_back(what + "on the server, missing here");
            continue;
        }
        if (row->second.deleted != deleted)
            faults.push_back(what +
                             (deleted ? "live here, deleted on the server" : "deleted here, live on the server"));
        if (row->second.revision != item["revision"].get<std::int64_t>())
            faults.push_back(what + "revision " + std::to_string(row->second.revision) + " here, " +
                             std::to_string(item["revision"].get<std::int64_t>()) + " on the server");
        if (row->second.collectionId != item["collectionId"].get<std::string>())
            faults.push_back(what + "in group " + groupOf(row->second.collectionId) + " here, " +
                             groupOf(item["collectionId"].get<std::string>()) + " on the server");
        // Content is only compared on live items; for deleted ones only the flag, revision and
        // group are compared.
        if (!deleted && row->second.content != item["contentBlob"].get<std::string>())
            faults.push_back(what + "sealed content differs from the server's");
    }
    // The reverse direction: a live local row whose id the server never listed.
    for (const auto& [id, row] : replica.items)
        if (!row.deleted && !onServer.count(id))
            faults.push_back(who + ", item " + nameOf(id) + ": here, never on the server");

    // What an agent reads on this device: every item in its last acknowledged group, with its last
    // acknowledged value and address (shared items: one that some device acknowledged, none refused).
    std::vector<Item> items;
    {
        // Items are copied out under the lock so the agent calls below run without holding the
        // ledger.
        std::lock_guard lock(ledgerMutex_);
        for (const auto& [name, item] : items_)
            if (item.created) items.push_back(item);
    }
    for (const auto& item : items) {
        const auto what = who + ", item " + item.name + ": ";
        const auto ref = VaultRef::make(item.group, item.name, item.fieldLabel);
        const auto got = ask(device, {{"op", "secret_get"}, {"ref", ref}});
        // A lookup that errors or gets no answer is one fault, and that item's value and url are
        // not checked further.
        if (!got || got->contains("error")) {
            faults.push_back(what + "not found in its group " + item.group + " (" + (got ? got->dump() : "no answer") +
                             ")");
            continue;
        }
        const auto resolved = ask(device, {{"op", "resolve"}, {"ref", ref}});
        const auto value = resolved && resolved->contains("value")
                               ? std::optional((*resolved)["value"].get<std::string>())
                               : std::nullopt;
        const auto url = got->contains("url") ? std::optional((*got)["url"].get<std::string>()) : std::nullopt;
        // A refused value read back is always a fault. An owned item must read exactly its last
        // acknowledged value, or one written since in doubt. A shared item may read any
        // acknowledged or in-doubt value, or nothing. For example, with last acknowledged "A-i0
        // v3" and "A-i0 v5" in doubt, reading "A-i0 v5" passes and "A-i0 v4" fails.
        const auto checkField = [&](const char* label, const Field& field, const std::optional<std::string>& found) {
            if (found && field.refused.count(*found)) {
                faults.push_back(what + label + " " + shown(found) + " was answered as not written");
            } else if (item.owner >= 0 && found != field.lastAcknowledged &&
                       !(found && field.inDoubtSinceLast.count(*found))) {
                // For an owned url never written, lastAcknowledged is empty, so any url read here
                // is reported.
                faults.push_back(what + label + " " + shown(found) + ", last acknowledged " +
                                 shown(field.lastAcknowledged));
            } else if (item.owner < 0 && found && !field.acknowledged.count(*found) &&
                       !field.inDoubtSinceLast.count(*found)) {
                faults.push_back(what + label + " " + shown(found) + " was never acknowledged");
            }
        };
        checkField("value", item.value, value);
        // url comes from the secret_get answer and value from resolve, and both fields go through
        // the same rules.
        checkField("url", item.url, url);
    }
}

}  // namespace vael::multidevice
