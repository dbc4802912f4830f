// Opening a web address: a checked URL handed to the opener, which is started and
// never waited for.
#include "platform/open_url.h"

#include "platform/process.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>

namespace platform {

bool isWebUrl(const std::string& url) {
    size_t hostStart;
    if (startsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else if (startsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    // A host must follow the scheme: "https:///x" or "https://" names nothing.
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

UrlOpening openWebUrl(const std::string& url, const std::string& opener) {
    UrlOpening opening;
    opening.opener = opener;
    if (!isWebUrl(url)) return opening;
    // No descriptor of ours but the standard streams (the instance lock above all)
    // reaches the opener, which shares them with the browser. It may run as long as
    // the browser: it is not waited for, and is reaped at our end (reapEndedChildren)
    // or, when it outlives us, by the system.
    if (spawnCommand({opener, url}, -1) == -1) {
        const int error = errno;
        opening.result = UrlOpening::Result::openerNotStarted;
        opening.error = std::strerror(error);
        return opening;
    }
    opening.result = UrlOpening::Result::started;
    return opening;
}

}  // namespace platform
