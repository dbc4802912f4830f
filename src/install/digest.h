// MD5 digest text of a file, for the check of a finished download.
// Used by downloaderObject::getMd5 and the benchmarks.
#pragma once

// 16 digest bytes -> malloc'ed, NUL-terminated 33-byte text ("%02x" per byte);
// the caller frees it. Null when the allocation fails.
char* md5_to_string(unsigned char* digest);
