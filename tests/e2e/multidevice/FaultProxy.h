#pragma once

// A proxy in front of the fake server with one port for each device, so that a fault can be aimed at
// one device's calls. Calls pass unchanged unless a fault is armed for them:
//   fail: answered with a 5xx, never forwarded (the server did nothing);
//   cut:  forwarded, and once the server acted its answer breaks off a few bytes in;
//   hold: forwarded, and once the server acted its answer waits until released (or the proxy ends).
// A fault matches an operation ("putItem", "createItem", "sync", "fetchItem", ... or "*" for every
// sync call) and, when given, one item or group id in the call. Logins and registrations always pass,
// so a device can reconnect whatever is armed.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vael::multidevice {

class FaultProxy {
public:
    enum class Kind { fail, cut, hold };
    struct Fault {
        Kind kind = Kind::fail;
        std::string operation = "*";
        std::optional<std::string> object;  // an item or group id
        int status = 503;

        static Fault fail(std::string operation, std::optional<std::string> object = std::nullopt, int status = 503) {
            return {Kind::fail, std::move(operation), std::move(object), status};
        }
        static Fault cut(std::string operation, std::optional<std::string> object = std::nullopt) {
            return {Kind::cut, std::move(operation), std::move(object), 0};
        }
        static Fault hold(std::string operation, std::optional<std::string> object = std::nullopt) {
            return {Kind::hold, std::move(operation), std::move(object), 0};
        }
    };
    // What passed through, over every device.
    struct Figures {
        long forwarded = 0;
        long failed = 0;
        long cut = 0;
        long held = 0;
    };

    FaultProxy(int upstreamPort, int devices);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string baseURL(int device) const;

    // The next `times` calls of the device that match take the fault, oldest armed first.
    void arm(int device, const Fault& fault, int times = 1);
    void disarm(int device);
    // Waits up to `seconds` until `count` answers of the device are held; false if they never were.
    bool waitForHeld(int device, int count, int seconds);
    // Sends every held answer of the device on (to a client that may have gone).
    void release(int device);
    Figures figures() const;

    // The operation a call is, from its method and path; empty for account calls.
    static std::string operationOf(const std::string& method, const std::string& path);

private:
    struct Device;
    void serve(int device);

    int upstreamPort_;
    std::vector<std::unique_ptr<Device>> devices_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    Figures figures_;
};

}  // namespace vael::multidevice
