#pragma once

#include <malloc.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/agent/ops/ItemLayout.h"
#include "app/model/AppModel.h"
#include "core/text/TextRules.h"
#include "store/VaelStore.h"

// What the window benches share: their clock, figures and the event loop's stall probe.
namespace vael::windowbench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f..%.1f", values.empty() ? 0 : values.front(), values.empty() ? 0 : values.back());
    return text;
}

// The vault sizes measured: those in VAEL_BENCH_SIZES ("100,100000"), else 100, 1,000 and 10,000.
inline std::vector<int> benchSizes() {
    std::vector<int> sizes;
    if (const char* listed = std::getenv("VAEL_BENCH_SIZES")) {
        for (const char* at = listed; *at;) {
            char* end = nullptr;
            const long size = std::strtol(at, &end, 10);
            if (end == at) break;
            if (size > 0) sizes.push_back(static_cast<int>(size));
            at = *end == ',' ? end + 1 : end;
        }
    }
    if (sizes.empty()) sizes = {100, 1000, 10000};
    return sizes;
}

// A memory figure of /proc/self/status, in KiB.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

inline long residentKilobytes() { return statusKilobytes("VmRSS"); }
// Resident anonymous memory (the heap and thread stacks, not code paged in).
inline long anonymousKilobytes() { return statusKilobytes("RssAnon"); }

inline long heapInUseKilobytes() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// The longest turn of the main thread's event loop while it runs: from the loop's return from its
// wait to its next wait, timed around glib's poll, which Qt's dispatcher calls once a turn. Nothing
// runs in the loop for it: a probe timer of no interval would spin the loop and take a core from the
// workers the figures are about.
class StallWatch {
public:
    void start() {
        auto& s = state();
        if (!s.original) {
            GMainContext* loop = g_main_context_default();
            s.original = g_main_context_get_poll_func(loop);
            g_main_context_set_poll_func(loop, timedPoll);
        }
        s.longest = 0;
        s.busy = 0;
        s.since = Clock::now();
        s.on = true;
    }
    // Counts the turn that stops it up to now.
    double stop() {
        auto& s = state();
        s.on = false;
        const double last = msSince(s.since);
        s.busy += last;
        return std::max(s.longest, last);
    }
    // The main thread's time in the loop's turns from start() to stop(), waits left out.
    double busy() const { return state().busy; }

private:
    struct State {
        GPollFunc original = nullptr;
        bool on = false;
        double longest = 0;
        double busy = 0;
        Clock::time_point since;
    };
    static State& state() {
        static State s;
        return s;
    }
    static gint timedPoll(GPollFD* fds, guint count, gint timeout) {
        auto& s = state();
        if (s.on) {
            const double turn = msSince(s.since);
            s.longest = std::max(s.longest, turn);
            s.busy += turn;
        }
        const gint ready = s.original(fds, count, timeout);
        s.since = Clock::now();
        return ready;
    }
};

// The n-th item of a bench vault: a password under a scattered name, every fiftieth with a code.
inline std::string sampleName(int n) { return "Item " + std::to_string((n * 7919) % 100000); }

inline ItemRecord sampleItem(VaultCrypto& vault, const CollectionKey& key, int n) {
    ItemPayload payload;
    payload.name = sampleName(n);
    payload.fields = {{"password", ItemField::Kind::password, "s3cret-" + std::to_string(n), true}};
    if (n % 50 == 0) payload.fields.push_back({"otp", ItemField::Kind::otp, "JBSWY3DPEHPK3PXP", true});
    const auto id = Uuid::random();
    return itemlayout::itemBody(id, AppModel::localCollectionID(), "login",
                                itemlayout::sealPayload(vault, payload, id, key), "injectable", 1,
                                std::chrono::system_clock::now())
        .toRecord(false);
}

// Grows the default group from `added` to `count` items in large transactions, each row tagged for
// the agents' lookup as the application's own writes tag it.
inline void fillSamples(VaelStore& store, VaultCrypto& vault, const CollectionKey& key, int& added, int count) {
    while (added < count) {
        std::vector<ItemRecord> batch;
        std::vector<NameTag> tags;
        for (int i = 0; i < 1000 && added < count; ++i, ++added) {
            batch.push_back(sampleItem(vault, key, added));
            const auto& row = batch.back();
            tags.push_back(NameTag{row.id, row.collectionId, row.nameBlob, row.wrappedItemKey,
                                   vault.nameTag(key, nameKey(sampleName(added)))});
        }
        store.upsertGroupWithContents(std::nullopt, batch, {});
        store.tagNames(tags);
    }
}

}  // namespace vael::windowbench
