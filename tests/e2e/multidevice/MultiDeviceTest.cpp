// Three devices of one vault against the server in its own process, through a proxy that cuts, holds
// and fails calls, with agents writing on every device and SIGKILLs at protocol points. Once the faults
// stop and every device has run clean syncs, each one equals the server and holds every acknowledged
// value, with nothing queued.
//
// The short form runs a fixed seed (VAEL_SYNC_SEED picks another). The soak runs only when
// VAEL_SYNC_SOAK_SECONDS is set: the devices then run their steps at once, each on its own thread, with a
// second agent writing on each device all the while, for that long.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "MultiDeviceHarness.h"

namespace vael::multidevice {
namespace {

constexpr int kShortRounds = 24;
constexpr int kCleanRuns = 2;

std::uint64_t seed() {
    const char* given = std::getenv("VAEL_SYNC_SEED");
    return given ? std::strtoull(given, nullptr, 10) : 77;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        if (!line.empty()) text += "\n  " + line;
    return text;
}

void expectSettledAndConverged(Harness& harness) {
    const auto unsynced = harness.settle(kCleanRuns);
    for (int d = 0; d < Harness::kDevices; ++d)
        EXPECT_EQ(unsynced[d], "") << "device " << Harness::deviceName(d) << "'s last clean run did not say synced";
    const auto faults = harness.converged();
    EXPECT_TRUE(faults.empty()) << faults.size() << " differences after " << kCleanRuns
                                << " clean runs per device:" << joined(faults);
}

std::string describe(const Figures& figures, const FaultProxy::Figures& proxy, const std::vector<long>& queued) {
    std::ostringstream text;
    text << "steps " << figures.steps << ", acknowledged writes " << figures.acknowledged << ", refused "
         << figures.refused << " (" << figures.refusedOnOwnItems << " on items only their device writes), in doubt "
         << figures.inDoubt << ", moves " << figures.moves << ", syncs asked " << figures.syncs << " ("
         << figures.overlongRuns << " past the read limit), kills " << figures.kills << " (" << figures.heldKills
         << " while an answer was held); proxy: forwarded " << proxy.forwarded << ", failed " << proxy.failed
         << ", cut " << proxy.cut << ", held " << proxy.held << "; queued after the clean runs:";
    for (std::size_t d = 0; d < queued.size(); ++d)
        text << ' ' << Harness::deviceName(static_cast<int>(d)) << '=' << queued[d];
    return text.str();
}

TEST(MultiDevice, EveryDeviceHoldsEveryAcknowledgedWriteAfterSeededFaultsAndKills) {
    const auto start = std::chrono::steady_clock::now();
    Harness harness;
    Seeded random(seed());
    for (int round = 0; round < kShortRounds; ++round)
        for (int i = 0; i < Harness::kDevices; ++i) harness.step(random.below(Harness::kDevices), random);
    expectSettledAndConverged(harness);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[multidevice] seed " << seed() << ": "
              << describe(harness.figures(), harness.proxyFigures(), harness.queueSizes()) << "; " << seconds << " s\n";
}

TEST(MultiDeviceSoak, EveryDeviceHoldsEveryAcknowledgedWriteAfterWritingAtOnceForAsLongAsAsked) {
    const char* asked = std::getenv("VAEL_SYNC_SOAK_SECONDS");
    if (!asked) GTEST_SKIP() << "set VAEL_SYNC_SOAK_SECONDS to run the soak";
    const auto length = std::chrono::seconds(std::strtol(asked, nullptr, 10));
    const auto start = std::chrono::steady_clock::now();
    Harness harness;
    std::vector<std::thread> writers;
    std::vector<std::string> stopped(Harness::kDevices);
    for (int d = 0; d < Harness::kDevices; ++d)
        writers.emplace_back([&, d] {
            Seeded random(seed() * 31 + static_cast<std::uint64_t>(d));
            try {
                while (std::chrono::steady_clock::now() - start < length) harness.step(d, random);
            } catch (const std::exception& error) {
                stopped[d] = error.what();
            }
        });
    for (int d = 0; d < Harness::kDevices; ++d)
        writers.emplace_back([&, d] {
            Seeded random(seed() * 37 + static_cast<std::uint64_t>(d));
            while (std::chrono::steady_clock::now() - start < length) harness.writerStep(d, random);
        });
    for (auto& writer : writers) writer.join();
    for (int d = 0; d < Harness::kDevices; ++d) EXPECT_EQ(stopped[d], "") << "device " << Harness::deviceName(d);
    const auto faulted = std::chrono::steady_clock::now();
    expectSettledAndConverged(harness);
    const auto end = std::chrono::steady_clock::now();
    std::cout << "[soak] seed " << seed() << ", " << std::chrono::duration<double>(faulted - start).count()
              << " s of faults, clean runs and checks " << std::chrono::duration<double>(end - faulted).count()
              << " s: " << describe(harness.figures(), harness.proxyFigures(), harness.queueSizes()) << '\n';
}

}  // namespace
}  // namespace vael::multidevice
