// The real application under a private Xvfb, keys and clicks sent through XTest from this one
// process, and each figure timed from the input to the last change of the screen (XDamage on the
// root window, so sheets and dialogs count) followed by a quiet spell. Every figure is printed beside
// its goal and the input floor measured in the same run (a passphrase character: a dot drawn).
// The main thread's stalls come from the application's own probe (VAEL_STALL_PROBE), which prints
// only gap lengths and times.
//
//   window_bench ITEMS [ROUNDS]     (run from the build tree; bench/run-window-benches.sh runs all sizes)


#include "bench/ui/WindowBenchPassphrase.h"
#include "bench/ui/WindowDriver.h"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vael::windowbench;

// One kind of unlock (the first after the application started, or a later one), each figure in ms.
struct UnlockFigures {
    std::vector<double> toList, settled, longestTurn;
    // Each unlock's Return -> list shown over the derivation it ran: the KDF's own time varies by a
    // tenth or more from one process to the next, more than the goal leaves for the rest.
    std::vector<double> overOwnKdf;
};

struct Figures {
    // every figure in ms, each run
    std::vector<double> floor, search, add, import, kdf;
    // The longest main-thread turn from each keystroke until the screen stood still after it.
    std::vector<double> searchTurn, addTurn;
    UnlockFigures first, repeat;
    double startMs = 0;
    Resident rssBefore, rssAfterLock, rssUnlocked;
    bool imported = false;
};

// A patch of the list column (x, y, width, height in the window), under the unlock card before.
constexpr std::array<int, 4> kListPatch{300, 150, 200, 200};

// The list column: what search, add and unlock change. The detail pane beside it is left out, as a
// code's countdown there changes every second.
constexpr std::array<int, 4> kListColumn{218, 50, 322, 630};

// The search field: the toolbar's last control, 200 px wide at the window's right edge, under the menu bar.
void focusSearch(Bench& bench) {
    bench.click(bench.width() - 105, 33);
    bench.answer(Clock::now(), 150);
}

// `frames` names the unlock's frames when WINDOW_BENCH_FRAMES asks for them.
void unlockRound(Bench& bench, Figures& figures, UnlockFigures& unlock, const std::string& frames) {
    trace("unlockRound " + frames);
    // Each character draws one more dot: the input floor.
    bench.focusMain();
    // The passphrase field, in the card's middle: after a lock it may not hold the focus.
    bench.click(bench.width() / 2, 407);
    bench.answer(Clock::now(), 150);
    const std::string pass = vael::windowbench::kPassphrase;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        const auto pressed = bench.type(pass[i]);
        if (i < 8) figures.floor.push_back(bench.answer(pressed, 150));
        else bench.pump(Clock::now() + std::chrono::milliseconds(8));
    }
    bench.answer(Clock::now(), 300);
    bench.shot("typed");
    // The list column replaces the unlock card's middle: shown once half-way to its final look.
    bench.startSampling(kListPatch[0], kListPatch[1], kListPatch[2], kListPatch[3]);
    bench.startFrames(frames);
    const double helperBefore = childrenCpuMs(bench.app());
    const auto pressed = bench.key(XK_Return);
    // The key derivation may leave the screen still for a while: settled only once the page is there.
    auto settled = bench.settle(pressed, 400, 30000);
    for (const auto limit = pressed + std::chrono::seconds(30); !bench.patchChanged() && Clock::now() < limit;)
        settled = bench.settle(Clock::now(), 400, 30000);
    if (!bench.patchChanged()) die("the vault page did not appear after the passphrase");
    bench.stopFrames();
    const auto shown = bench.shownAt();
    unlock.toList.push_back(between(pressed, shown));
    if (const double ownKdf = childrenCpuMs(bench.app()) - helperBefore; ownKdf > 0)
        unlock.overOwnKdf.push_back(between(pressed, shown) / ownKdf);
    unlock.settled.push_back(between(pressed, settled));
    // Every turn from the key press until the page stood still, the key derivation's end among them.
    unlock.longestTurn.push_back(bench.longestStall(pressed, settled));
    bench.shot("unlocked");
}

// One input answered: the time to the screen settled, and the longest turn until then and its quiet after.
void answerTimed(Bench& bench, Clock::time_point pressed, std::vector<double>& answers, std::vector<double>& turns) {
    answers.push_back(bench.answer(pressed, 200));
    turns.push_back(bench.longestStall(pressed, Clock::now()));
}

