// AES-128-ECB with base64 output, checked against answers made with the openssl tool:
//   printf '<plain>' | openssl enc -aes-128-ecb -K <key hex> -nosalt | base64 -w0
#include "report/cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Report stamp key cut as the sender cuts it; hex 6b31373635383632343030303030716f.
const std::string kStampKey = "k1765862400000qo";
// Bytes 00..0f, hex 000102030405060708090a0b0c0d0e0f: the key is used byte for byte.
const std::string kByteKey("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);

// Declared ahead so that KnownAnswers can use it while the long text stays at the end of the file.
// A const array without an initializer needs the extern; the unnamed namespace still keeps the
// name local to this file. Its length is unknown up here, so it can be turned into a std::string
// but not measured with sizeof.
extern const char kLargeAnswer[];

// 5000 bytes, byte i = (i * 7 + 3) mod 256; the openssl input came from
//   python3 -c "import sys; sys.stdout.buffer.write(bytes((i*7+3)%256 for i in range(5000)))"
std::string largePlain() {
    // Since 7 is odd, the bytes run through all 256 values before repeating: 3, 10, 17 and so on.
    // Byte 18 is 129, the first above 127, and byte 219 is 0, so code that mistakes the data for
    // signed characters or for a zero-terminated string gives another answer. The input must stay
    // in step with kLargeAnswer, which was made from these bytes.
    std::string plain;
    for (int i = 0; i < 5000; ++i) plain.push_back(static_cast<char>((i * 7 + 3) % 256));
    return plain;
}

// Runs each plain text through both entry points, which must agree with the openssl answer and so
// with each other.
TEST(Cipher, KnownAnswers) {
    struct Case {
        // Strings with their own length, as the large plain text and the key used with it both
        // contain zero bytes.
        std::string plain;
        std::string key;
        std::string expected;
    };
    // The rows cover the padding. An empty text still gives one block of 16 bytes, 24 characters
    // in base64. A text of exactly 16 bytes gets a whole extra block, so 32 bytes and 44
    // characters; in ECB that extra block equals the answer for the empty text, though base64
    // hides it by starting one byte off a group. The third text has 33 bytes, as each Chinese
    // character takes three; it grows to 48 bytes and 64 characters with no equals sign. The last
    // key begins with a zero byte, which would end a C string at once.
    const Case cases[] = {
        {"", kStampKey, "iErhFQCeOjhcOTkwv2VrYQ=="},
        {"0123456789abcdef", kStampKey, "PZVSBLvj+aT2JP1WQKx2dYhK4RUAnjo4XDk5ML9la2E="},
        {"{\"code\":\"11201\",\"from\":\"\xe7\x94\xa8\xe6\x88\xb7\"}\n", kStampKey,
         "2BC+CSjPXvSR2kF1RkcMw7FrfinlTIUYguQYTZnNw361gqyMG0BBPjZ0WNXAkM1X"},
        {largePlain(), kByteKey, kLargeAnswer},
    };
    for (const Case& c : cases) {
        const Enciphered enciphered = aes_ecb128_encrypt(c.plain, c.key);
        // Only the size goes into the message, as the large plain text is not printable.
        EXPECT_EQ(enciphered.text, c.expected) << c.plain.size() << " bytes";
        EXPECT_EQ(enciphered.failure, CipherFailure::none);
        // This form returns the bare text, with no failure beside it.
        EXPECT_EQ(AESHelper::aes_encrypt(c.plain, c.key), c.expected);
    }
}

// Lengths just below and just above 16, and no key at all: a key is neither padded nor cut to fit.
// The empty text cannot be taken for a success, because even an empty plain text enciphers to 24
// characters.
TEST(Cipher, WrongKeyLengthGivesItsFailureAndEmptyResult) {
    for (const std::string& key : {std::string(15, 'k'), std::string(17, 'k'), std::string()}) {
        const Enciphered enciphered = aes_ecb128_encrypt("record\n", key);
        EXPECT_EQ(enciphered.text, "");
        EXPECT_EQ(enciphered.failure, CipherFailure::keyLength) << key.size() << " bytes";
        // Here the empty string is the only sign of the failure, so a caller who needs the reason
        // has to use aes_ecb128_encrypt.
        EXPECT_EQ(AESHelper::aes_encrypt("record\n", key), "");
    }
}

// The rows take each remainder of the length by three: one byte over ends in two equals signs, two
// over in one, none over in no padding. The last row reaches the end of the alphabet: fb ff 00
// splits into the six-bit values 62, 63, 60 and 0, which are +, /, 8 and A. Its zero byte must be
// encoded like the others, hence the explicit length of 3.
TEST(Base64, EncodesRfc4648VectorsOnOneLine) {
    struct Case {
        std::string data;
        std::string expected;
    };
    // clang-format off
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The length is passed as an int beside the pointer, so zero bytes inside the data count;
        // for the empty row the pointer is valid and the length is 0.
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(c.data.data()), static_cast<int>(c.data.size())),
                  c.expected);
    }
}

