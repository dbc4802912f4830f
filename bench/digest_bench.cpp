// Prints the launcher's MD5 digest of one file, as its download check computes it,
// so bench/run can time it against md5sum on the same file.
#include "downloader/downloader_object.h"
#include "install/digest.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const FileDigest digest = md5_of_file(downloaderObject::string_to_wstring(argv[1]));
    if (digest.status != DigestStatus::ok) return 1;
    std::printf("%s\n", digest.text.c_str());
    return 0;
}
