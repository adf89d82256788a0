/*
 * Runs one HTTP server per device on its own loopback port, each sending every method and path to
 * one handler. The handler names the call with operationOf, takes the first matching armed fault,
 * then fails, forwards, cuts or holds the answer. The armed queues, held counts, release counters,
 * figures and stopping flag live in the devices and the proxy, all under one mutex. One condition
 * variable wakes held handlers, waitForHeld and the destructor. Every port is bound before any
 * listener starts.
 */
#include "FaultProxy.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <stdexcept>

#include "api/Routes.h"

namespace vael::multidevice {

namespace {

// Each held answer keeps a pool thread busy, so at most this many calls of one device are in
// flight at once, held ones included.
constexpr std::size_t kThreadsPerDevice = 16;

// The id a call names: in its path, or, for a creation, in its body.
std::string objectOf(const httplib::Request& req) {
    // Eight hex digits, a hyphen, then 27 hex digits or hyphens: the 36-character id shape. The
    // loop keeps the last id in the path, so a path with a group id and then an item id yields the
    // item's.
    static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f-]{27}");
    std::smatch found;
    const std::string& path = req.path;
    std::string last;
    for (auto at = path.cbegin(); std::regex_search(at, path.cend(), found, uuid); at = found[0].second)
        last = found.str();
    if (req.method == "POST") {
        // Parsing without exceptions, a body that is not JSON gives a discarded value, not an
        // object, and the path's id is used.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_object() && body.contains("id") && body["id"].is_string()) return body["id"].get<std::string>();
    }
    return last;
}

// The answer's first bytes, then the connection drops: the client sees a failure the server never had.
void cutAnswer(httplib::Response& res, std::string body) {
    static constexpr std::size_t kSent = 4;
    // The declared length is at least 8 while at most 4 bytes are written; a 2-byte body "{}"
    // declares 8 and sends 2, so the answer is always short.
    const auto length = std::max<std::size_t>(body.size(), 2 * kSent);
    res.set_content_provider(length, "application/json",
                             [body = std::move(body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !body.empty())
                                     sink.write(body.data(), std::min(kSent, body.size()));
                                 // Returning false ends the provider early, and the connection
                                 // drops before the declared length arrives.
                                 return false;
                             });
}

}  // namespace

// armed is taken oldest first. held counts answers now waiting. releases only grows, and each held
// handler waits for it to change.
struct FaultProxy::Device {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::deque<Fault> armed;
    int held = 0;
    std::uint64_t releases = 0;
};

std::string FaultProxy::operationOf(const std::string& method, const std::string& fullPath) {
    namespace route = wire::route;
    // Calls outside the API prefix, and the prefix-only paths not matched below, give an empty
    // name.
    if (fullPath.rfind(wire::kApiPrefix, 0) != 0) return {};
    const std::string path = fullPath.substr(wire::kApiPrefix.size());
    // Under a listing: the listing's segment, then an id.
    const auto under = [&](std::string_view listing) {
        // Needs at least one character after the listing and its slash, so the bare listing with a
        // trailing slash is not under it.
        return path.size() > listing.size() + 1 && path.rfind(listing, 0) == 0 && path[listing.size()] == '/';
    };
    const auto ends = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (path == route::kSync) return "sync";
    if (under(route::kItems)) {
        if (method == "GET") return "fetchItem";
        if (method == "PUT") return "putItem";
        if (method == "DELETE") return "deleteItem";
    }
    // A POST ending in the items segment under a group is a creation, and is tested before the
    // group PATCH and DELETE cases, which it could not match anyway.
    if (under(route::kCollections) && ends(route::kItems) && method == "POST") return "createItem";
    if (under(route::kOrgs) && ends(route::kCollections) && method == "POST") return "createCollection";
    if (path == route::kOrgs && method == "POST") return "createOrg";
    if (under(route::kCollections)) {
        if (method == "PATCH") return "patchCollection";
        if (method == "DELETE") return "deleteCollection";
    }
    return {};
}