void session(Bench& bench, Figures& figures) {
    trace("session");
    focusSearch(bench);
    bench.shot("search-focused");
    // Narrowing, then widening again: each keystroke is one search.
    for (int round = 0; round < 3; ++round) {
        for (char c : std::string("73")) answerTimed(bench, bench.type(c), figures.search, figures.searchTurn);
        for (int i = 0; i < 2; ++i) answerTimed(bench, bench.key(XK_BackSpace), figures.search, figures.searchTurn);
    }
    // New items: Ctrl+N, a name, a label and a secret, Return to the row drawn.
    for (int i = 0; i < 5; ++i) {
        bench.focusMain();
        bench.answer(bench.key(XK_n, ControlMask), 300);
        bench.typeText("Added " + std::to_string(i));
        // Name, field label, (username left empty), secret value.
        bench.key(XK_Tab);
        bench.typeText("pw");
        bench.key(XK_Tab);
        bench.key(XK_Tab);
        bench.typeText("x");
        bench.answer(Clock::now(), 200);
        bench.shot("add-sheet");
        answerTimed(bench, bench.key(XK_Return), figures.add, figures.addTurn);
        bench.shot("added");
    }
    // Open items, the ones with codes among them: the list holds focus once the sheet is gone.
    bench.focusMain();
    bench.click(kListPatch[0] + 80, kListPatch[1] + 50);
    bench.answer(Clock::now(), 200);
    for (int i = 0; i < 60; ++i) {
        bench.key(XK_Down);
        bench.pump(Clock::now() + std::chrono::milliseconds(25));
    }
    bench.answer(Clock::now(), 300);
}

void lock(Bench& bench) {
    trace("lock");
    bench.focusMain();
    bench.key(XK_l, ControlMask);
    bench.settle(Clock::now(), 500, 10000);
    bench.pump(Clock::now() + std::chrono::seconds(2));
}

// The import sheet: the add button's menu, its last entry, the file dialog's name field, Import.
bool importAll(Bench& bench, Figures& figures, int items) {
    trace("importAll");
    bench.focusMain();
    // From the keyboard, not a guessed position: the add control is two Tabs back from the search
    // field (Lock between them), Down opens its menu, Up wraps to its last entry, Import.
    focusSearch(bench);
    bench.key(XK_Tab, ShiftMask);
    bench.key(XK_Tab, ShiftMask);
    bench.answer(Clock::now(), 150);
    bench.key(XK_Down);
    bench.answer(Clock::now(), 300);
    bench.shot("add-menu");
    bench.key(XK_Up);
    bench.key(XK_Return);
    bench.answer(Clock::now(), 400);
    bench.focusTop();  // no window manager gives the new sheet the keyboard
    bench.shot("import-sheet");
    bench.key(XK_space);  // "Choose CSV File…"
    bench.answer(Clock::now(), 600);
    bench.focusTop();
    bench.shot("file-dialog");
    bench.typeText(bench.csv());
    bench.answer(Clock::now(), 300);
    bench.key(XK_Return);
    bench.answer(Clock::now(), 600);
    const auto sheet = bench.focusTop();
    bench.shot("import-preview");
    // The sheet, over the list column; not the detail pane, whose code counts down beside it.
    // Only the progress bar and larger changes count: the focused button's ring and the progress
    // text do not mark the end; the bar moves until the done stage replaces it.
    trace("the sheet at " + std::to_string(sheet[0]) + "," + std::to_string(sheet[1]) + " " + std::to_string(sheet[2]) + "x" +
          std::to_string(sheet[3]));
    bench.watch(sheet, 100);
    const auto preview = bench.look(sheet);
    const auto pressed = bench.key(XK_Return);  // Import
    if (bench.settle(pressed, 450, 20000) == pressed) {
        trace("nothing changed after Import");
        return false;
    }
    const auto settled = bench.settle(pressed, 2000, 600000);
    bench.shot("import-done");
    // The done stage replaces the preview: a sheet that looks the same imported nothing.
    if (!bench.changedSince(preview)) {
        trace("the sheet looks as before Import");
        return false;
    }
    figures.import.push_back(between(pressed, settled));
    trace("import of " + std::to_string(items) + " rows: " + std::to_string(between(pressed, settled)) + " ms");
    return true;
}

