// The vault window's model at 100, 1,000 and 10,000 items, headless: one add to its row in the
// window's listing, a search keystroke to the list model's rows, the first listing at unlock and the
// longest main-thread stall while it is built, agent-like writes while the window follows them, an
// import's per-row cost as the vault grows, and resident memory around a lock. Server calls go to a
// scripted API (no network). Each figure is printed beside its goal; medians, so run it several
// times for the spread.

#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/model/WindowBenchSupport.h"
#include "model/ItemFixtures.h"
#include "app/model/window/ItemListModel.h"
#include "app/model/window/SidebarModel.h"
#include "app/model/window/VaultWindowModel.h"
#include "core/Memory.h"

namespace {

using namespace vael;
namespace fx = vael::testing;
using fx::RecordingSyncAPI;
using namespace vael::windowbench;
using Clock = vael::windowbench::Clock;  // not vael::Clock, the injected wall clock


// Waits until `done` returns true, by way of fx::spinUntil.
void spinUntil(const std::function<bool()>& done) { fx::spinUntil(done); }


struct Vault {
    std::shared_ptr<RecordingSyncAPI> api = std::make_shared<RecordingSyncAPI>();
    // The harness keeps what each session's item source was built with (its store among them); the
    // application lets it go with the session, so lock() here does too.
    fx::ModelHarness h{fx::OpenVault::services(api)};
    AppModel& m = *h.model;
    // Raised by each add() and passed to fillSamples along with the count.
    int added = 0;

    // Only unlock() passes true, so that vault is made with the standard cost, the same cost
    // unlock() times alone as the KDF.
    explicit Vault(bool realKDF = false) {
        const SecureBytes pass{std::string_view(fx::kPassphrase)};
        if (realKDF) {
            fx::await(m.completeOnboarding(VaultCrypto::createVault(pass, false, Argon2Cost::standard()),
                                                SecureBytes(std::string_view(fx::kPassphrase))));
        } else {
            h.create();
        }
    }

    // store() and key() both read the newest entry of contexts, which lock() empties.
    VaelStore& store() { return *h.contexts.back().store; }
    void lock() {
        h.lock();
        h.contexts.clear();
    }
    const CollectionKey& key() { return h.contexts.back().defaultCollectionKey; }

    ItemRecord record(int n) { return sampleItem(*m.vault(), key(), n); }
    void fill(int count) {
        fillSamples(store(), *m.vault(), key(), added, count);
        fx::settle();
    }
    // Goes through the model's addItem, unlike fill(), which writes rows through the store.
    Uuid add(const std::string& name) {
        ItemPayload payload;
        payload.name = name;
        payload.fields = {{"password", ItemField::Kind::password, "x", true}};
        ++added;
        return fx::await(m.addItem(std::move(payload), "login", "injectable", std::nullopt));
    }
};

// The window as the vault screen wires it, with its list and sidebar models: every store change
// refreshes it.
struct Window {
    // Members are built in declaration order, so this one exists before list and sidebar, which
    // both take it.
    VaultWindowModel w;
    ItemListModel list{w};
    SidebarModel sidebar{w, {{"injectable", "Injectable", "bolt"}, {"human_gated", "Human gated", "hand.raised"},
                             {"ai_hidden", "Hidden", "eye.slash"}}};
    QMetaObject::Connection follow;
    explicit Window(AppModel& m) : w(m) {
        // Each vaultRevisionChanged refreshes the window; nothing else here updates the rows.
        follow = QObject::connect(&m, &AppModel::vaultRevisionChanged, &w, [this] { w.refresh(); });
    }
    bool shows(const Uuid& id) const {
        // A linear scan of the window's rows for the id.
        return std::any_of(w.rows().begin(), w.rows().end(), [&](const auto& row) { return row.id == id; });
    }
};

void addOne() {
    std::printf("\n== add one item: addItem to its row in the window's listing (goal <= 50 ms, flat) ==\n");
    std::printf("%8s %14s %14s %18s\n", "items", "add->row ms", "addItem ms", "full re-list ms");
    for (const int size : benchSizes()) {
        Vault v;
        v.fill(size);
        Window window(v.m);
        // The first listing is awaited, so later timings see only changes.
        fx::await(window.w.refresh());
        std::vector<double> adds, writes, full;
        for (int i = 0; i < 15; ++i) {
            const auto start = Clock::now();
            const auto id = v.add("Added " + std::to_string(i));
            // The time until addItem returns; the next sample adds the wait for the row to show.
            writes.push_back(msSince(start));
            spinUntil([&] { return window.shows(id); });
            adds.push_back(msSince(start));
        }
        // Three full listings of items, codes and tree give the cost a refresh would pay without
        // following changes.
        for (int i = 0; i < 3; ++i) {
            // What every refresh cost before: the whole vault listed and opened again.
            const auto start = Clock::now();
            fx::await(v.m.listItems());
            fx::await(v.m.listCodes());
            fx::await(v.m.vaultTree());
            full.push_back(msSince(start));
        }
        std::printf("%8d %14.1f %14.1f %18.1f\n", size, median(adds), median(writes), median(full));
    }
}

void searchKeys() {
    std::printf("\n== search keystroke: the search text set to the list model's rows (goal <= 16 ms at 10,000) ==\n");
    std::printf("%8s %12s %14s\n", "items", "median ms", "spread ms");
    for (const int size : benchSizes()) {
        Vault v;
        v.fill(size);
        Window window(v.m);
        fx::await(window.w.refresh());
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            // Types "4", "42", "427", then deletes back to the empty search, which restores the
            // full list for the next round: 5 rounds of 6 keystrokes give 30 samples.
            for (const char* text : {"4", "42", "427", "42", "4", ""}) {
                const auto start = Clock::now();
                window.w.setSearch(text);
                times.push_back(msSince(start));
            }
        }
        std::printf("%8d %12.2f %14s\n", size, median(times), spread(times).c_str());
    }
}

