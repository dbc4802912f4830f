// Stop flag of the local services and the connection tricks of their fault modes
// (hold a request unanswered, close without an answer). Used by every service.
#pragma once

#include <httplib.h>

// Set once by main when SIGTERM or SIGINT arrives; every waiting handler ends on it.
void requestStop();
bool stopRequested();

// True once the client has closed or reset the request's connection.
bool clientGone(const httplib::Request& request);

// Waits up to seconds, in small steps; ends early on stop or when the client goes.
// Returns true when the whole time passed.
bool holdRequest(const httplib::Request& request, double seconds);

// Waits until everything written on the request's connection has reached the
// client's side, in small steps; false on stop, when the client goes, or after seconds.
bool waitUntilDelivered(const httplib::Request& request, double seconds);

// Shuts the request's connection down, so that no answer reaches the client.
void closeWithoutAnswer(const httplib::Request& request);
