/*
 * Turns the sync status, conflict count, failure reason, server host and the count of unopened
 * items into what the toolbar's sync pill shows. serverHost() gives the host that goes into the
 * tooltip.
 */
#include "app/model/window/SyncPillText.h"

#include <QString>
#include <QUrl>

namespace vael {

SyncPillText syncPillText(const AppSyncStatus& status, qint64 conflicts,
                          const std::optional<std::string>& failureReason, std::string_view host, qint64 unopened) {
    using Tone = SyncPillText::Tone;
    SyncPillText pill;
    auto mark = [&](const char* symbol, Tone tone, const char* text) {
        pill.symbol = symbol;
        pill.symbolTone = tone;
        pill.text = text;
    };
    // Syncing sets only the text, which leaves the symbol empty, so the spinner shows.
    switch (status.kind) {
        case AppSyncStatus::Kind::synced: mark("checkmark.icloud.fill", Tone::green, "Synced"); break;
        case AppSyncStatus::Kind::idle: mark("checkmark.seal.fill", Tone::green, "Connected"); break;
        case AppSyncStatus::Kind::syncing: pill.text = "Syncing\u2026"; break;
        case AppSyncStatus::Kind::offline:
            mark("icloud.slash.fill", Tone::orange, "Offline");
            pill.textTone = Tone::orange;
            break;
    }
    if (conflicts > 0) pill.conflictSuffix = "\u00B7 " + std::to_string(conflicts) + " kept yours";
    // For example, synced with 2 conflicts and 1 unopened item gives "Incomplete" in orange, "· 2
    // kept yours" and "· 1 item can't be opened".
    if (unopened > 0) {
        pill.unopenedNote =
            "\u00B7 " + std::to_string(unopened) + (unopened == 1 ? " item" : " items") + " can't be opened";
        // What is on the server is not all here to read.
        if (status.kind == AppSyncStatus::Kind::synced) {
            mark("exclamationmark.triangle.fill", Tone::orange, "Incomplete");
            pill.textTone = Tone::orange;
        }
    }
    if (status.kind == AppSyncStatus::Kind::offline) {
        // With no reason given, this reads "Last sync failed: server unreachable — retrying
        // automatically."
        pill.tooltip = "Last sync failed: " + failureReason.value_or("server unreachable") +
                       " \u2014 retrying automatically.";
    } else {
        pill.tooltip = "Vault sync with " + std::string(host);
    }
    if (unopened > 0)
        pill.tooltip +=
            " Some items do not open with their group's key, so they are not listed; another "
            "device may still have to send them.";
    return pill;
}

std::string serverHost(std::string_view endpoint) {
    // Only the URL's host is kept; scheme, port and path are dropped.
    return QUrl(QString::fromUtf8(endpoint.data(), static_cast<qsizetype>(endpoint.size()))).host().toStdString();
}

}  // namespace vael
