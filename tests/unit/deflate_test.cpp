// Runs against whichever deflate twin the test is linked with: the build's own
// (libdeflate on Linux) and, in deflate_zlib_tests, the zlib one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "install/deflate.h"

using namespace vantle;

namespace {

// Packs the whole input in one call and gives back a bare deflate stream, the form the inflaters
// under test are fed with.
std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits make zlib leave out its header and checksum; 15 stands for a 32 KiB
    // window.
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives an upper limit for the packed size, so a single Z_FINISH call is enough
    // to end the stream. The unused tail is cut off below by total_out.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Makes test data that both compresses and resists compression: bytes 0 to 511 repeat 'a' to 'g',
// bytes 512 to 1023 are random, and so on in turn. The seed is fixed, so each call with the same
// size gives the same bytes.
std::string sample(std::size_t size) {
    std::mt19937 rng(7);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = (i / 512) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 7);
    return s;
}

}  // namespace

TEST(Deflate, Crc32MatchesTheStandardAndChainsAcrossPieces) {
    const std::string check = "123456789";
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(crc32_update(0, check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
    const std::string data = sample(300'000);
    const std::uint32_t whole = crc32_update(0, data.data(), data.size());
    // The sum of the first 1000 bytes is the start value for the other 299,000, which must give
    // the same result as one pass.
    EXPECT_EQ(crc32_update(crc32_update(0, data.data(), 1000), data.data() + 1000, data.size() - 1000), whole);
    EXPECT_EQ(whole, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
}

TEST(Deflate, InflateWholeSaysWhetherTheSizeFits) {
    const std::string data = sample(200'000);
    const std::string packed = raw_deflate(data);
    std::string damaged = packed;
    damaged[0] = static_cast<char>(0xFF);  // block type 3: reserved, never valid
    const struct {
        const char* what;
        std::string in;
        std::size_t expected_size;
        Inflated result;
    } cases[] = {
        {"exactly the size", packed, data.size(), Inflated::Whole},
        {"the stream ends early", packed, data.size() + 1, Inflated::Short},
        {"the stream holds more", packed, data.size() - 1, Inflated::Corrupt},
        {"damaged data", damaged, data.size(), Inflated::Corrupt},
        {"cut short", packed.substr(0, packed.size() / 2), data.size(), Inflated::Corrupt},
        {"no input at all", std::string(), data.size(), Inflated::Corrupt},
        {"an empty stream", raw_deflate(""), 0, Inflated::Whole},
        {"an empty size for a stream with data", packed, 0, Inflated::Corrupt},
    };
    for (const auto& c : cases) {
        // The buffer is exactly as large as the size asked for, so a stream with more data has
        // nowhere to put it and counts as Corrupt. Short is kept for a stream that ends properly
        // before the buffer is full; one that is cut off is Corrupt too.
        std::string out(c.expected_size, '\0');
        EXPECT_EQ(inflate_whole(c.in.data(), c.in.size(), out.data(), out.size()), c.result) << c.what;
        if (c.result == Inflated::Whole) {
            EXPECT_EQ(out, data.substr(0, c.expected_size)) << c.what;
        }
    }
}

TEST(Deflate, StreamInflaterTakesInputPieceByPiece) {
    const std::string data = sample(1'000'000);
    const std::string packed = raw_deflate(data);
    StreamInflater inflater;
    ASSERT_TRUE(inflater.ready());
    std::string out;
    char buffer[4096];
    std::size_t fed = 0;
    StreamInflater::Step step = StreamInflater::Step::More;
    while (step == StreamInflater::Step::More) {
        // New input goes in only when the inflater asks for it. One piece of 777 bytes may unpack
        // to more than the 4096 bytes of the buffer, so it can take several rounds, and after the
        // last piece the loop goes on until the stream reports its end.
        if (inflater.needs_input() && fed < packed.size()) {
            const std::size_t take = std::min<std::size_t>(777, packed.size() - fed);
            inflater.feed(packed.data() + fed, take);
            fed += take;
        }
        std::size_t got = 0;
        step = inflater.inflate_into(buffer, sizeof buffer, got);
        out.append(buffer, got);
        // Ends the test as soon as the output outgrows the sample, instead of collecting bytes
        // without limit.
        ASSERT_LE(out.size(), data.size());
    }
    EXPECT_EQ(step, StreamInflater::Step::End);
    EXPECT_EQ(out, data);

    StreamInflater damaged;
    const std::string bad = "\xff\xff\xff\xff";
    damaged.feed(bad.data(), bad.size());
    std::size_t got = 0;
    EXPECT_EQ(damaged.inflate_into(buffer, sizeof buffer, got), StreamInflater::Step::Corrupt);
}
