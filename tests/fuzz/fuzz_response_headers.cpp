// libFuzzer driver for fuzzResponseHeaders.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzResponseHeaders(data, size);
    return 0;
}
