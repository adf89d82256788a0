#pragma once

#include <optional>

#include "core/Time.h"

namespace vael {

// The synchronisation state the window shows.
struct AppSyncStatus {
    enum class Kind { synced, idle, syncing, offline };
    Kind kind = Kind::idle;
    std::optional<TimePoint> syncedAt;  // synced only: when the run ended

    static AppSyncStatus synced(TimePoint at) { return {Kind::synced, at}; }
    static AppSyncStatus idle() { return {Kind::idle, std::nullopt}; }
    static AppSyncStatus syncing() { return {Kind::syncing, std::nullopt}; }
    static AppSyncStatus offline() { return {Kind::offline, std::nullopt}; }
    bool operator==(const AppSyncStatus&) const = default;
};

}  // namespace vael
