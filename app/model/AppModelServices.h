#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/AuthAPI.h"
#include "api/BootstrapAPI.h"
#include "api/InviteAPI.h"
#include "app/auth/PasskeyCeremony.h"
#include "app/auth/SessionStore.h"
#include "app/custody/BiometricGate.h"
#include "app/model/LiveCredentialCapturePresenter.h"
#include "app/model/ModelTime.h"
#include "app/model/SessionSeams.h"
#include "core/Clock.h"
#include "crypto/KeyRecords.h"
#include "crypto/VaultCrypto.h"
#include "store/SyncPause.h"
#include "store/VaelSyncAPI.h"

namespace vael {

// What the model is built with. Absent optional services get the live ones.
struct AppModelServices {
    std::shared_ptr<BiometricGate> biometric;  // required
    ItemSourceFactory makeItemSource;          // required: the agent item source of each session
    std::shared_ptr<AuthAPI> api;              // else the built server client
    std::shared_ptr<BootstrapAPI> bootstrapAPI;  // else the built server client
    std::shared_ptr<VaelSyncAPI> syncAPI;        // else a SyncAPIAdapter over the built client
    std::shared_ptr<InviteAPI> inviteAPI;        // else the built server client
    std::shared_ptr<CredentialCapturePresenter> capturePresenter;  // else liveCapture()
    std::shared_ptr<InputMonitor> inputMonitor;  // none: only agents and explicit calls count as activity
    std::shared_ptr<SystemLockEventSource> systemLockEvents;  // none: only the idle watch and lock() lock
    std::shared_ptr<TimerSource> timers;         // else QTimer and the boot-time clock
    std::shared_ptr<const Clock> clock;          // wall clock; else the system clock
    std::shared_ptr<SyncPause> syncPause;        // the sync engine's retry wait; else boot time
    Argon2Cost passphraseCost = Argon2Cost::standard();
    std::string serverBaseURL;  // else defaultBaseURL()

    // Account services: passkey unlock and server connection.
    std::shared_ptr<PasskeyCeremony> ceremony;  // none: passkey flows fail as unavailable (the app entry
                                                // hands in the platform's ceremony)
    std::shared_ptr<SessionStore> sessions;     // else the desktop keyring

    // Called on the worker after each step of making a new vault's files, with the step's name;
    // tests end the process there to see what a kill at that instant leaves.
    std::function<void(std::string_view step)> onCreationStep;
};

}  // namespace vael
