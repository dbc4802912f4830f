// libFuzzer driver for fuzzHandoffFile.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzHandoffFile(data, size);
    return 0;
}