// The adjacent literals join into one string without line breaks; the split is only layout. 5000
// bytes are 312 blocks and 8 bytes over, padded to 5008 bytes, which makes 6680 characters ending
// in two equals signs. The plain text repeats every 256 bytes, or 16 blocks, and ECB enciphers
// equal blocks alike, so the text repeats every 1024 characters, where blocks and base64 groups
// line up again after 768 bytes. Only the last block, holding the padding, breaks the pattern. A
// change to largePlain or kByteKey needs a new answer from openssl.
const char kLargeAnswer[] =
    "JoWQhz7xgKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCM"
    "E8UdPRMJpj8VquuMiwRwjlDwgtQYsJ0P4/hryIRnM6nrvVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyu"
    "SdSr1s5TIk+OXXQK18ha218ZtOe+aNJkEuYfkem7HC17n+UfjP475+egMZDwA5nv9F8vuffFGldr"
    "lCjgAW8GbyTSxXmiyLuwEuUj6IoDnFOXEpcWNCIpDBweQP19PDmJaO/hbynCxkPUaLUqvnaH8GmG"
    "k+eGb5LsMco8oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8"
    "VAPvvQUGdhA/okQGrzEI4NPgDEcmISi5mkWgjBPFHT0TCaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iE"
    "ZzOp671YPKhLT/bulOzqXUQW+b/TmkK31zW8rknUq9bOUyJPjl10CtfIWttfGbTnvmjSZBLmH5Hp"
    "uxwte5/lH4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo4AFvBm8k0sV5osi7sBLlI+iKA5xTlxKXFjQi"
    "KQwcHkD9fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPnhm+S7DHKPKDM6YTvIdh4r1Qn6+SShucWyfgm"
    "hZCHPvGAq1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD770FBnYQP6JEBq8xCODT4AxHJiEouZpFoIwT"
    "xR09EwmmPxWq64yLBHCOUPCC1BiwnQ/j+GvIhGczqeu9WDyoS0/27pTs6l1EFvm/05pCt9c1vK5J"
    "1KvWzlMiT45ddArXyFrbXxm0575o0mQS5h+R6bscLXuf5R+M/jvn56AxkPADme/0Xy+598UaV2uU"
    "KOABbwZvJNLFeaLIu7AS5SPoigOcU5cSlxY0IikMHB5A/X08OYlo7+FvKcLGQ9RotSq+dofwaYaT"
    "54ZvkuwxyjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQhz7xgKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxU"
    "A++9BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCME8UdPRMJpj8VquuMiwRwjlDwgtQYsJ0P4/hryIRn"
    "M6nrvVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr1s5TIk+OXXQK18ha218ZtOe+aNJkEuYfkem7"
    "HC17n+UfjP475+egMZDwA5nv9F8vuffFGldrlCjgAW8GbyTSxXmiyLuwEuUj6IoDnFOXEpcWNCIp"
    "DBweQP19PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eGb5LsMco8oMzphO8h2HivVCfr5JKG5xbJ+CaF"
    "kIc+8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8VAPvvQUGdhA/okQGrzEI4NPgDEcmISi5mkWgjBPF"
    "HT0TCaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp671YPKhLT/bulOzqXUQW+b/TmkK31zW8rknU"
    "q9bOUyJPjl10CtfIWttfGbTnvmjSZBLmH5Hpuxwte5/lH4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo"
    "4AFvBm8k0sV5osi7sBLlI+iKA5xTlxKXFjQiKQwcHkD9fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPn"
    "hm+S7DHKPKDM6YTvIdh4r1Qn6+SShucWyfgmhZCHPvGAq1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD"
    "770FBnYQP6JEBq8xCODT4AxHJiEouZpFoIwTxR09EwmmPxWq64yLBHCOUPCC1BiwnQ/j+GvIhGcz"
    "qeu9WDyoS0/27pTs6l1EFvm/05pCt9c1vK5J1KvWzlMiT45ddArXyFrbXxm0575o0mQS5h+R6bsc"
    "LXuf5R+M/jvn56AxkPADme/0Xy+598UaV2uUKOABbwZvJNLFeaLIu7AS5SPoigOcU5cSlxY0IikM"
    "HB5A/X08OYlo7+FvKcLGQ9RotSq+dofwaYaT54ZvkuwxyjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQ"
    "hz7xgKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCME8Ud"
    "PRMJpj8VquuMiwRwjlDwgtQYsJ0P4/hryIRnM6nrvVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr"
    "1s5TIk+OXXQK18ha218ZtOe+aNJkEuYfkem7HC17n+UfjP475+egMZDwA5nv9F8vuffFGldrlCjg"
    "AW8GbyTSxXmiyLuwEuUj6IoDnFOXEpcWNCIpDBweQP19PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eG"
    "b5LsMco8oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8VAPv"
    "vQUGdhA/okQGrzEI4NPgDEcmISi5mkWgjBPFHT0TCaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp"
    "671YPKhLT/bulOzqXUQW+b/TmkK31zW8rknUq9bOUyJPjl10CtfIWttfGbTnvmjSZBLmH5Hpuxwt"
    "e5/lH4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo4AFvBm8k0sV5osi7sBLlI+iKA5xTlxKXFjQiKQwc"
    "HkD9fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPnhm+S7DHKPKDM6YTvIdh4r1Qn6+SShucWyfgmhZCH"
    "PvGAq1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD770FBnYQP6JEBq8xCODT4AxHJiEouZpFoIwTxR09"
    "EwmmPxWq64yLBHCOUPCC1BiwnQ/j+GvIhGczqeu9WDyoS0/27pTs6l1EFvm/05pCt9c1vK5J1KvW"
    "zlMiT45ddArXyFrbXxm0575o0mQS5h+R6bscLXuf5R+M/jvn56AxkPADme/0Xy+598UaV2uUKOAB"
    "bwZvJNLFeaLIu7AS5SPoigOcU5cSlxY0IikMHB5A/X08OYlo7+FvKcLGQ9RotSq+dofwaYaT54Zv"
    "kuwxyjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQhz7xgKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9"
    "BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCME8UdPRMJpj8VquuMiwRwjlDwgtQYsJ0P4/hryIRnM6nr"
    "vVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr1s5TIk+OXXQK18ha218ZtOe+aNJkEuYfkem7HC17"
    "n+UfjP475+egMZDwA5nv9F8vuffFGldrlCjgAW8GbyTSxXmiyLuwEuUj6IoDnFOXEpcWNCIpDBwe"
    "QP19PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eGb5LsMco8oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+"
    "8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8VAPvvQUGdhA/okQGrzEI4NPgDEcmISi5mkWgjBPFHT0T"
    "CaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp671YPKhLT/bulOzqXUQW+b/TmkK31zW8rknUq9bO"
    "UyJPjl10CtfIWttfGbTnvmjSZBLmH5Hpuxwte5/lH4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo4AFv"
    "Bm8k0sV5osi7sBLlI+iKA5xTlxKXFjQiKQwcHkD9fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPnhm+S"
    "7DHKPKDM6YTvIdh4r1Qn6+SShucWyfgmhZCHPvGAq1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD770F"
    "BnYQP6JEBq8xCODT4AxHJiEouZpFoIwTxR09EwmmPxWq64yLBHCOUPCC1BiwnQ/j+GvIhGczqeu9"
    "WDyoS0/27pTs6l1EFvm/05pCt9c1vK5J1KvWzlMiT45ddArXyFrbXxm0575o0mQS5h+R6bscLXuf"
    "5R+M/jvn56AxkPADme/0Xy+598UaV2uUKOABbwZvJNLFeaLIu7AS5SPoigOcU5cSlxY0IikMHB5A"
    "/X08OYlo7+FvKcLGQ9RotSq+dofwaYaT54ZvkuwxyjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQhz7x"
    "gKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCME8UdPRMJ"
    "pj8VquuMiwRwjlDwgtQYsJ0P4/hryIRnM6nrvVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr1s5T"
    "Ik+OXXQK18ha218ZtOe+aNJkEuYfkem7HC17n+UfjP475+egMZDwA5nv9F8vuffFGldrlCjgAW8G"
    "byTSxXmiyLuwEuUj6IoDnFOXEpcWNCIpDBweQP19PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eGb5Ls"
    "Mco8oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8VAPvvQUG"
    "dhA/okQGrzEI4NPgDEcmISi5mkWgjBPFHT0TCaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp671Y"
    "PKhLT/bulOzqXUQW+b/TmkK31zW8rknUq9bOUyJPjl10CtfIWttfGbTnvmjSZBLmH5Hpuxwte5/l"
    "H4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo4AFvBm8k0sV5osi7sBLlI+iKA5xTlxKXFjQiKQwcHkD9"
    "fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPnhm+S7DHKPKDM6YTvIdh4r1Qn6+SShucWyfgmhZCHPvGA"
    "q1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD770FBnYQP6JEBq8xCODT4AxHJiEouZpFoIwTxR09Ewmm"
    "PxWq64yLBHCOUPCC1BiwnQ/j+GvIhGczqeu9WDyoS0/27pTs6l1EFvm/05pCt9c1vK5J1KvWzlMi"
    "T45ddArXyFrbXxm0575o0mQS5h+R6bscLXuf5R+M/jvn56AxkPADme/0Xy+598UaV2uUKOABbwZv"
    "JNLFeaLIu7AS5SPoigOcU5cSlxY0IikMHB5A/X08OYlo7+FvKcLGQ9RotSq+dofwaYaT54Zvkuwx"
    "yjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQhz7xgKtTnPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9BQZ2"
    "ED+iRAavMQjg0+AMRyYhKLmaRaCME8UdPRMJpj8VquuMiwRwjlDwgtQYsJ0P4/hryIRnM6nrvVg8"
    "qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr1s5TIk+OXXQK18ha218ZtOe+aNJkEuYfkem7HC17n+Uf"
    "jP475+egMZDwA5nv9F8vuffFGldrlCjgAW8GbyTSxXmiyLuwEuUj6IoDnFOXEpcWNCIpDBweQP19"
    "PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eGb5LsMco8oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+8YCr"
    "U5z0YaXF+JKZldSouTOHR2aaxIT8VAPvvQUGdhA/okQGrzEI4NPgDEcmISi5mkWgjBPFHT0TCaY/"
    "FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp671YPKhLT/bulOzqXUQW+b/TmkK31zW8rknUq9bOUyJP"
    "jl10CtfIWttfGbTnvmjSZBLmH5Hpuxwte5/lH4z+O+fnoDGQ8AOZ7/RfL7n3xRpXa5Qo4AFvBm8k"
    "0sV5osi7sBLlI+iKA5xTlxKXFjQiKQwcHkD9fTw5iWjv4W8pwsZD1Gi1Kr52h/BphpPnhm+S7DHK"
    "PKDM6YTvIdh4r1Qn6+SShucWyfgmhZCHPvGAq1Oc9GGlxfiSmZXUqLkzh0dmmsSE/FQD770FBnYQ"
    "P6JEBq8xCODT4AxHJiEouZpFoIwTxR09EwmmPxWq64yLBHCOUPCC1BiwnQ/j+GvIhGczqeu9WDyo"
    "S0/27pTs6l1EFvm/05pCt9c1vK5J1KvWzlMiT45ddArXyFrbXxm0575o0mQS5h+R6bscLXuf5R+M"
    "/jvn56AxkPADme/0Xy+598UaV2uUKOABbwZvJNLFeaLIu7AS5SPoigOcU5cSlxY0IikMHB5A/X08"
    "OYlo7+FvKcLGQ9RotSq+dofwaYaT54ZvkuwxyjygzOmE7yHYeK9UJ+vkkobnFsn4JoWQhz7xgKtT"
    "nPRhpcX4kpmV1Ki5M4dHZprEhPxUA++9BQZ2ED+iRAavMQjg0+AMRyYhKLmaRaCME8UdPRMJpj8V"
    "quuMiwRwjlDwgtQYsJ0P4/hryIRnM6nrvVg8qEtP9u6U7OpdRBb5v9OaQrfXNbyuSdSr1s5TIk+O"
    "XXQK18ha218ZtOe+aNJkEuYfkem7HC17n+UfjP475+egMZDwA5nv9F8vuffFGldrlCjgAW8GbyTS"
    "xXmiyLuwEuUj6IoDnFOXEpcWNCIpDBweQP19PDmJaO/hbynCxkPUaLUqvnaH8GmGk+eGb5LsMco8"
    "oMzphO8h2HivVCfr5JKG5xbJ+CaFkIc+8YCrU5z0YaXF+JKZldSouTOHR2aaxIT8VAPvvQUGdhA/"
    "okQGrzEI4NPgDEcmISi5mkWgjBPFHT0TCaY/FarrjIsEcI5Q8ILUGLCdD+P4a8iEZzOp671YPKhL"
    "T/bulOzqXUQW+b/TmkK31zW8rknUq9bOUyJPjl10CtfIFK+XnwQMU0Qk/if/nClWLg==";

}  // namespace
