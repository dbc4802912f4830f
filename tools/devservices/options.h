// Command line of the local services: what each service answers, where it logs.
// Used by main.cpp only; the services get their settings from here.
#pragma once

#include <string>
#include <vector>

struct Options {
    int versionPort = 0;  // 0: the service stays down
    int packagePort = 0;
    int reportPort = 0;
    std::string certDir;          // holds ca.pem and <cert>.pem/.key
    std::string cert = "server";  // server | wronghost | unknownca
    int hangSeconds = 40;

    std::vector<std::string> versionAnswers;  // answer files, in order
    std::string versionMode = "answer";       // answer | garbage | 500 | close | hang
    std::string versionLog;

    std::string packageRoot;
    std::string packageMode = "normal";  // see helpText()
    std::string packageLog;

    std::string reportMode = "record";  // record | hang
    std::string reportLog;

    int proxyPort = 0;             // 0: no proxy
    std::string proxyMode = "ok";  // ok | 407 | 403
    std::string proxyLog;

    bool help = false;
};

// Fills options from argv; false with a message in error on a bad command line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

std::string helpText();
