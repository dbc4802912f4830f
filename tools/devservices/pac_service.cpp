// The PAC file: one script, generated from the ports taken or read from a file.
#include "pac_service.h"

std::string defaultPacScript(int packagePort, int proxyPort) {
    std::string script = "function FindProxyForURL(url, host) {\n";
    if (packagePort > 0 && proxyPort > 0) {
        // url is "scheme://host:port" or longer; its third part names the origin.
        script += "  if (url.split(\"/\")[2] == \"127.0.0.1:" + std::to_string(packagePort) +
                  "\") return \"PROXY 127.0.0.1:" + std::to_string(proxyPort) + "\";\n";
    }
    return script + "  return \"DIRECT\";\n}\n";
}

void installPacService(httplib::Server& server, const std::string& script) {
    server.Get("/proxy.pac", [&script](const httplib::Request&, httplib::Response& response) {
        response.set_content(script, "application/x-ns-proxy-autoconfig");
    });
}
