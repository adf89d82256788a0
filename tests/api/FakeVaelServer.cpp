/*
 * Runs the fake server in-process over HTTP on a free loopback port and lets tests seed, inspect
 * and script its state directly. The constructor installs every route, binds, widens the listen
 * backlog and starts the accept loop on its own thread, waiting until it runs. The destructor
 * wakes hung requests, stops the loop and joins the thread. Each seeding, query and scripting
 * method holds impl_->mutex while it touches the containers the route handlers use, and queries
 * return copies. Scripted answers, cuts and hangs queue up in impl_->scripts, and releaseHangs and
 * the destructor wake hung requests through the released condition variable.
 */
#include "FakeServerState.h"

namespace vael::fake {

// Passed below as the size of the server's thread pool.
constexpr std::size_t kServerThreads = 64;

void FakeVaelServer::Impl::installRoutes() {
    // Every route is installed before the server starts listening.
    installAuthRoutes();
    installSyncRoutes();
    installInviteRoutes();
}

FakeVaelServer::FakeVaelServer() : impl_(std::make_unique<Impl>()) {
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result is an
    // error.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    impl_->installRoutes();
    // One pool thread per kept-alive connection: enough for every client connection a test or bench
    // keeps open at once, so none waits for another's keep-alive to run out.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // No Nagle delay for small replies. A connection serves up to 1000 requests and is dropped
    // after 1 second idle.
    impl_->server.set_tcp_nodelay(true);
    impl_->server.set_keep_alive_max_count(1000);
    impl_->server.set_keep_alive_timeout(1);
    // The callback keeps the raw Impl pointer and records the socket it configures. During the
    // bind, that socket is the listening one, which the listen call below needs.
    impl_->server.set_socket_options([impl = impl_.get()](socket_t sock) {
        httplib::default_socket_options(sock);
        impl->listenSocket = sock;
    });
    // The port is the one chosen by the kernel, or a value of zero or below on failure.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    // httplib listens with a backlog of 5: a client opening its connections at once overflows that,
    // and each SYN the kernel drops costs the client a retransmission a second later.
    if (::listen(impl_->listenSocket, SOMAXCONN) != 0)
        throw std::runtime_error("the test server could not widen its listen backlog");
    // listen_after_bind blocks in the accept loop until stop(), so it runs on the listener thread.
    impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only takes effect once the loop runs, so wait for it.
    while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeVaelServer::~FakeVaelServer() {
    {
        std::lock_guard lock(impl_->mutex);
        // stopping is set under the mutex before notify_all, so a hung request that wakes and
        // checks it under that mutex cannot miss it.
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    // Hung requests are woken first because httplib shuts down its thread pool as the accept loop
    // ends, and the join would otherwise wait on them.
    impl_->server.stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeVaelServer::port() const { return impl_->port; }

std::string FakeVaelServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeVaelServer::setNow(TimePoint now) {
    std::lock_guard lock(impl_->mutex);
    impl_->clock = now;
}

TimePoint FakeVaelServer::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clock;
}

// Seeding bypasses the route checks. An existing id is replaced, and updatedAt passes through
// stamp first.
void FakeVaelServer::addOrg(Org org) {
    std::lock_guard lock(impl_->mutex);
    org.updatedAt = impl_->stamp(org.updatedAt);
    impl_->orgs[org.id] = org;
}

void FakeVaelServer::addCollection(Collection collection) {
    std::lock_guard lock(impl_->mutex);
    collection.updatedAt = impl_->stamp(collection.updatedAt);
    impl_->collections[collection.id] = collection;
}

void FakeVaelServer::addItem(Item item) {
    std::lock_guard lock(impl_->mutex);
    item.updatedAt = impl_->stamp(item.updatedAt);
    impl_->items[item.id] = item;
}

FakeVaelServer::Account FakeVaelServer::addAccount(Account account) {
    std::lock_guard lock(impl_->mutex);
    // An empty salt is filled so beginLogin has one to send. The returned copy shows the test the
    // salt that was stored.
    if (account.prfSalt.empty()) account.prfSalt = randomText(32);
    impl_->accounts[account.id] = account;
    return account;
}

void FakeVaelServer::addMember(const Uuid& orgId, Member member) {
    std::lock_guard lock(impl_->mutex);
    impl_->members[orgId].push_back(std::move(member));
}

FakeVaelServer::Invite FakeVaelServer::addInvite(const Uuid& orgId, Invite invite) {
    std::lock_guard lock(impl_->mutex);
    // A missing id or token is generated. The invite is stored paired with its org id, and
    // invite() returns the pair's second half.
    if (invite.id.empty()) invite.id = Uuid::random().text();
    if (invite.token.empty()) invite.token = randomText(32);
    invite.createdAt = impl_->stamp(invite.createdAt);
    impl_->invites[invite.id] = {orgId, invite};
    return invite;
}

// Signs in without the login flow. The token maps to the id given whether or not such an account
// exists.
std::string FakeVaelServer::issueSessionToken(const Uuid& accountId) {
    std::lock_guard lock(impl_->mutex);
    const std::string token = randomText(32);
    impl_->sessions[token] = accountId;
    return token;
}

// A copy is returned: later changes on the server do not show in it.
std::optional<FakeVaelServer::Item> FakeVaelServer::item(const Uuid& id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeVaelServer::Item> FakeVaelServer::items() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Item> out;
    for (const auto& [id, item] : impl_->items) out.push_back(item);
    return out;
}

std::optional<FakeVaelServer::Collection> FakeVaelServer::collection(const Uuid& id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->collections.find(id);
    if (it == impl_->collections.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeVaelServer::Collection> FakeVaelServer::collections() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Collection> out;
    for (const auto& [id, c] : impl_->collections) out.push_back(c);
    return out;
}

std::optional<FakeVaelServer::Org> FakeVaelServer::org(const Uuid& id) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->orgs.find(id);
    if (it == impl_->orgs.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeVaelServer::Org> FakeVaelServer::orgs() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Org> out;
    for (const auto& [id, o] : impl_->orgs) out.push_back(o);
    return out;
}

// Linear scan that returns the first account with the handle.
std::optional<FakeVaelServer::Account> FakeVaelServer::account(std::string_view handle) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, a] : impl_->accounts)
        if (a.handle == handle) return a;
    return std::nullopt;
}

std::vector<FakeVaelServer::Member> FakeVaelServer::members(const Uuid& orgId) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->members.find(orgId);
    // An org with no members, or an unknown one, gives an empty list.
    return it == impl_->members.end() ? std::vector<Member>{} : it->second;
}

