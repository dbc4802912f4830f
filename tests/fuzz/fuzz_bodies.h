// Bodies of the fuzz targets: each feeds one input to the program and aborts when an
// invariant breaks. Shared by the libFuzzer drivers and the regression test.
#pragma once

#include <cstddef>
#include <cstdint>

// UTF-8 -> UTF-32 -> UTF-8 gives the input back whenever the first step succeeds;
// the input read as 32-bit code points survives UTF-32 -> UTF-8 -> UTF-32 likewise.
void fuzzUtf8RoundTrip(const uint8_t* data, size_t size);
// A hand-off file holding the input: the old channel is its text up to the first NUL,
// and the file then holds exactly the channel word.
void fuzzHandoffFile(const uint8_t* data, size_t size);
// A version answer holding the input: never a crash, a digest is either empty or 32
// hexadecimal digits, the partial file's name never holds a path separator, and every
// queued record is a JSON object with its code.
void fuzzVersionAnswer(const uint8_t* data, size_t size);
// A response's header block (the input's lines after 24 bytes that give the requested
// offset, the probed size and the partial file's size): never a crash, and a body that
// is taken agrees with what was asked for and what the probe found.
void fuzzResponseHeaders(const uint8_t* data, size_t size);
// An event record built from the input (its code, an extra object or text, identity
// fields): always one JSON object with the code, the identity, and every extra member.
void fuzzEventRecord(const uint8_t* data, size_t size);
// A spool's text: every line of it, in order, is either one record (which reads back the
// same) or one bad line, and the text counts as clean exactly when none is bad.
void fuzzSpoolText(const uint8_t* data, size_t size);
