// Digest check of a finished download, the move to its final name and the
// hand-over to the installer.
#include "install/verify.h"

#include "platform/text.h"
#include "platform/wide_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

namespace install {

VerifyOutcome verifyAndPlace(const std::wstring& partial, const std::wstring& package, const std::string& expectedMd5,
                             const StreamedDigest& streamed, const std::atomic<bool>* running) {
    VerifyOutcome outcome;
    FileDigest computed;
    struct stat info;
    if (streamed.ok && stat(platform::wstring_to_string(partial).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<int64_t>(info.st_size) == streamed.bytes) {
        computed.status = DigestStatus::ok;
        computed.text = streamed.text;
    } else {
        computed = md5_of_file(partial, running);
        outcome.readFile = true;
        if (running != nullptr && !running->load()) {
            outcome.status = VerifyStatus::stopped;
            return outcome;
        }
    }
    outcome.digest = computed.text;
    outcome.digestStatus = computed.status;

    // A file that could not be read to its end may still be good: keep it for a later run.
    if (computed.status == DigestStatus::readFailed) {
        outcome.status = VerifyStatus::readFailed;
        return outcome;
    }
    // The one rule for removing a file here: only a file that this attempt completed by
    // its own bytes. A file that was whole before it, or longer than the host's object,
    // is never handed over with a wrong digest: its bytes may be good ones of another size.
    if (!sameDigestText(computed.text, expectedMd5)) {
        outcome.partialRemoved = wremove_compat(partial.c_str()) == 0;
        outcome.status = VerifyStatus::mismatch;
        return outcome;
    }

    outcome.oldPackageRemoved = wremove_compat(package.c_str()) == 0;
    outcome.status =
        wrename_compat(partial.c_str(), package.c_str()) == 0 ? VerifyStatus::placed : VerifyStatus::renameFailed;
    return outcome;
}

}  // namespace install
