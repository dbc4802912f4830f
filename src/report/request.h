// The JSON request helper: posts a JSON body over HTTPS and hands the answer to
// downloaderObject::httpCallBack. Used by the version query (request thread).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

// Blocking; calls downloaderObject::httpCallBack(type, result, body) before it returns.
void perform_request(const std::string& url, const std::string& body, const std::string& type);
// libcurl write callback: appends size * count bytes to the std::string at userp.
size_t WriteCallback(void* data, size_t size, size_t count, void* userp);
// Parses text into root without throwing; false on any parse error.
bool safeParse(const std::string& text, Json::Value& root);
