// Command-line parsing and the --help text of the local services.
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "build_paths.h"
#include "launcher_config.h"
#include "package_host.h"
#include "proxy.h"
#include "report_service.h"
#include "version_service.h"

namespace {

// Turns the command line into an Options value and builds the text shown for --help. Parsing is
// one pass from left to right that stops at the first bad argument, so one message at most comes
// back in error. Numbers go through one strict digit parser, and mode strings are tried against
// the parsers of the services that own them, so a typing mistake shows up before any service runs.
// Since arguments are applied in order, a later one overrides an earlier one. The check that some
// service was asked for has to wait until all arguments are read.
bool parseNumber(const std::string& text, long low, long high, long& out) {
    // Digits alone pass, so a sign, a space or a suffix as in "80x" is refused. Nine digits at
    // most keeps the value at or below 999999999, which fits a 32-bit long, so the conversion
    // below cannot overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    // Base 10 is fixed, so leading zeros do not mean octal: "0080" gives 80.
    out = std::strtol(text.c_str(), nullptr, 10);
    // Both bounds are inclusive. A number outside them has already been stored in out, so callers
    // may use out only after a true result.
    return out >= low && out <= high;
}

// Port of a configured "host[:port]" setting; 443 when it names none.
int configuredPort(const char* hostAndPort) {
    // Copied into a string so that it can be searched and cut; the setting has to be a non-null C
    // string.
    std::string text = hostAndPort;
    // The last colon is taken, since the port is whatever follows it.
    auto colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || !parseNumber(text.substr(colon + 1), 1, 65535, port)) return 443;
    // The value lies between 1 and 65535 here, so narrowing to int loses nothing.
    return static_cast<int>(port);
}

}  // namespace

