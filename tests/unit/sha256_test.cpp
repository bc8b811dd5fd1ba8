/*
 * Checks SHA-256 by three routes: the incremental class, the compression functions called
 * directly, and the file hasher. One table of known digests serves all three, and random data then
 * compares the class with the portable function. The direct route needs its own padding, which
 * digest_with supplies, so that a chosen compression function can be tested whatever the class
 * uses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/sha256.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

std::string digest_with(sha256_detail::CompressFn compress, const std::string& data) {
    // Mirrors Sha256's padding, driving one specific compression function.
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string padded = data;
    // The padding is one 0x80 byte, zeros up to 56 modulo 64, then eight length bytes. With 55
    // bytes of data no zeros are needed and one block is enough; with 56 the marker lands on 57,
    // so 63 zeros lead to 120 and the message takes two blocks.
    padded.push_back('\x80');
    while (padded.size() % 64 != 56) padded.push_back('\0');
    // The length counts bits of the data before padding, and is widened first so that the
    // multiplication runs in 64 bits.
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // The high byte goes first: i = 7 shifts by 56, i = 0 by nothing.
    for (int i = 7; i >= 0; --i) padded.push_back(static_cast<char>(bits >> (8 * i)));
    // The last argument counts blocks, not bytes. The padding has made the size a multiple of 64,
    // so the division leaves nothing over.
    compress(state, reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size() / 64);
    std::uint8_t out[32];
    // Each state word is written high byte first by shifts, so the result does not depend on the
    // byte order of the machine.
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return hex_lower(out, 32);
}

std::string digest(const std::string& data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return hex_lower(h.finish());
}

struct Vector {
    std::string input;
    const char* hex;
};

// The lengths 55 to 65 lie around the points where the padding needs another block and where the
// data itself does. The million letters fill exactly 15,625 blocks, which leaves the padding a
// block of its own.
std::vector<Vector> vectors() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

}  // namespace

TEST(Sha256, FipsVectorsAndBoundariesWithEveryImplementation) {
    std::vector<std::pair<const char*, sha256_detail::CompressFn>> impls = {
        {"portable", sha256_detail::compress_portable}};
    // The SHA-NI function uses instructions that not every processor has, so it joins the list
    // only after the check.
    if (sha256_detail::cpu_has_shani()) impls.emplace_back("sha-ni", sha256_detail::compress_shani);
    for (const auto& v : vectors()) {
        EXPECT_EQ(digest(v.input), v.hex) << "dispatch, length " << v.input.size();
        for (const auto& [name, fn] : impls) EXPECT_EQ(digest_with(fn, v.input), v.hex) << name << ", length " << v.input.size();
    }
}

TEST(Sha256, ImplementationsAgreeOnRandomDataAndSplits) {
    // A fixed seed gives the same bytes and the same splits on every run, so a failure can be
    // repeated.
    std::mt19937 rng(1234);
    std::string data(10'000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (std::size_t len : {0u, 1u, 64u, 127u, 128u, 1000u, 4095u, 10'000u}) {
        const std::string part = data.substr(0, len);
        const std::string expected = digest_with(sha256_detail::compress_portable, part);
        EXPECT_EQ(digest(part), expected) << len;
        // Fed in odd-sized pieces, the incremental hasher gives the same digest.
        Sha256 h;
        for (std::size_t pos = 0; pos < len;) {
            // Pieces run from 1 to 97 bytes, cut to what is left. Some are shorter and some longer
            // than a block of 64, so updates begin and end at changing places within a block.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 97, len - pos);
            h.update(part.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(hex_lower(h.finish()), expected) << len;
    }
}

TEST(Sha256, HexLower) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes, 4), "000fa0ff");
    EXPECT_EQ(hex_lower(bytes, 0), "");
}

TEST(Sha256File, HashesFilesAndReportsErrors) {
    TempDir dir;
    ErrorInfo error;
    error.message = "untouched";
    // The same file is rewritten for every vector. The first one is empty, and its digest is a
    // real result, unlike the empty string that reports an error.
    for (const auto& v : vectors()) {
        const std::string path = dir / "f";
        test::write_file(path, v.input);
        EXPECT_EQ(sha256_file(path, error), v.hex);
    }
    // Success leaves the error object as it was.
    EXPECT_EQ(error.message, "untouched");
    // Larger than the read buffer and not a multiple of it.
    std::string big(3 * 65536 + 17, 'x');
    test::write_file(dir / "big", big);
    EXPECT_EQ(sha256_file(dir / "big", error), digest(big));

    EXPECT_EQ(sha256_file(dir / "missing", error), "");
    EXPECT_EQ(error.message, "cannot open file: " + (dir / "missing"));
    EXPECT_EQ(sha256_file(dir.path(), error), "");
    // Only the path is looked for, since the rest of the message is not pinned here.
    EXPECT_NE(error.message.find(dir.path()), std::string::npos) << "a folder is no file: " << error.message;
}
