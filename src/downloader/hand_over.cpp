// The end of a transfer: verification, the move into place and the installer
// hand-over, the installed client, and the events that tell of them.
#include "downloader/downloader_object.h"

#include "install/cleanup.h"
#include "install/launch.h"
#include "install/verify.h"
#include "launcher_config.h"

bool downloaderObject::dealDownloadFile() {
    const std::wstring partial = m_identity.m_filePath + L"/" + m_identity.m_fileNameOld;
    const std::wstring package = m_identity.m_filePath + L"/" + m_identity.m_fileNameNew;
    const install::VerifyOutcome outcome =
        install::verifyAndPlace(partial, package, m_package.m_md5, m_streamedDigest, &m_running);
    if (outcome.readFile) ++m_digestReads;
    if (outcome.status == install::VerifyStatus::stopped) return false;  // a stop reports nothing

    Json::Value digests(Json::objectValue);
    digests["md5_file"] = outcome.digest;
    digests["md5_dst"] = m_package.m_md5;
    if (outcome.status == install::VerifyStatus::readFailed || outcome.status == install::VerifyStatus::mismatch) {
        reportFn(11217, digests);
        return false;
    }
    reportFn(11216, digests);
    if (outcome.status == install::VerifyStatus::renameFailed) {
        Json::Value failure(Json::objectValue);
        failure["action"] = "rename";
        failure["errmsg"] = "rename failed";
        reportFn(11203, failure);
        return false;
    }
    // Partial files of earlier versions are of no use any more.
    install::removePartialFiles(wstring_to_string(m_identity.m_filePath));
    reportFn(11218, Json::Value());
    openInstaller(package);
    reportFn(11219, Json::Value());
    return true;
}

std::string downloaderObject::getMd5(std::wstring path) { return md5_of_file(path).text; }

std::wstring downloaderObject::hasOldClient() { return install::findInstalledClient(m_settings.clientPath.c_str()); }

void downloaderObject::startOldClient(const std::wstring& path) {
    install::startClient(config::kClientStartCommand, path, std::chrono::milliseconds(m_settings.commandWaitMs));
}

void downloaderObject::openInstaller(std::wstring path) {
    install::openPackage(config::kOpenCommand, path, std::chrono::milliseconds(m_settings.commandWaitMs));
}