// Writes into options as it goes, so after a false result some fields already hold new values and
// the object should not be used. error is written on failure alone; on success it keeps what the
// caller had in it.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    // These two defaults come from the build, not from the struct's initialisers. They are set
    // before the loop so that --cert-dir and --package-root can replace them.
    options.certDir = build_paths::kCertDir;
    options.packageRoot = build_paths::kPackageRoot;
    // Starts at 1 because argv[0] is the program's name. The body advances i once more when an
    // option takes a value.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Help does not end the parsing: the arguments after it are still checked, so "--help
        // --bogus" returns false with the unknown option message.
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        // Sets three ports at once and takes no value. Order matters: "--all --report-port 0" runs
        // two services, while "--report-port 0 --all" runs three, because --all overwrites the
        // earlier 0. The proxy and PAC ports are left as they were.
        if (name == "--all") {
            options.versionPort = configuredPort(config::kVersionHost);
            options.packagePort = configuredPort(config::kPackageHost);
            options.reportPort = configuredPort(config::kReportHost);
            continue;
        }
        // Every option that takes a value must be listed here and also have a branch below. One
        // missing from this table is refused as unknown; one listed without a branch would swallow
        // its value and have no effect, since the chain has no final else.
        static const char* const kWithValue[] = {
            "--version-port",      "--package-port",   "--report-port",   "--cert-dir",    "--cert",
            "--hang-seconds",      "--version-answer", "--version-mode",  "--version-log", "--version-sent-log",
            "--package-root",      "--package-mode",   "--package-log",   "--report-mode", "--report-log",
            "--proxy-port",        "--proxy-mode",     "--proxy-log",     "--pac-port",    "--pac-script",
            "--package-mended-by", "--connection-log", "--report-answers"};
        // The elements are C strings but name is a std::string, so the comparison is by text and
        // not by pointer. The match is exact: neither shortened names nor the "--name=value" form
        // is accepted.
        if (std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue)) {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
        // Comes after the table lookup, so an unknown option in last place is reported as unknown
        // and not as lacking a value.
        if (i + 1 >= argc) {
            error = "option " + name + " needs a value (see --help)";
            return false;
        }
        // Steps over the value so that the loop does not read it as an option. It is taken as it
        // stands, even when it begins with dashes: "--cert-dir --all" sets the folder to "--all"
        // and starts no service.
        std::string value = argv[++i];
        long number = 0;
        // The five port options share one branch so that they accept the same words and the same
        // range.
        if (name == "--version-port" || name == "--package-port" || name == "--report-port" || name == "--proxy-port" ||
            name == "--pac-port") {
            // A reference to the chosen field, so the assignments below write straight into
            // options. The last arm stands for --pac-port without testing the name; a port option
            // added to the condition above needs its own arm here, or it would set pacPort.
            int& port = name == "--version-port"   ? options.versionPort
                        : name == "--package-port" ? options.packagePort
                        : name == "--report-port"  ? options.reportPort
                        : name == "--proxy-port"   ? options.proxyPort
                                                   : options.pacPort;
            // The two words map to negative constants, -1 and -2, which no typed number can
            // collide with: "-1" fails the digit check and ends in the error below.
            if (value == "auto") {
                port = kAutoPort;
            } else if (value == "refuse") {
                port = kRefusePort;
            } else if (parseNumber(value, 0, 65535, number)) {
                port = static_cast<int>(number);
            } else {
                error = name + ": '" + value + "' is not a port number, auto or refuse";
                return false;
            }
        } else if (name == "--cert-dir") {
            options.certDir = value;
        } else if (name == "--cert") {
            // A closed list, checked here because the name also picks the files: "wronghost"
            // stands for wronghost.pem and wronghost.key in the certificate folder.
            if (value != "server" && value != "wronghost" && value != "unknownca") {
                error = "--cert must be server, wronghost or unknownca, not '" + value + "'";
                return false;
            }
            options.cert = value;
        } else if (name == "--hang-seconds") {
            // 0 is accepted, and the upper bound of 86400 seconds is one day.
            if (!parseNumber(value, 0, 86400, number)) {
                error = "--hang-seconds: '" + value + "' is not a number of seconds";
                return false;
            }
            options.hangSeconds = static_cast<int>(number);
        } else if (name == "--version-answer") {
            // Adds to a list where the other options replace their value, so the order on the
            // command line is the order of the answers. The files are not opened here; a wrong
            // path goes unnoticed at this point.
            options.versionAnswers.push_back(value);
        } else if (name == "--version-mode") {
            // Exists for the check alone. The parsed settings are dropped at the end of the branch
            // and options keeps the text, so the same string has to be parsed again where the
            // settings are needed.
            VersionSettings mode;
            if (!parseVersionMode(value, mode)) {
                error = "--version-mode must be answer, garbage, 500, close, hang, 503:N or 503-once:N, not '" + value +
                        "'";
                return false;
            }
            options.versionMode = value;
        } else if (name == "--version-log") {
            options.versionLog = value;
        } else if (name == "--version-sent-log") {
            options.versionSentLog = value;
        } else if (name == "--package-root") {
            options.packageRoot = value;
        } else if (name == "--package-mode") {
            // Same check-and-drop as for the version mode. Several modes go into one value,
            // separated by commas; a second --package-mode replaces the whole list instead of
            // adding to it.
            PackageMode mode;
            if (!parsePackageMode(value, mode)) {
                error = "--package-mode: '" + value + "' is not a package mode (see --help)";
                return false;
            }
            options.packageMode = value;
        } else if (name == "--package-mended-by") {
            // Stored without looking for the file, which is normally absent at this point: the
            // package host looks for it again at each request and changes to normal mode once it
            // is there.
            options.packageMendedBy = value;
        } else if (name == "--package-log") {
            options.packageLog = value;
        } else if (name == "--report-mode") {
            // Checked and dropped like the other modes. The minimum of 10 for long:N in the
            // message is the length of {"code":0}, the text that the padded body begins with.
            ReportSettings mode;
            if (!parseReportMode(value, mode)) {
                error =
                    "--report-mode must be record, hang, long:N (N >= 10), down:N, 500:N or hang:N (N >= 1), not '" +
                    value + "'";
                return false;
            }
            options.reportMode = value;
        } else if (name == "--report-answers") {
            // Independent of --report-mode, and both may be given: the listed answers are used up
            // first, one per post, and the mode applies after that.
            ReportSettings answers;
            if (!parseReportAnswers(value, answers)) {
                error =
                    "--report-answers must be a comma-separated list of statuses (100 to 599), down and hang, "
                    "not '" +
                    value + "'";
                return false;
            }
            options.reportAnswers = value;
        } else if (name == "--report-log") {
            options.reportLog = value;
        } else if (name == "--proxy-mode") {
            // A bad mode is refused even when no proxy port was given, since each value is checked
            // on its own and not against the rest of the command line.
            ProxyMode mode;
            if (!parseProxyMode(value, mode)) {
                error = "--proxy-mode must be ok, 407 or 403, not '" + value + "'";
                return false;
            }
            options.proxyMode = value;
        } else if (name == "--proxy-log") {
            options.proxyLog = value;
        } else if (name == "--pac-script") {
            // A path, not the script itself. An empty string has the same meaning as leaving the
            // option out.
            options.pacScript = value;
        } else if (name == "--connection-log") {
            options.connectionLog = value;
        }
    }
    // Must follow the loop, because the ports may stand anywhere on the command line. It compares
    // with kDown, so "refuse" (-2) and "auto" (-1) count as asked for, while "--version-port 0"
    // alone does not. Help is exempt, as it needs no service.
    if (!options.help && options.versionPort == kDown && options.packagePort == kDown && options.reportPort == kDown &&
        options.proxyPort == kDown && options.pacPort == kDown) {
        error =
            "no service asked for: give --version-port, --package-port, --report-port, --proxy-port, --pac-port or "
            "--all";
        return false;
    }
    // True does not promise a port: with help set, all five may still be down, so the caller has
    // to look at help before it starts anything.
    return true;
}

