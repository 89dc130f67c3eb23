#pragma once

#include <QString>

namespace ombrel {

// A short key that names this computer in files a sync tool carries to others (16 lower-case hex
// digits): derived from the systemd machine id (/etc/machine-id), never the id itself, so the vault
// folder does not tell which machine it came from. $OMBREL_COMPUTER_ID, when set, stands in for the
// machine id (tests of several computers). Empty when the machine has no id at all.
[[nodiscard]] QString thisComputerKey();

// The key for a given machine id.
[[nodiscard]] QString computerKeyOf(const QByteArray& machineId);

} // namespace ombrel