std::optional<FakeVaelServer::Invite> FakeVaelServer::invite(const std::string& inviteId) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->invites.find(inviteId);
    if (it == impl_->invites.end()) return std::nullopt;
    return it->second.second;
}

std::vector<FakeVaelServer::Rotation> FakeVaelServer::rotations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rotations;
}

std::vector<FakeVaelServer::Call> FakeVaelServer::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

int FakeVaelServer::callCount(std::string_view operation) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->calls.begin(), impl_->calls.end(), [&](const Call& c) {
        // "*" counts every recorded call.
        return operation == "*" || c.operation == operation;
    }));
}

void FakeVaelServer::clearCalls() {
    std::lock_guard lock(impl_->mutex);
    impl_->calls.clear();
}

void FakeVaelServer::answerNext(std::string_view operation, int status, std::string body, int times) {
    std::lock_guard lock(impl_->mutex);
    // Queues times identical entries; with times 3 there are three entries for the operation. The
    // Script fields in order are operation, hang flag, status, body, cut flag and object id.
    for (int i = 0; i < times; ++i) impl_->scripts.push_back(Impl::Script{std::string(operation), false, status, body});
}

void FakeVaelServer::cutNext(std::string_view operation, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i)
        impl_->scripts.push_back(Impl::Script{std::string(operation), false, 0, {}, true});
}

void FakeVaelServer::cutNextFor(std::string_view operation, const Uuid& object, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i)
        impl_->scripts.push_back(Impl::Script{std::string(operation), false, 0, {}, true, object.text()});
}

// The same JSON text the item routes produce, ready to use as a scripted body.
std::string FakeVaelServer::itemAnswer(const Item& item) { return Impl::itemJSON(item).dump(); }

int FakeVaelServer::cutsLeft() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(
        std::count_if(impl_->scripts.begin(), impl_->scripts.end(), [](const Impl::Script& s) { return s.cut; }));
}

void FakeVaelServer::hangNext(std::string_view operation, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i) impl_->scripts.push_back(Impl::Script{std::string(operation), true, 0, {}});
}

void FakeVaelServer::answerNextFor(std::string_view operation, const Uuid& object, int status, std::string body,
                                   int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i)
        impl_->scripts.push_back(Impl::Script{std::string(operation), false, status, body, false, object.text()});
}

void FakeVaelServer::hangNextFor(std::string_view operation, const Uuid& object, int times) {
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < times; ++i)
        impl_->scripts.push_back(Impl::Script{std::string(operation), true, 0, {}, false, object.text()});
}

void FakeVaelServer::releaseHangs() {
    {
        std::lock_guard lock(impl_->mutex);
        // The counter changes under the mutex before notify_all, so a waiter that checks it under
        // that mutex cannot miss the release.
        ++impl_->releaseGeneration;
    }
    impl_->released.notify_all();
}

void FakeVaelServer::setRequireSession(bool required) {
    std::lock_guard lock(impl_->mutex);
    impl_->requireSession = required;
}

void FakeVaelServer::setIgnoreMoves(bool ignore) {
    std::lock_guard lock(impl_->mutex);
    // When set, putItem still validates a collectionId but leaves the item's group unchanged.
    impl_->ignoreMoves = ignore;
}

}  // namespace vael::fake