// Pieces of fixed text joined with the build's own paths and settings. The hosts shown for --all
// come from the same constants that parseOptions reads its ports from, so those cannot drift
// apart. Defaults and limits written out in the text, such as 40 seconds, are plain words and must
// be changed by hand together with the code.
std::string helpText() {
    std::string build = build_paths::kBuildDir;
    // The pieces are raw strings, so line breaks and quotes appear as typed, and a closing
    // parenthesis directly followed by a double quote ends a piece. That is why a parenthesis
    // around an inserted setting is split between two pieces. The first inserted value is wrapped
    // in std::string because two C strings cannot be added; from there on each + joins onto a
    // std::string.
    return
        R"(devservices: the launcher's outside services, played on 127.0.0.1 over TLS.

Each service listens on its own port only when that port is given; a service
without a port (or with port 0) stays down. P is a number, "auto" (a free port
the system picks) or "refuse" (a free port bound without listening, so that a
connection to it is refused at once). Once every asked-for service listens, one
line is printed on standard output with the ports taken (0 for a service that
is down):
  devservices ready version=P package=P report=P proxy=P pac=P
SIGTERM or SIGINT stops the services and ends with status 0. Everything else
(errors) goes to standard error.

General
  --version-port P     run the version service on 127.0.0.1:P
  --package-port P     run the package host on 127.0.0.1:P
  --report-port P      run the report service on 127.0.0.1:P
  --all                all three, on the ports of this build's settings
                       ()" +
        std::string(config::kVersionHost) + ", " + config::kPackageHost + ", " + config::kReportHost + R"()
  --cert-dir DIR       folder of the certificates (default )" +
        build_paths::kCertDir + R"()
  --cert NAME          server certificate of every service:
                         server     signed by the build's CA (ca.pem), for 127.0.0.1
                         wronghost  signed by the build's CA, for another host name
                         unknownca  for 127.0.0.1, signed by a CA nobody trusts
  --hang-seconds S     how long the hang modes hold a request (default 40)
  --connection-log FILE  one JSON line per TLS connection that a service
                       accepts: {"service" (version, package or report),
                       "connection" (1, 2, ... for each service),
                       "client_port"}; a connection that keeps several
                       requests is one line
  --help               this text

Version service: POST /cloud/app/version/latest
  --version-answer FILE  repeatable; the files' bytes are the answers, one per
                       request in the given order, the last one repeating; sent
                       with status 200 and Content-Type application/json
  --version-mode MODE
      answer   (default) the --version-answer files; without any, a usable
               answer naming the mac_intel demo package on the package host:
               {"code":0,"result":{"pkgUrl":"https://127.0.0.1:<package port>/release/velunari/v1.1.7/mac_intel/Pellendor-v1.1.7-darwin-x64.dmg",
               "md5":"<its MD5>","versionName":"1.1.7","versionCode":117}}
               (<package port>: --package-port, else this build's package host)
      garbage  status 200, body "this is not JSON" (text/plain)
      500      status 500 with an HTML error page
      503:N    status 503 with "Retry-After: N" (N seconds, 0 to 86400) and an
               HTML error page, to every request
      503-once:N  the first request: as 503:N; later ones as answer (the
               first answer file goes to the second request)
      close    the connection is closed without any answer
      hang     the request is read and never answered: held for --hang-seconds,
               then the connection is closed without an answer
  --version-log FILE   one JSON line per request:
               {"method","path","headers":[[name,value],...],"body"}
  --version-sent-log FILE  one JSON line per answer of the answer mode, once
               it has been written or the client has gone:
               {"size","sent","complete"}: the answer's length, the bytes
               written before the client stopped taking them, and whether
               all of them were; answers go out in 64 KiB pieces, each
               one once the client's side has the one before

Package host: GET and HEAD of the files below --package-root
  --package-root DIR   (default )" +
        build_paths::kPackageRoot + R"()
               Answers as a web server: Content-Length and Accept-Ranges: bytes;
               "Range: bytes=N-" (also N-M and -N) gives 206 with Content-Range;
               a range starting at or beyond the end gives 416 with
               Content-Range "bytes */SIZE"; a missing file (or a path leaving
               the root) gives 404. Files are streamed from disk in 64 KiB pieces.
               A Range header that cpp-httplib cannot parse ("bytes=abc") is
               refused with 416 before it reaches the log; several ranges are
               ignored (200 with the whole file).
  --package-mode MODE[,MODE...]
               one mode, or a comma-separated list of modes that all apply
               (e.g. ignore-range,head:405 or short-206:400000,star-total);
               a HEAD mode decides a HEAD before any other mode does. Refused:
               a mode given twice, head:STATUS with head-no-length, two of
               ignore-range, range-416, chunked and page-200, chunked
               with short-body, and two of 404, 500-once, 503:N and 503-once:N
               (404 with 500-once aside)
      normal          (default) as above
      404             every request: 404 with an HTML body
      500-once        the first GET: 500 with an HTML body; then normal
      503:N           every GET: 503 with "Retry-After: N" (N seconds, 0 to
                      86400) and an HTML body; HEADs unchanged
      503-once:N      the first GET as 503:N; then normal
      drop-after:N    the first GET sends at most N bytes of its body, then the
                      connection is closed; later GETs are normal (so a client
                      resuming from byte N gets the rest)
      drop-each:N     every GET as the first of drop-after:N (not with it)
      stall-after:N:S the first GET sends N bytes of its body, then nothing for
                      S seconds, then the connection is closed; later GETs normal
      ignore-range    always 200 with the whole file; Range is ignored
      slow:B          every body at most B bytes per second
      short-206:N     a ranged GET gets 206 for at most N bytes of its range
                      (Content-Range says so, with the whole size)
      other-range     a ranged GET gets 206 starting one byte before the range
      page-200        a ranged GET gets 200 with an HTML page in its place
      head:STATUS     every HEAD: STATUS (100 to 599) with an empty body
                      (Content-Length: 0); GETs unchanged
      head-no-length  every HEAD: 200 without Content-Length (nor chunks), so
                      a size probe learns nothing
      star-total      every 206's Content-Range ends in "/*" ("bytes F-L/*")
                      instead of the size; a 416 keeps "bytes */SIZE"
      short-body:N    the first GET answered 200 or 206 from the file sends
                      Content-Length: N and N bytes, then ends cleanly, while
                      its Content-Range still names the whole span; a span of
                      at most N bytes is sent as normal; later GETs normal
      range-416:N     every GET with a Range header: 416 with Content-Range
                      "bytes */N" (N need not be the size, may be 0); GETs
                      without Range and HEADs unchanged
      range-416       the same, without Content-Range
      chunked         every GET: 200 with the whole file, Range ignored, sent
                      with Transfer-Encoding: chunked and no Content-Length;
                      a HEAD gets the same headers (200, chunked, no length)
      shorter:N       the host's object is the file's first N bytes (N > 0):
                      HEAD and GET say N and send at most them, a range
                      starting at or beyond N gets 416 "bytes */N"; the
                      other modes apply to that object
  --package-mended-by FILE
               once FILE exists, every request is answered as in normal mode
               (a host that fails until a test mends it)
  --package-log FILE   one JSON line per request:
               {"method","path","range" (Range header or ""),"status"}

Report service: POST /rpt/json
  Cuts the key from the "I:" header (16 characters of the stamp from index 3),
  deciphers the body (base64 of AES-128-ECB with PKCS#7) and records it.
  --report-mode MODE
      record   (default) answers 200 with {"code":0}
      hang     records the request, then never answers: held for
               --hang-seconds, then the connection is closed
      long:N   records, then answers 200 with a body of N bytes:
               {"code":0} followed by spaces
      down:N   the first N posts are recorded (with "refused":"down") and
               their connection is closed without an answer; later ones as
               record
      500:N    the first N posts are recorded (with "refused":"500") and get
               status 500 with an HTML error page; later ones as record
      hang:N   the first N posts are recorded (with "refused":"hang") and held
               unanswered until the client gives up (at most --hang-seconds),
               then their connection is closed; later ones as record
  A connection is kept for 100 requests or 60 s idle; a stop shuts the idle ones.
  --report-answers LIST
               the answer to each post in turn, before --report-mode applies:
               a comma-separated list of statuses (100 to 599: that status,
               a short text body but none for 204 and 304), down (closed
               without an answer) and hang (held as by hang:N); a post
               answered from the list is logged with "answer" set to its item
  --report-log FILE    one JSON line per request:
               {"headers":[[name,value],...],"stamp","record","checks":
                {"content_type","t","user_agent","stamp"}}, and "refused" on
               a post that a refusal mode refused
               "record" is the deciphered text exactly (null when it does not
               decipher); each check is true when that header holds the
               launcher's value (stamp: ")" +
        config::kReportStampPrefix + R"(", 13 digits, ")" + config::kReportStampWord + R"(").

Proxy: plain HTTP on 127.0.0.1, CONNECT only (other methods get 405)
  --proxy-port P       run the proxy on 127.0.0.1:P (not part of --all)
  --proxy-mode MODE
      ok       (default) a CONNECT to 127.0.0.1:<port> gets
               "HTTP/1.1 200 Connection established" and the bytes are relayed
               both ways until either side closes; any other target gets 403,
               a target that cannot be reached 502
      407      every CONNECT: "HTTP/1.1 407 Proxy Authentication Required" with
               Proxy-Authenticate: Basic and an empty body, then the connection
               is closed
      403      every CONNECT: "HTTP/1.1 403 Forbidden", then closed
  --proxy-log FILE     one JSON line per CONNECT: {"target","mode","status"}
  A client uses it with https_proxy=http://127.0.0.1:P (and no no_proxy
  entry that covers 127.0.0.1).

PAC file: plain HTTP on 127.0.0.1, GET /proxy.pac (other paths get 404)
  --pac-port P         serve the automatic proxy configuration script at
                       http://127.0.0.1:P/proxy.pac (not part of --all), as
                       application/x-ns-proxy-autoconfig; "refuse" gives a PAC
                       URL that cannot be fetched
  --pac-script FILE    the script's bytes; without it, a script that sends the
                       package host's port through the proxy and everything
                       else DIRECT:
                         function FindProxyForURL(url, host) {
                           if (url.split("/")[2] == "127.0.0.1:<package port>")
                             return "PROXY 127.0.0.1:<proxy port>";
                           return "DIRECT";
                         }
                       (all DIRECT when the package host or the proxy is down)
  A GNOME desktop uses it with
    gsettings set org.gnome.system.proxy mode 'auto'
    gsettings set org.gnome.system.proxy autoconfig-url 'http://127.0.0.1:P/proxy.pac'
    gsettings set org.gnome.system.proxy ignore-hosts '@as []'
  (libproxy leaves out the hosts of ignore-hosts, 127.0.0.0/8 by default.)

Header lists are in the order the client sent them. Log lines are written and
flushed one per request, so they can be read while the services run.

Demo by hand (the launcher of this build trusts )" +
        build_paths::kCertDir + R"(/ca.pem):
  )" + build +
        R"(/devservices --all --report-log /tmp/launcher-reports.jsonl
  then, in another terminal:  )" +
        build + R"(/launcher
  Ctrl-C stops the services. (scripts/demo does all of this for the demo build.)
)";
}
