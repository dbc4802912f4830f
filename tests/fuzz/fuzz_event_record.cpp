// libFuzzer driver for fuzzEventRecord.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzEventRecord(data, size);
    return 0;
}
