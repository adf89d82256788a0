/*
 * Fixed identities of the default project and group, and the server address, each built once on
 * its first call.
 */
#include "app/model/AppModel.h"

#ifndef VAEL_DEFAULT_SERVER_URL
// Used only when the build defines no server address.
#define VAEL_DEFAULT_SERVER_URL "https://vael.invalid/api/v1"
#endif

namespace vael {

const Uuid& AppModel::localOrgID() {
    static const Uuid id = Uuid::fromText("00000000-0000-0000-0000-00000000A000");
    return id;
}

const Uuid& AppModel::localCollectionID() {
    static const Uuid id = Uuid::fromText("00000000-0000-0000-0000-00000000C001");
    return id;
}

const std::string& AppModel::defaultBaseURL() {
    static const std::string url = VAEL_DEFAULT_SERVER_URL;
    return url;
}

}  // namespace vael
