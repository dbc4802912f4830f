// Command line of the local services: what each service answers, where it logs.
// Used by main.cpp only; the services get their settings from here.
#pragma once

#include <string>
#include <vector>

// A service's port: a number, kDown (0: the service stays down), kAutoPort (a free port
// the system picks) or kRefusePort (a free port bound without listening: connections
// to it are refused). The ready line tells the ports taken.
constexpr int kDown = 0;
constexpr int kAutoPort = -1;
constexpr int kRefusePort = -2;

struct Options {
    int versionPort = kDown;
    int packagePort = kDown;
    int reportPort = kDown;
    std::string certDir;          // holds ca.pem and <cert>.pem/.key
    std::string cert = "server";  // server | wronghost | unknownca
    int hangSeconds = 40;

    std::vector<std::string> versionAnswers;  // answer files, in order
    std::string versionMode = "answer";       // answer | garbage | 500 | close | hang | 503:N | 503-once:N
    std::string versionLog;
    std::string versionSentLog;

    std::string packageRoot;
    std::string packageMode = "normal";  // see helpText()
    std::string packageMendedBy;         // --package-mended-by; "" none
    std::string packageLog;

    std::string reportMode = "record";  // record | hang | long:N | down:N | 500:N | hang:N
    std::string reportAnswers;          // --report-answers: "" none
    std::string reportLog;

    int proxyPort = kDown;
    std::string proxyMode = "ok";  // ok | 407 | 403
    std::string proxyLog;

    int pacPort = kDown;
    std::string pacScript;      // file of the PAC script; "" the generated one
    std::string connectionLog;  // one line per TLS connection a service accepts

    bool help = false;
};

// Fills options from argv; false with a message in error on a bad command line.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

std::string helpText();
