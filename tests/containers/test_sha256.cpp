// SHA-256 against the published test vectors: the empty message, one block, a message whose padding
// needs a second block, and a million bytes (whole blocks, then a block of padding alone).
#include "update/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TVector {
    const char* Name;
    std::string Message;
    const char* Digest;
};

void PrintTo(const TVector& v, std::ostream* os) {
    *os << v.Name;
}

class Sha256Vectors : public ::testing::TestWithParam<TVector> {};

TEST_P(Sha256Vectors, GiveThePublishedDigest) {
    const TVector& v = GetParam();
    const std::vector<uint8_t> bytes(v.Message.begin(), v.Message.end());
    EXPECT_EQ(tandrel::update::DigestHex(tandrel::update::Sha256(bytes)), v.Digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    ::testing::Values(
        TVector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TVector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TVector{"TwoBlocksOfPadding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TVector{"MillionA", std::string(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<TVector>& info) { return std::string(info.param.Name); });

} // namespace
