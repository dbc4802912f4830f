// The version query as a step: one request to the version service and what its answer
// names. Used by the downloader's worker, which decides from the outcome what comes next.
#pragma once

#include "net/curl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What one query needs.
struct QueryInput {
    std::string url;  // https://<version host>/cloud/app/version/latest
    std::string clientType;
    std::string platform;
    std::string caBundle;
    long timeoutMs = 30000;
    size_t answerLimit = 1024 * 1024;            // bytes read; a longer answer is a failed query
    size_t shownLimit = 1024;                    // bytes of an answer printed or put into an event
    std::optional<std::string> proxy;            // see net::applyHttpsPolicy
    const std::atomic<bool>* running = nullptr;  // the work flag: once clear, the query ends soon
    const net::TraceFn* trace = nullptr;         // libcurl's verbose trace goes here
};

// What the answer names of the package; a field not named (or not valid) is left empty.
struct QueryAnswer {
    std::string url;  // pkgUrl, when a non-empty string
    std::string md5;  // md5, when 32 hex digits (it names the partial file)
    std::optional<std::string> versionName;
    std::optional<int32_t> versionCode;
};

enum class QueryEnd {
    stopped,          // the work stopped during it: nothing is told
    transportFailed,  // no answer: curlCode, curlText, errmsg (a proxy's refusal, or "")
    tooLarge,         // an answer over answerLimit: shown
    unusable,         // an answer that is not a version answer: shown, errmsg
    answered,         // a version answer (code 0): shown, answer
};

struct QueryOutcome {
    QueryEnd end = QueryEnd::stopped;
    int curlCode = 0;
    std::string curlText;
    std::string shown;   // the answer's first shownLimit bytes
    std::string errmsg;  // the failure as the report tells it
    QueryAnswer answer;
    int64_t retryAfterSeconds = 0;  // the answer's Retry-After; 0 none
};

// Blocking, on the worker: one query.
QueryOutcome queryVersion(const QueryInput& input);
// What an answer (curlCode 0: body, else the transport failure) means; proxyRefusal names a
// refusing proxy. The query's second half, alone so that any answer can be judged.
QueryOutcome judgeQueryAnswer(int curlCode, const std::string& body, const std::string& proxyRefusal,
                              size_t shownLimit);
