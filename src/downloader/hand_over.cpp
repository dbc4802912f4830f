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
    // A stop tells nothing.
    m_journal.verified(outcome, m_package.m_md5);
    if (outcome.status != install::VerifyStatus::placed) return false;
    // Partial files of earlier versions are of no use any more.
    install::removePartialFiles(narrow(m_identity.m_filePath));
    m_journal.placed();
    openInstaller(package);
    m_journal.handedOver();
    return true;
}

std::string downloaderObject::getMd5(std::wstring path) {
    const FileDigest digest = md5_of_file(path);
    if (digest.status == DigestStatus::openFailed) m_journal.digestNotOpened();
    return digest.text;
}

std::wstring downloaderObject::hasOldClient() { return install::findInstalledClient(m_settings.clientPath.c_str()); }

void downloaderObject::startOldClient(const std::wstring& path) {
    m_journal.commandStarted(config::kClientStartCommand, narrow(path));
    m_journal.commandEnded(false, install::startClient(config::kClientStartCommand, path,
                                                       std::chrono::milliseconds(m_settings.commandWaitMs)));
}

void downloaderObject::openInstaller(std::wstring path) {
    m_journal.commandStarted(config::kOpenCommand, narrow(path));
    const install::CommandOutcome outcome =
        install::openPackage(config::kOpenCommand, path, std::chrono::milliseconds(m_settings.commandWaitMs),
                             [this](const std::string& chunk) { m_journal.commandOutput(chunk); });
    m_journal.commandEnded(true, outcome);
}
