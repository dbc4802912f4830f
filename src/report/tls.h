// TLS settings shared by every libcurl handle the program makes (version query,
// size probe, transfer, report): peer and host-name verification on, and the
// configured CA bundle as the only trusted CA when the build names one.
#pragma once

#include <curl/curl.h>

void applyTlsSettings(CURL* handle);
