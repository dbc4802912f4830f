// The automatic proxy configuration script (PAC) served over plain HTTP on loopback, as a
// desktop's "automatic" proxy mode fetches it. Installed by main.cpp.
#pragma once

#include <httplib.h>

#include <string>

// The script sent when none is given: the package host's port (on 127.0.0.1) through the
// CONNECT proxy, everything else DIRECT; all DIRECT when either of them is down (port 0).
std::string defaultPacScript(int packagePort, int proxyPort);

// GET /proxy.pac: 200 with script as application/x-ns-proxy-autoconfig; other paths 404.
// script must outlive the server.
void installPacService(httplib::Server& server, const std::string& script);