void unlock() {
    std::printf("\n== unlock at 10,000 items: Return to the first listing (goal <= 1.2x the KDF; stall <= 50 ms) ==\n");
    // The real KDF, so the unlock compares against the standard cost timed below.
    Vault v(true);
    v.fill(10000);
    v.lock();
    // Resident memory measured after the first lock, as the baseline each round returns to.
    const long before = residentKilobytes();
    StallWatch stalls;
    std::vector<double> totals, kdfs, stallsMs;
    long afterLock = 0;
    for (int round = 0; round < 3; ++round) {
        // The KDF alone, with the vault's own cost.
        {
            const auto start = Clock::now();
            // Only the time is kept; the vault made is discarded.
            auto vault = VaultCrypto::createVault(SecureBytes(std::string_view("x")), false, Argon2Cost::standard());
            (void)vault;
            kdfs.push_back(msSince(start));
        }
        // The watch covers the unlock through the listing's 10,000 rows and stops right after.
        stalls.start();
        const auto start = Clock::now();
        fx::await(v.m.unlock(SecureBytes(std::string_view(fx::kPassphrase))));
        // The screen's show and the first store delivery, as at unlock.
        auto window = std::make_unique<Window>(v.m);
        window->w.refresh();
        spinUntil([&] { return window->w.rows().size() == 10000; });
        totals.push_back(msSince(start));
        stallsMs.push_back(stalls.stop());
        v.lock();
        window.reset();  // the vault screen goes with the session
        // Spins the event loop for six seconds after the lock before resident memory is read.
        const auto quiet = Clock::now() + std::chrono::seconds(6);
        spinUntil([&] { return Clock::now() > quiet; });
        fx::settle();
        afterLock = residentKilobytes();
        std::printf("  after lock %d: resident %ld MB, heap in use %ld MB\n", round + 1, afterLock / 1024,
                    heapInUseKilobytes() / 1024);
    }
    const double kdf = median(kdfs);
    std::printf("  KDF %.0f ms, unlock to listing %.0f ms (%.2fx the KDF), longest stall %.1f ms\n", kdf,
                median(totals), median(totals) / kdf, median(stallsMs));
    std::printf("  runs: ");
    for (std::size_t i = 0; i < totals.size(); ++i) std::printf("%.0f/%.1f ", totals[i], stallsMs[i]);
    std::printf("(ms to listing / longest stall)\n");
    std::printf("  resident before unlock %ld MB, after the lock %ld MB (goal: within 10 MB)\n", before / 1024,
                afterLock / 1024);
}

