// The model layer's log: what its parts catch and do not otherwise show is written here with its cause.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/Log.h"
#include "store/StorageFault.h"

namespace vael {

inline constexpr std::string_view kModelLogCategory = "model";

// What went wrong, in the words the window shows: a storage fault by its cause, anything else by its own text.
inline std::string describe(std::exception_ptr error) {
    if (auto sentence = storageFaultSentence(error)) return *sentence;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Logs that `what` failed, with the caught error's own text (the store's or a library's, never a
// secret). Called inside a catch block, or with the error caught.
inline void logFailure(std::string_view what, std::exception_ptr error = std::current_exception()) {
    logMessage(LogLevel::Warning, kModelLogCategory, std::string(what) + ": " + describe(error));
}

}  // namespace vael
