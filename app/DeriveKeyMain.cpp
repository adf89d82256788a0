// vael-derive-key: the passphrase key derivation in a process of its own (see KeyDerivationChild.h).
// vael starts it for each derivation with a socket as its standard input; it is no command.

#include <unistd.h>

#include "core/ProcessHardening.h"
#include "crypto/KeyDerivationChild.h"

int main() {
    // Its memory holds the passphrase: no core dump, and closed to other processes of the user.
    vael::hardenProcess();
    return vael::serveKeyDerivation(STDIN_FILENO);
}
