#pragma once

// Three devices of one vault, each the application model in a process of its own, against the fake
// server in another process, every call passing a fault proxy. Agents write on every device over the
// socket; faults, holds and SIGKILLs come from a seeded schedule. The ledger keeps every write a device
// answered as written, with its value, and every write it refused. After the faults stop, each device
// runs clean syncs and converged() says what any device holds that differs from the server, or from
// the last acknowledged values.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FaultProxy.h"
#include "e2e/HostProcess.h"

namespace vael::multidevice {

using json = nlohmann::json;

// A small seeded generator whose sequence is the same on every platform.
class Seeded {
public:
    explicit Seeded(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

private:
    std::uint64_t state_;
};

struct Figures {
    long steps = 0;
    long acknowledged = 0;  // writes a device answered as written
    long refused = 0;       // writes a device answered as not written
    long refusedOnOwnItems = 0;  // of those, writes of items no other device writes
    long inDoubt = 0;       // writes whose device was killed before it answered (the server had taken them)
    long moves = 0;         // acknowledged moves to another group (counted in acknowledged too)
    long kills = 0;
    long heldKills = 0;  // kills while the server had acted and its answer was held
    long syncs = 0;
    long overlongRuns = 0;  // syncs asked that outlasted the read limit (the device was restarted)
};

class Harness {
public:
    static constexpr int kDevices = 3;

    // Starts the server, the proxy and device A; A makes the vault and connects it, and the other two
    // begin as copies of A's files. Every device is then unlocked and connected.
    Harness();
    ~Harness();

    // One step of the device's schedule: agent writes, a fault armed, a sync, a kill at a held call, or
    // a kill between writes. Thread safe across devices; one thread per device.
    void step(int device, Seeded& random);
    // One agent write of the device's own writer items ("A-w0", ...), which its steps never write: for a
    // second agent writing at once, while the steps fault, kill and restart the device. A write that
    // could not connect was never sent; one sent and never answered is in doubt.
    void writerStep(int device, Seeded& random);
    // Ends every fault, starts every killed device, then runs clean syncs on each in turn, `rounds`
    // times over. Answers the last run's sync failure of each device, empty when it said synced.
    std::vector<std::string> settle(int rounds);
    // Every difference between a device and the server, or from an acknowledged value; empty when none.
    std::vector<std::string> converged();
    // The changes still queued on each device.
    std::vector<long> queueSizes() const;

    Figures figures() const;
    FaultProxy::Figures proxyFigures() const { return proxy_->figures(); }
    static std::string deviceName(int device) { return std::string(1, static_cast<char>('A' + device)); }

    // Scripted steps, for cases that need one order of events. Each records what the device answered;
    // items are named as the harness names them ("A-i0" owned by A, "S-0" shared).
    enum class Outcome { written, refused, noAnswer };
    FaultProxy& proxy() { return *proxy_; }
    std::string socket(int device) const;
    // The agent request that sets the item's field, as its ledger places it now.
    json update(const std::string& name, const std::string& field, const std::string& text) const;
    // Records a write sent on its own connection; no answer: the write is in doubt.
    Outcome recordWrite(const std::string& name, const std::string& field, const std::string& text,
                        const std::optional<json>& answer);
    Outcome write(int device, const std::string& name, const std::string& field, const std::string& text);
    Outcome moveTo(int device, const std::string& name, const std::string& group);
    // A new item of `device` in the group, which the agent makes when it is missing.
    void create(int device, const std::string& name, const std::string& group);
    json agent(int device, const json& request);  // throws when the device does not answer
    // The device's process, for a case that ends it its own way; startDevice() starts it again.
    e2e::HostProcess& host(int device);
    // Extra arguments are the device host's own options ("--call-timeout-seconds N").
    void startDevice(int device, const std::vector<std::string>& extraArgs = {});
    bool sync(int device);                        // whether its run said synced
    // Where the item must end up: a group other than the one it was last acknowledged in.
    void expectGroup(const std::string& name, const std::string& group);

private:
    struct Device;
    // What one item went through: written by its owner only, or by every device when shared.
    struct Field {
        std::optional<std::string> lastAcknowledged;
        std::set<std::string> acknowledged;
        std::set<std::string> refused;
        std::set<std::string> inDoubtSinceLast;  // written after the last acknowledged one, no answer
    };
    struct Item {
        std::string name;
        std::string id;
        std::string fieldLabel;
        int owner = -1;  // -1: shared
        std::string group = "local";
        bool created = false;
        bool writerOnly = false;  // written only by writerStep
        Field value;
        Field url;
    };
    void killDevice(int device, bool whileHeld);
    Outcome move(int device, Item& item, const std::string& target);
    void createItem(int device, int owner, const std::string& name, const std::string& group = "local");
    void record(Field& field, const std::string& text, Outcome outcome);
    std::optional<json> ask(int device, const json& request);
    std::string replicaPath(int device) const;
    void refreshIds();
    // Its answer; none when the run outlasted the read limit, and the device was killed and started again.
    std::optional<json> syncOrRestart(int device);
    void checkDevice(int device, const json& server, std::vector<std::string>& faults);
    Item* pick(int device, Seeded& random, bool shared);

    std::unique_ptr<e2e::HostProcess> server_;
    std::unique_ptr<FaultProxy> proxy_;
    std::vector<std::unique_ptr<Device>> devices_;
    mutable std::mutex ledgerMutex_;
    std::map<std::string, Item> items_;  // by name
    Figures figures_;
    std::uint64_t writes_ = 0;
};

}  // namespace vael::multidevice
