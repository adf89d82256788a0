/*
 * Runs three devices of one vault against a fake server through a fault proxy, drives them with a
 * seeded schedule, and records in a ledger what each agent write was answered. The constructor
 * builds the vault on A, copies its files to the others, seeds owned, writer-only and shared
 * items, then settles. step() and writerStep() run concurrently per device. Both append to the
 * shared ledger items_, figures_ and writes_, always under ledgerMutex_, while each Device's mutex
 * keeps one step at a time on that device. record() and recordWrite() turn answers into the
 * written, refused or in-doubt sets that the checks compare against.
 */
#include "MultiDeviceHarness.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include "app/agent/VaultRef.h"

namespace vael::multidevice {

namespace {

// Passphrase the vault is created with on device A.
const std::string kPassphrase = "correct horse battery staple";
constexpr int kFirstOwnedItems = 4;
constexpr int kWriterItems = 3;
// Cap on the ledger entries one device owns; the step that creates items stops adding once its
// count reaches it.
constexpr int kMostOwnedItems = 8;
constexpr int kSharedItems = 2;
// How long the held-write step waits for the proxy to report the held call.
constexpr int kHeldWaitSeconds = 10;

}  // namespace

struct Harness::Device {
    e2e::TempHome home;
    std::unique_ptr<e2e::HostProcess> host;
    // Taken by step() so one device never runs two schedule steps together; writerStep() does not
    // take it, which lets a second agent write during a step.
    std::mutex mutex;  // one schedule step at a time
    // Per-device count, not read in the code shown; kills are counted in figures_.
    int kills = 0;
};

Harness::Harness() {
    server_ = std::make_unique<e2e::HostProcess>(std::vector<std::string>{VAEL_FAKE_SERVER_PROCESS});
    proxy_ = std::make_unique<FaultProxy>(server_->answer("start").at("port").get<int>(), kDevices);
    for (int d = 0; d < kDevices; ++d) devices_.push_back(std::make_unique<Device>());

    // A makes the vault and connects it; the others begin as copies of its files, as a restored copy does.
    auto& first = *devices_[0];
    first.host = std::make_unique<e2e::HostProcess>(
        std::vector<std::string>{VAEL_DEVICE_HOST, "--home", first.home.path(), "--server", proxy_->baseURL(0)});
    // A creates and connects the vault before any copy is made, so every device starts from the
    // same connected files.
    if (!first.host->send("create " + kPassphrase)["ok"]) throw std::runtime_error("device A could not make the vault");
    const auto connected = first.host->send("connect harness");
    if (!connected["ok"]) throw std::runtime_error("device A could not connect: " + connected.dump());
    // Ends A's process so its files are at rest before they are copied.
    first.host.reset();
    for (int d = 1; d < kDevices; ++d)
        for (const auto& entry : std::filesystem::directory_iterator(first.home.path()))
            if (entry.is_regular_file())
                std::filesystem::copy_file(entry.path(),
                                           devices_[d]->home.path() + "/" + entry.path().filename().string());
    // Every device, A included, is then started and unlocked from its own home.
    for (int d = 0; d < kDevices; ++d) startDevice(d);

    for (int d = 0; d < kDevices; ++d) {
        // With kFirstOwnedItems 4 and kWriterItems 3, device A gets A-i0..A-i3 and writer items
        // A-w0..A-w2, so each device owns seven entries before the schedule begins.
        for (int i = 0; i < kFirstOwnedItems; ++i) createItem(d, d, deviceName(d) + "-i" + std::to_string(i));
        for (int i = 0; i < kWriterItems; ++i) {
            const auto name = deviceName(d) + "-w" + std::to_string(i);
            createItem(d, d, name);
            std::lock_guard lock(ledgerMutex_);
            items_.at(name).writerOnly = true;
        }
    }
    // Shared items are made on A but recorded with owner -1, so any device may write them.
    for (int i = 0; i < kSharedItems; ++i) createItem(0, -1, "S-" + std::to_string(i));
    // Everyone holds everything before the faults begin.
    settle(2);
}

Harness::~Harness() {
    // Held calls are let go first, then devices, proxy and server are torn down in that order.
    for (int d = 0; d < kDevices; ++d) proxy_->release(d);
    devices_.clear();
    proxy_.reset();
    server_.reset();
}

void Harness::startDevice(int device, const std::vector<std::string>& extraArgs) {
    auto& d = *devices_[device];
    std::vector<std::string> args{VAEL_DEVICE_HOST, "--home", d.home.path(), "--server", proxy_->baseURL(device)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The old process is destroyed before the new one starts on the same home.
    d.host.reset();
    d.host = std::make_unique<e2e::HostProcess>(std::move(args));
    const auto unlocked = d.host->send("unlock");
    if (!unlocked["ok"]) throw std::runtime_error("device " + deviceName(device) + " did not open: " + unlocked.dump());
}

e2e::HostProcess& Harness::host(int device) { return *devices_.at(device)->host; }

void Harness::killDevice(int device, bool whileHeld) {
    // The process is killed before the proxy releases what it held, so a held answer can never
    // reach the killed device.
    devices_[device]->host->kill();
    devices_[device]->host.reset();
    proxy_->release(device);
    {
        std::lock_guard lock(ledgerMutex_);
        ++figures_.kills;
        if (whileHeld) ++figures_.heldKills;
    }
    // The device is started again at once, so later steps always find a running device.
    startDevice(device);
}

std::optional<json> Harness::ask(int device, const json& request) {
    try {
        e2e::AgentConnection connection(devices_[device]->home.socket());
        return connection.ask(request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A written answer becomes the new last acknowledged value and clears the in-doubt set, so a value
// left in doubt before it no longer passes the owned-item check. A refused one is remembered so
// that reading it back is a fault, and no answer adds the text to the in-doubt set.
void Harness::record(Field& field, const std::string& text, Outcome outcome) {
    if (outcome == Outcome::written) {
        field.lastAcknowledged = text;
        field.acknowledged.insert(text);
        field.inDoubtSinceLast.clear();
        ++figures_.acknowledged;
    } else if (outcome == Outcome::refused) {
        field.refused.insert(text);
        ++figures_.refused;
    } else {
        field.inDoubtSinceLast.insert(text);
        ++figures_.inDoubt;
    }
}

void Harness::createItem(int device, int owner, const std::string& name, const std::string& group) {
    // The first value is the name plus " v0", e.g. "A-i0 v0".
    const std::string value = name + " v0";
    const auto answer =
        ask(device,
            {{"op", "secret_create"}, {"name", name}, {"value", value}, {"group", group}, {"ai_access", "injectable"}});
    if (!answer) throw std::runtime_error("device " + deviceName(device) + " did not answer the creation of " + name);
    std::lock_guard lock(ledgerMutex_);
    Item item;
    item.name = name;
    item.owner = owner;
    item.group = group;
    if (answer->contains("error")) {
        item.value.refused.insert(value);
        ++figures_.refused;
        // A refused creation is stored under a separate name with created false, so no later pick,
        // write or check touches it.
        items_[name + " (refused)"] = item;
        return;
    }
    item.id = answer->at("id").get<std::string>();
    item.fieldLabel = answer->at("field_label").get<std::string>();
    item.created = true;
    record(item.value, value, Outcome::written);
    items_[name] = item;
}

std::string Harness::socket(int device) const { return devices_.at(device)->home.socket(); }

json Harness::update(const std::string& name, const std::string& field, const std::string& text) const {
    std::lock_guard lock(ledgerMutex_);
    const auto& item = items_.at(name);
    // The reference is built from the group the ledger holds now, so after a move the request
    // follows the item to its new group.
    return {{"op", "secret_update"}, {"ref", VaultRef::make(item.group, item.name, item.fieldLabel)}, {field, text}};
}

Harness::Outcome Harness::recordWrite(const std::string& name, const std::string& field, const std::string& text,
                                      const std::optional<json>& answer) {
    // No answer means in doubt, an error member means refused, anything else counts as written.
    const auto outcome = !answer ? Outcome::noAnswer : answer->contains("error") ? Outcome::refused : Outcome::written;
    std::lock_guard lock(ledgerMutex_);
    auto& item = items_.at(name);
    record(field == "url" ? item.url : item.value, text, outcome);
    // Refusals of owned items are counted apart, since no other device writes those items.
    if (outcome == Outcome::refused && item.owner >= 0) ++figures_.refusedOnOwnItems;
    return outcome;
}

Harness::Outcome Harness::write(int device, const std::string& name, const std::string& field,
                                const std::string& text) {
    const auto answer = ask(device, update(name, field, text));
    if (!answer) throw std::runtime_error("device " + deviceName(device) + " did not answer a write of " + name);
    return recordWrite(name, field, text, answer);
}

Harness::Outcome Harness::moveTo(int device, const std::string& name, const std::string& group) {
    Item* item = nullptr;
    {
        std::lock_guard lock(ledgerMutex_);
        // The pointer into items_ is kept after the lock ends; move() locks again before it
        // changes the item.
        item = &items_.at(name);
    }
    return move(device, *item, group);
}

void Harness::create(int device, const std::string& name, const std::string& group) {
    createItem(device, device, name, group);
}

json Harness::agent(int device, const json& request) {
    auto answer = ask(device, request);
    if (!answer)
        throw std::runtime_error("device " + deviceName(device) + " did not answer " + request.value("op", ""));
    return *answer;
}

bool Harness::sync(int device) {
    const auto answer = syncOrRestart(device);
    // A run that outlasted the read limit counts as not synced.
    return answer && (*answer)["ok"].get<bool>();
}

std::optional<json> Harness::syncOrRestart(int device) {
    {
        std::lock_guard lock(ledgerMutex_);
        ++figures_.syncs;
    }
    try {
        return devices_.at(device)->host->send("sync");
    } catch (const std::exception&) {
        // A run past the read limit: the device starts afresh, so that its next answer is to its next command.
        {
            std::lock_guard lock(ledgerMutex_);
            ++figures_.overlongRuns;
        }
        // The process is killed and started again so that a late sync answer is never read as the
        // answer to a later command.
        devices_[device]->host->kill();
        startDevice(device);
        return std::nullopt;
    }
}

void Harness::expectGroup(const std::string& name, const std::string& group) {
    std::lock_guard lock(ledgerMutex_);
    items_.at(name).group = group;
}

// The reference is built from the item's current group; only a written answer changes the ledger.
Harness::Outcome Harness::move(int device, Item& item, const std::string& target) {
    const auto answer = ask(
        device,
        {{"op", "secret_update"}, {"ref", VaultRef::make(item.group, item.name, item.fieldLabel)}, {"group", target}});
    if (!answer) throw std::runtime_error("device " + deviceName(device) + " did not answer a move of " + item.name);
    std::lock_guard lock(ledgerMutex_);
    if (answer->contains("error")) {
        ++figures_.refused;
        return Outcome::refused;
    }
    item.group = target;
    // A move may be carried out as a creation and a deletion; when the answer gives an id, it
    // replaces the old one.
    if (answer->contains("id")) item.id = (*answer)["id"].get<std::string>();
    ++figures_.acknowledged;
    ++figures_.moves;
    return Outcome::written;
}

Harness::Item* Harness::pick(int device, Seeded& random, bool shared) {
    std::lock_guard lock(ledgerMutex_);
    std::vector<Item*> candidates;
    for (auto& [name, item] : items_)
        if (item.created && !item.writerOnly && (shared ? item.owner == -1 : item.owner == device))
            candidates.push_back(&item);
    return candidates.empty() ? nullptr
                              : candidates[static_cast<std::size_t>(random.below(static_cast<int>(candidates.size())))];
}

void Harness::writerStep(int device, Seeded& random) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(ledgerMutex_);
        for (const auto& [name, item] : items_)
            if (item.created && item.writerOnly && item.owner == device) names.push_back(name);
    }
    if (names.empty()) return;
    // The name is a reference into names, which lives until the function returns.
    const auto& name = names[static_cast<std::size_t>(random.below(static_cast<int>(names.size())))];
    std::optional<e2e::AgentConnection> connection;
    try {
        connection.emplace(socket(device));
    } catch (const std::exception&) {
        // The device is down, so nothing was sent; its restart is a moment away.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Returning without a ledger entry is right, since nothing was sent.
        return;
    }
    std::string text;
    {
        std::lock_guard lock(ledgerMutex_);
        // writes_ is shared by all threads, so each text is unique, e.g. "A-w1 v12".
        text = name + " v" + std::to_string(++writes_);
    }
    const bool sent = connection->send(update(name, "value", text));
    // A failed send or a missing answer makes the write in doubt.
    recordWrite(name, "value", text, sent ? connection->answer() : std::nullopt);
}

void Harness::step(int device, Seeded& random) {
    auto& d = *devices_[device];
    // Serialises this device's schedule steps.
    std::lock_guard serial(d.mutex);
    const auto nextText = [&](const Item& item, const char* what) {
        std::lock_guard lock(ledgerMutex_);
        return item.name + " " + what + std::to_string(++writes_);
    };
    const auto writeOwned = [&](Item& item) {
        if (random.below(5) < 3) return write(device, item.name, "value", nextText(item, "v"));
        return write(device, item.name, "url",
                     "https://" + nextText(item, "u").substr(item.name.size() + 1) + ".example");
    };
    {
        std::lock_guard lock(ledgerMutex_);
        ++figures_.steps;
    }
    // Bands of the roll out of 100: 45 own writes, 10 shared writes, 5 creations, 5 moves, 10
    // armed faults, 10 syncs, 8 held writes, 7 kills.
    const int roll = random.below(100);
    if (roll < 45) {
        if (auto* item = pick(device, random, false)) writeOwned(*item);
    } else if (roll < 55) {
        if (auto* item = pick(device, random, true)) write(device, item->name, "value", nextText(*item, "v"));
    } else if (roll < 60) {
        int owned = 0;
        {
            std::lock_guard lock(ledgerMutex_);
            // Counts every entry this device owns, writer items and refused creations included; at
            // seven the next creation is named A-i7, at eight none is made.
            for (const auto& [name, item] : items_) owned += item.owner == device;
        }
        if (owned < kMostOwnedItems) createItem(device, device, deviceName(device) + "-i" + std::to_string(owned));
    } else if (roll < 65) {
        if (auto* item = pick(device, random, false))
            move(device, *item, item->group == "local" ? deviceName(device) + "-g" : "local");
    } else if (roll < 75) {
        // Default fault, armed for one call unless case 0 raises the count to two, three or four.
        auto fault = FaultProxy::Fault::fail("*");  // a burst of 5xx on every call
        int times = 1;
        const auto* owned = pick(device, random, false);
        const auto* shared = pick(device, random, true);
        const auto idOf = [](const Item* item) { return item ? std::optional(item->id) : std::nullopt; };
        switch (random.below(7)) {
            case 0: times = 1 + random.below(4); break;
            case 1: fault = FaultProxy::Fault::fail("putItem", idOf(owned), 500); break;
            case 2: fault = FaultProxy::Fault::cut("putItem"); break;
            case 3: fault = FaultProxy::Fault::cut("createItem"); break;
            case 4: fault = FaultProxy::Fault::cut("sync"); break;
            case 5:
                fault = FaultProxy::Fault::fail("fetchItem", std::nullopt, 502);
                times = 2;
                break;
            // The seventh case cuts the shared item's write; with no shared item picked, idOf
            // passes none.
            default: fault = FaultProxy::Fault::cut("putItem", idOf(shared)); break;
        }
        proxy_->arm(device, fault, times);
    } else if (roll < 85) {
        syncOrRestart(device);
    } else if (roll < 93) {
        // An agent's write reaches the server, which takes it, and its answer is held: the device is
        // killed then, before it answers the agent, or goes on writing other items until the answer comes.
        auto* item = pick(device, random, false);
        if (!item) return;
        // Earlier faults are disarmed before the hold is armed for this item's write.
        proxy_->disarm(device);
        proxy_->arm(device, FaultProxy::Fault::hold("putItem", item->id));
        const auto text = nextText(*item, "v");
        e2e::AgentConnection pending(d.home.socket());
        pending.send(update(item->name, "value", text));
        // held says whether the proxy reported the held call within kHeldWaitSeconds.
        const bool held = proxy_->waitForHeld(device, 1, kHeldWaitSeconds);
        if (held && random.below(2) == 0) {
            killDevice(device, true);
            // The server took the write but the agent never got an answer, so it is recorded as in
            // doubt.
            recordWrite(item->name, "value", text, std::nullopt);
            return;
        }
        if (held)
            if (auto* other = pick(device, random, false); other != item) writeOwned(*other);
        proxy_->disarm(device);
        // Disarming and releasing lets the held answer go through, so the pending connection can
        // read it.
        proxy_->release(device);
        // Without a kill the device must answer; silence here throws rather than entering the
        // ledger.
        if (recordWrite(item->name, "value", text, pending.answer()) == Outcome::noAnswer)
            throw std::runtime_error("device " + deviceName(device) + " did not answer a write of " + item->name);
        syncOrRestart(device);
    } else {
        killDevice(device, false);
    }
}

std::vector<std::string> Harness::settle(int rounds) {
    for (int d = 0; d < kDevices; ++d) {
        proxy_->disarm(d);
        proxy_->release(d);
        // Starts any device whose process was ended and not restarted.
        if (!devices_[d]->host) startDevice(d);
    }
    std::vector<std::string> failures(kDevices);
    for (int round = 0; round < rounds; ++round)
        for (int d = 0; d < kDevices; ++d) {
            const auto answer = syncOrRestart(d);
            // Each round overwrites the entry, so only the last round's result is kept; an empty
            // string means that run said ok.
            failures[d] = !answer ? "a clean run did not end within " + std::to_string(e2e::kReadLimitMs / 1000) + " s"
                          : (*answer)["ok"] ? ""
                                            : answer->dump();
        }
    return failures;
}

std::string Harness::replicaPath(int device) const { return devices_.at(device)->home.path() + "/replica.sqlite"; }

Figures Harness::figures() const {
    std::lock_guard lock(ledgerMutex_);
    // Returned by value under the lock, so callers get a consistent snapshot.
    return figures_;
}

}  // namespace vael::multidevice
