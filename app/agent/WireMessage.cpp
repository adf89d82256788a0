/*
 * Maps an exception reaching the agent socket to the one line of text an agent is shown. Vault,
 * management, approval, ref and TOTP failures get fixed wording. Server failures in both sync and
 * API forms fold into the same not-found, conflict, unreachable and refused texts. Anything else
 * is named by a storage fault's cause when one is found, or else by the bare name of its type.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "api/APIError.h"
#include "app/agent/VaultResolver.h"
#include "app/agent/VaultUDSServer.h"
#include "crypto/CryptoError.h"
#include "store/StorageFault.h"
#include "store/SyncTypes.h"

namespace vael {

namespace {

// "nlohmann::json_abi_v3_11_2::detail::type_error" -> "type_error": the type's own name, without
// namespaces or template arguments.
std::string plainTypeName(const std::type_info* type) {
    if (type == nullptr) return "unknown";
    int status = 0;
    // __cxa_demangle returns memory from malloc, so the pointer is released with std::free; on
    // failure status is nonzero and the raw name is kept.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type->name();
    // Cutting at the first '<' comes before the '::' search so colons inside template arguments
    // are ignored: "a::b<c::d>" becomes "a::b", then "b".
    if (auto angle = name.find('<'); angle != std::string::npos) name.resize(angle);
    if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name.empty() ? "unknown" : name;
}

using Case = VaultUDSManagementError::Case;

// Takes the text of a management error of that case, so these answers read the same as management
// failures do.
std::string managementText(Case c) { return VaultUDSManagementError(c).what(); }

// A write the server did not take: what happened to it, never the server's own words.
constexpr const char* kServerUnreachable =
    "not written \u2014 the server could not be reached; retry when Vael is back online";
constexpr const char* kServerRefused = "not written \u2014 the server refused the change; retry later";

std::string syncText(const SyncAPIError& error) {
    switch (error.kind()) {
        case SyncAPIError::Kind::notFound: return managementText(Case::notFound);
        case SyncAPIError::Kind::conflict: return managementText(Case::conflict);
        case SyncAPIError::Kind::offline: return kServerUnreachable;
        case SyncAPIError::Kind::transport: return kServerRefused;
    }
    // Reached only for a kind value that none of the cases names.
    return kServerRefused;
}

std::string apiText(const APIError& error) {
    switch (error.kind()) {
        case APIError::Kind::NotFound: return managementText(Case::notFound);
        case APIError::Kind::Conflict:
        case APIError::Kind::Taken: return managementText(Case::conflict);
        case APIError::Kind::Network: return kServerUnreachable;
        case APIError::Kind::Rejected:
        case APIError::Kind::BadResponse: return kServerRefused;
    }
    return kServerRefused;
}

}  // namespace

std::string VaultUDSServer::wireMessage(std::exception_ptr error) {
    // Catch clauses are tried in order, so each specific type must stay above std::exception and
    // the catch-all.
    try {
        std::rethrow_exception(error);
    } catch (const VaultUDSManagementError& e) {
        return e.what();
    } catch (const ApprovalUnavailableError& e) {
        return e.what();
    } catch (const VaultRef::ParseError&) {
        return "bad ref \u2014 expected vael://<group>/<item>/<field> exactly as returned by list "
               "(percent-encoded)";
    } catch (const SyncAPIError& e) {
        return syncText(e);
    } catch (const APIError& e) {
        return apiText(e);
    } catch (const TOTPError& e) {
        if (e.kind() == TOTPError::Kind::uncomputable) return std::string("the item's otp field gives no code \u2014 ") + e.what();
        return "the item's otp field is not a valid base32 TOTP seed";
    } catch (const VaelCryptoError& e) {
        if (e.code() == VaelCryptoError::Code::Locked) return "vault is locked \u2014 open Vael and unlock it, then retry";
        return "vault error: " + plainTypeName(&typeid(e));
    } catch (const std::exception& e) {
        if (auto cause = storageFaultCause(e)) return "vault error: " + *cause;
        return "vault error: " + plainTypeName(&typeid(e));
    } catch (...) {
        // No object type is known here, so the runtime's current exception type is named instead,
        // and a null one comes out as unknown.
        return "vault error: " + plainTypeName(abi::__cxa_current_exception_type());
    }
}

}  // namespace vael
