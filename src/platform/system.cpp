// Linux answers to the machine questions: uname, syslog, getifaddrs, the user database.
#include "platform/system.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

bool isArmMachineName(const std::string& machine) { return machine == "aarch64"; }

bool isArmMachine() {
    utsname name;
    if (uname(&name) != 0) return false;
    return isArmMachineName(name.machine);
}

// The fixed "%s" keeps a percent sign in line from being read as a conversion.
void systemLogLine(const std::string& line) { syslog(LOG_ERR, "%s", line.c_str()); }

HardwareAddress firstHardwareAddress() {
    HardwareAddress result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // From here on, found still false means that no interface qualified, not that the listing
    // failed.
    result.listed = true;
    static const unsigned char zero[6] = {};
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry without an address has a null ifa_addr, so that is tested before the family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6 || std::memcmp(link->sll_addr, zero, 6) == 0) continue;
        std::memcpy(result.bytes, link->sll_addr, 6);
        result.found = true;
        break;
    }
    // The match was copied into result, so the list can go.
    freeifaddrs(list);
    return result;
}

std::string accountHomeDirectory() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; the buffer is then 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    // An unknown user id can return 0 with found null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::string();
    // pw_dir points into buffer; the returned string is a copy that outlives it.
    return found->pw_dir;
}

}  // namespace platform