void agentWrites() {
    std::printf("\n== agent-like writes while the window follows, 40 -> 4,000 items (goal <= 2 ms each) ==\n");
    for (const bool withWindow : {false, true}) {
        Vault v;
        v.fill(40);
        std::optional<Window> window;
        if (withWindow) {
            window.emplace(v.m);
            fx::await(window->w.refresh());
        }
        std::vector<ItemRecord> records;
        // The 3,960 records are built beforehand, so the writer times upsertItem alone; 40 filled
        // plus 3,960 make the 4,000 rows waited for below.
        for (int i = 0; i < 3960; ++i) records.push_back(v.record(40 + i));
        std::atomic<bool> done{false};
        double total = 0;
        // The writer goes straight to the store on its own thread while the main thread waits in
        // spinUntil. With the window open, its refreshes compete with the writes.
        std::thread writer([&] {
            const auto start = Clock::now();
            for (const auto& record : records) v.store().upsertItem(record);
            // Set before `done`, and read only after join.
            total = msSince(start);
            done = true;
        });
        spinUntil([&] { return done.load(); });
        writer.join();
        if (window) spinUntil([&] { return window->w.rows().size() == 4000; });
        std::printf("  %-12s %.3f ms a write (%.0f ms for 3,960)\n", withWindow ? "window open" : "no window",
                    total / 3960, total);
    }
}

void importRows() {
    std::printf("\n== import-like adds, 10,000 rows with the window open, network cut out (goal <= 20 s, flat) ==\n");
    Vault v;
    Window window(v.m);
    fx::await(window.w.refresh());
    const auto start = Clock::now();
    std::vector<double> perRow;
    Uuid last;
    for (int i = 0; i < 10000; ++i) {
        const auto row = Clock::now();
        last = v.add("Imported " + std::to_string(i));
        // Lets the window's refresh run between adds, as the event loop would.
        QCoreApplication::processEvents();
        perRow.push_back(msSince(row));
    }
    spinUntil([&] { return window.shows(last); });
    const double total = msSince(start) / 1000;
    // The median of 500 rows starting at `from`: slice(0) gives the first 500 and slice(9500) the
    // last 500.
    const auto slice = [&](std::size_t from) {
        return median(std::vector<double>(perRow.begin() + static_cast<long>(from), perRow.begin() + static_cast<long>(from) + 500));
    };
    double firstThousand = 0;
    // The first thousand rows' milliseconds, printed as seconds after dividing by 1,000.
    for (std::size_t i = 0; i < 1000; ++i) firstThousand += perRow[i];
    std::printf("  %.1f s in all (the first 1,000 rows %.2f s, goal <= 3 s); per row %.2f ms at first, %.2f ms near "
                "10,000\n",
                total, firstThousand / 1000, slice(0), slice(9500));
}

void memory() {
    std::printf("\n== resident memory around a lock and after a write burst ==\n");
    Vault v;
    v.fill(10000);
    v.lock();
    ::malloc_trim(0);
    const long before = residentKilobytes();
    fx::await(v.m.unlock(SecureBytes(std::string_view(fx::kPassphrase))));
    {
        Window window(v.m);
        fx::await(window.w.refresh());
        std::vector<ItemRecord> records;
        // The records are numbered from 20000 on.
        for (int i = 0; i < 2000; ++i) records.push_back(v.record(20000 + i));
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                // Thread t writes indices t, t+4, t+8 and so on; for t = 1 that is 1, 5, ...,
                // 1997. The four threads write 500 rows each, and every index once.
                for (int i = t; i < 2000; i += 4) v.store().upsertItem(records[static_cast<std::size_t>(i)]);
            });
        for (auto& writer : writers) writer.join();
        // The 10,000 filled rows plus the 2,000 written.
        spinUntil([&] { return window.w.rows().size() == 12000; });
        fx::settle();
        // Quiet for a while, as an agent's burst ends.
        const auto quiet = Clock::now() + std::chrono::seconds(6);
        spinUntil([&] { return Clock::now() > quiet; });
        fx::settle();
        std::printf("  after the burst: resident %ld MB, heap in use %ld MB (goal <= 1.5x the heap in use)\n",
                    residentKilobytes() / 1024, heapInUseKilobytes() / 1024);
    }
    // Runs after the window's scope has ended, so the window is gone before the lock.
    v.lock();
    const auto quiet = Clock::now() + std::chrono::seconds(6);
    spinUntil([&] { return Clock::now() > quiet; });
    fx::settle();
    std::printf("  before unlock %ld MB, after the lock %ld MB (goal: within 10 MB)\n", before / 1024,
                residentKilobytes() / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    // As the application starts.
    configureAllocator();
    QCoreApplication app(argc, argv);
    // A first argument picks one section; none runs all of them, unlock last.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "add") addOne();
    if (only.empty() || only == "search") searchKeys();
    if (only.empty() || only == "agent") agentWrites();
    if (only.empty() || only == "import") importRows();
    if (only.empty() || only == "memory") memory();
    if (only.empty() || only == "unlock") unlock();
    return 0;
}
