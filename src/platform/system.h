// Facts about the machine and the user, and the system log line.
// Used by the downloader (platform choice, MAC address, home directory) and the shell.
#pragma once

#include <string>

namespace platform {

// True on an arm machine (uname machine "aarch64"), false on any other.
bool isArmMachine();
// The rule behind it: true for the uname machine name "aarch64" exactly.
bool isArmMachineName(const std::string& machine);

// Writes one line to the system log (the journal's systemLine puts it on the console too).
void systemLogLine(const std::string& line);

// First hardware address of a real network card: a 6-byte link-layer address,
// skipping loopback interfaces and the all-zero address, in the system's order.
struct HardwareAddress {
    bool listed = false;  // the interface list could be read
    bool found = false;   // an address qualified; bytes holds it
    unsigned char bytes[6] = {};
    std::string error;  // when not listed: the system's reason
};
// When the list cannot be read: listed = false and the system's reason in error.
HardwareAddress firstHardwareAddress();

// The home directory of the current user from the user database; "" when none.
std::string accountHomeDirectory();

}  // namespace platform