FaultProxy::FaultProxy(int upstreamPort, int devices) : upstreamPort_(upstreamPort) {
    for (int d = 0; d < devices; ++d) {
        auto device = std::make_unique<Device>();
        device->server.new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerDevice); };
        device->server.set_keep_alive_timeout(1);
        const auto handler = [this, d](const httplib::Request& req, httplib::Response& res) {
            const auto operation = operationOf(req.method, req.path);
            std::optional<Fault> fault;
            {
                std::lock_guard lock(mutex_);
                auto& armed = devices_[d]->armed;
                // Calls with no operation never take a fault and are counted as forwarded.
                if (!operation.empty()) {
                    const auto object = objectOf(req);
                    const auto match = std::find_if(armed.begin(), armed.end(), [&](const Fault& f) {
                        // "*" matches any named operation; a fault with no id matches any id.
                        return (f.operation == "*" || f.operation == operation) && (!f.object || *f.object == object);
                    });
                    if (match != armed.end()) {
                        fault = *match;
                        armed.erase(match);
                    }
                }
                // Cut and held calls are counted as forwarded here, and again under cut or held
                // below.
                if (fault && fault->kind == Kind::fail) ++figures_.failed;
                else ++figures_.forwarded;
            }
            if (fault && fault->kind == Kind::fail) {
                res.status = fault->status;
                res.set_content(R"({"error":"injected fault"})", "application/json");
                return;
            }
            httplib::Client upstream("127.0.0.1", upstreamPort_);
            upstream.set_read_timeout(std::chrono::seconds(30));
            httplib::Request forwarded;
            forwarded.method = req.method;
            // target keeps the query string, which path lacks.
            forwarded.path = req.target;
            forwarded.body = req.body;
            for (const char* name : {"Authorization", "Content-Type", "Accept"})
                if (req.has_header(name)) forwarded.headers.emplace(name, req.get_header_value(name));
            auto answer = upstream.send(forwarded);
            // The matched fault is already used up, so an upstream failure wastes a hold or cut.
            if (!answer) {
                res.status = 502;
                return;
            }
            if (fault && fault->kind == Kind::hold) {
                std::unique_lock lock(mutex_);
                auto& device = *devices_[d];
                ++device.held;
                ++figures_.held;
                // Taken before waiting, so only a release made after this answer was held frees
                // it; a release with nothing held frees no later hold.
                const auto releases = device.releases;
                // Wakes waitForHeld, which watches the held count.
                changed_.notify_all();
                changed_.wait(lock, [&] { return stopping_ || device.releases != releases; });
                --device.held;
            }
            res.status = answer->status;
            if (fault && fault->kind == Kind::cut) {
                {
                    std::lock_guard lock(mutex_);
                    ++figures_.cut;
                }
                cutAnswer(res, answer->body);
                return;
            }
            if (!answer->body.empty()) res.set_content(answer->body, "application/json");
        };
        device->server.Get(".*", handler);
        device->server.Post(".*", handler);
        device->server.Put(".*", handler);
        device->server.Patch(".*", handler);
        device->server.Delete(".*", handler);
        device->port = device->server.bind_to_any_port("127.0.0.1");
        if (device->port <= 0) throw std::runtime_error("the fault proxy could not bind to 127.0.0.1");
        devices_.push_back(std::move(device));
    }
    for (auto& device : devices_) {
        auto* server = &device->server;
        // Waits until each listener runs, so a base URL is usable as soon as the constructor
        // returns.
        device->listener = std::thread([server] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
}

FaultProxy::~FaultProxy() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before waking, so a held handler cannot miss it; the servers stop
        // afterwards, once held handlers can return and their listeners can be joined.
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& device : devices_) device->server.stop();
    for (auto& device : devices_)
        if (device->listener.joinable()) device->listener.join();
}

std::string FaultProxy::baseURL(int device) const {
    return "http://127.0.0.1:" + std::to_string(devices_.at(device)->port);
}

void FaultProxy::arm(int device, const Fault& fault, int times) {
    std::lock_guard lock(mutex_);
    // A count of zero or less arms nothing.
    for (int i = 0; i < times; ++i) devices_.at(device)->armed.push_back(fault);
}

void FaultProxy::disarm(int device) {
    std::lock_guard lock(mutex_);
    devices_.at(device)->armed.clear();
}

bool FaultProxy::waitForHeld(int device, int count, int seconds) {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for gives the predicate's final value, so a count reached just at the
    // timeout still counts.
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return devices_.at(device)->held >= count; });
}

void FaultProxy::release(int device) {
    {
        std::lock_guard lock(mutex_);
        ++devices_.at(device)->releases;
    }
    changed_.notify_all();
}

FaultProxy::Figures FaultProxy::figures() const {
    std::lock_guard lock(mutex_);
    return figures_;
}

}  // namespace vael::multidevice
