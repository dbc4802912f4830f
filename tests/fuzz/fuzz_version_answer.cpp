// libFuzzer driver for fuzzVersionAnswer.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzVersionAnswer(data, size);
    return 0;
}
