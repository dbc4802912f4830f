// libFuzzer driver for fuzzUtf8RoundTrip.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzUtf8RoundTrip(data, size);
    return 0;
}