// Where memory is looked at (before the unlock, in the session, after the lock), a command named
// by WINDOW_BENCH_AT_MEMORY runs with the application's pid and the moment, e.g. to copy its smaps.
Resident lookAtMemory(pid_t app, const char* moment) {
    if (const char* command = std::getenv("WINDOW_BENCH_AT_MEMORY")) {
        const std::string line = std::string(command) + " " + std::to_string(app) + " " + moment;
        if (std::system(line.c_str()) != 0) trace(std::string("the memory command failed at ") + moment);
    }
    return resident(app);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_bench ITEMS [ROUNDS [STARTS]]\n");
        return 2;
    }
    const int items = std::atoi(argv[1]);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int starts = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string binDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    ::signal(SIGPIPE, SIG_IGN);

    Figures figures;
    Bench bench(binDir, items);
    trace("seeding");
    bench.seed();
    trace("starting Xvfb");
    bench.startServer();
    trace("starting the application");
    figures.startMs = bench.startApp();
    bench.watch(kListColumn);
    bench.pump(Clock::now() + std::chrono::seconds(1));
    figures.rssBefore = lookAtMemory(bench.app(), "before-unlock");
    // The KDF alone before each unlock, so a drift in the machine's speed weighs on both alike.
    for (int round = 0; round < rounds; ++round) {
        figures.kdf.push_back(bench.kdf());
        unlockRound(bench, figures, round == 0 ? figures.first : figures.repeat,
                    "start1-unlock" + std::to_string(round + 1));
        if (round == 0) {
            session(bench, figures);
            figures.rssUnlocked = lookAtMemory(bench.app(), "session");
            lock(bench);
            figures.rssAfterLock = lookAtMemory(bench.app(), "after-lock");
        } else {
            lock(bench);
        }
    }
    // More first unlocks: the application started again over the same vault, each time.
    for (int start = 1; start < starts; ++start) {
        trace("restarting the application");
        bench.stopApp();
        bench.startApp();
        bench.pump(Clock::now() + std::chrono::seconds(1));
        figures.kdf.push_back(bench.kdf());
        unlockRound(bench, figures, figures.first, "start" + std::to_string(start + 1) + "-unlock1");
        lock(bench);
    }
    figures.kdf.push_back(bench.kdf());
    unlockRound(bench, figures, figures.repeat, "last-unlock");
    figures.imported = importAll(bench, figures, items);

    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    const double floor = median(figures.floor);
    std::printf("\n== the real window at %d items (load %s) ==\n", items, load.c_str());
    std::printf("  %-44s %10s  %-16s  %s\n", "figure", "median", "spread", "goal");
    auto row = [&](const char* what, const std::vector<double>& values, const char* goal) {
        std::printf("  %-44s %8.1f ms  %-16s  %s\n", what, median(values), spread(values).c_str(), goal);
    };
    std::printf("  %-44s %8.1f ms  %-16s  %s\n", "start to the unlock screen", figures.startMs, "", "(kept)");
    row("input floor (a passphrase dot drawn)", figures.floor, "(floor, included below)");
    const double kdf = median(figures.kdf);
    // The list may take a quarter more than the KDF at 100,000 items, a tenth at 10,000 and below.
    const double unlockGoal = items >= 100000 ? 1.25 : 1.10;
    row("KDF alone (the application's cost)", figures.kdf, "(before each unlock)");
    for (const auto& [kind, unlock] : {std::pair{"first unlock after start", &figures.first},
                                       std::pair{"later unlock", &figures.repeat}}) {
        if (unlock->toList.empty()) continue;
        char what[96], ratio[96];
        std::snprintf(what, sizeof what, "%s (%zu): Return -> list shown", kind, unlock->toList.size());
        std::snprintf(ratio, sizeof ratio, "%.2fx the KDF (goal <= %.2fx)", median(unlock->toList) / kdf, unlockGoal);
        row(what, unlock->toList, ratio);
        if (!unlock->overOwnKdf.empty()) {
            const auto [least, most] = std::minmax_element(unlock->overOwnKdf.begin(), unlock->overOwnKdf.end());
            std::snprintf(what, sizeof what, "%s: list shown / its own KDF", kind);
            std::printf("  %-44s %8.2fx    %.2f..%-10.2f  goal <= %.2fx\n", what, median(unlock->overOwnKdf), *least,
                        *most, unlockGoal);
        }
        std::snprintf(what, sizeof what, "%s: Return -> page settled", kind);
        std::snprintf(ratio, sizeof ratio, "%.2fx the KDF", median(unlock->settled) / kdf);
        row(what, unlock->settled, ratio);
        std::snprintf(what, sizeof what, "%s: longest main-thread turn", kind);
        row(what, unlock->longestTurn, "<= 16 ms (each)");
    }
    row("search: keystroke -> list drawn", figures.search, "<= 16 ms of work above the floor");
    row("search: longest main-thread turn", figures.searchTurn, "<= 16 ms (each)");
    row("add: Return -> row drawn", figures.add, "<= 16 ms, flat");
    row("add: longest main-thread turn", figures.addTurn, "<= 16 ms (each)");
    if (figures.imported) {
        row("import: Import -> done drawn", figures.import, "<= 20 s for 10,000 rows, flat");
        std::printf("  %-44s %8.2f ms\n", "import: per row", median(figures.import) / std::max(1, items));
    } else {
        std::printf("  %-44s %s\n", "import", "the sheet did not open (not measured)");
    }
    std::printf("  %-44s %8ld MB before unlock, %ld MB in the session, %ld MB after lock: %+.1f MB (goal <= +10 MB)\n",
                "resident memory", figures.rssBefore.total / 1024, figures.rssUnlocked.total / 1024,
                figures.rssAfterLock.total / 1024, (figures.rssAfterLock.total - figures.rssBefore.total) / 1024.0);
    std::printf(
        "  %-44s %8ld MB before unlock, %ld MB in the session, %ld MB after lock: %+.1f MB (goal within 2 MiB)\n",
        "  of which heap and stacks", figures.rssBefore.anonymous / 1024, figures.rssUnlocked.anonymous / 1024,
        figures.rssAfterLock.anonymous / 1024, (figures.rssAfterLock.anonymous - figures.rssBefore.anonymous) / 1024.0);
    std::printf("  (floor %.1f ms is included in every figure above; a turn is the probe's longest gap, within 2 ms)\n",
                floor);
    return 0;
}
