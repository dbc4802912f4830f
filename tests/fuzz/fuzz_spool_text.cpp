// libFuzzer driver for fuzzSpoolText.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSpoolText(data, size);
    return 0;
}
