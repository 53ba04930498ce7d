#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/app/platform.h"
#include "updates/trailing_digest.h"

namespace pelvar {
namespace {

// A download as the updater makes one: bytes copied into a reservation in pieces of any
// size, each announced once written; the digest's thread must see exactly those bytes, in
// order, whether it keeps up, falls behind, or is stopped before the region is full.
TEST(TrailingDigest, ReadsWhatWasWrittenInOrder) {
    struct Row {
        const char* name;
        std::size_t region;
        std::size_t written;  // where the writer stops
        std::size_t largest_piece;
        bool explicit_finish;
    };
    constexpr std::size_t kMiB = 1u << 20;
    std::vector<Row> rows = {
        {"one byte", 1, 1, 1, true},
        {"below one piece", TrailingDigest::kPiece - 1, TrailingDigest::kPiece - 1, 4096, true},
        {"pieces of every size", 3 * TrailingDigest::kPiece + 5, 3 * TrailingDigest::kPiece + 5, 70000, true},
        {"past the fault-in distance", TrailingDigest::kAhead + 5 * kMiB + 3, TrailingDigest::kAhead + 5 * kMiB + 3,
         16384, true},
        {"announced more than sent", 12 * kMiB, 5 * kMiB + 7, 16384, true},
        {"ended by the destructor", 4 * kMiB, 4 * kMiB, 256 * 1024, false},
        {"nothing written", 4 * kMiB, 0, 1, true},
    };
    std::mt19937 random(11);
    for (const auto& row : rows) {
        std::vector<std::uint8_t> buffer;
        buffer.reserve(row.region);
        std::string seen;
        std::size_t pieces = 0;
        {
            TrailingDigest digest(
                [&](std::span<const std::uint8_t> piece) {
                    ++pieces;
                    seen.append(piece.begin(), piece.end());
                },
                std::span<std::uint8_t>(buffer.data(), buffer.capacity()));
            std::vector<std::uint8_t> chunk;
            while (buffer.size() < row.written) {
                std::size_t n = std::min<std::size_t>(row.written - buffer.size(),
                                                      1 + random() % row.largest_piece);
                chunk.resize(n);
                // Bytes that differ with their place, so a piece read out of order shows.
                for (std::size_t i = 0, at = buffer.size(); i < n; ++i, ++at)
                    chunk[i] = static_cast<std::uint8_t>(at * 131 + at / 4099);
                buffer.insert(buffer.end(), chunk.begin(), chunk.end());
                digest.written(buffer.size());
                if (random() % 64 == 0) std::this_thread::yield();
            }
            if (row.explicit_finish) {
                digest.finish();
                digest.finish();
            }
        }
        ASSERT_EQ(seen.size(), row.written) << row.name;
        EXPECT_TRUE(std::memcmp(seen.data(), buffer.data(), row.written) == 0) << row.name;
        // Small remainders wait for more or for the end, instead of a read per write.
        if (row.written >= TrailingDigest::kPiece) {
            EXPECT_LE(pieces, row.written / TrailingDigest::kPiece + 1) << row.name;
        }
    }
}

// Faulting memory in ahead of the writer maps every page of the region, keeps every byte
// already written, and what is faulted in reads as zeros, as memory the writer touched
// first would.
TEST(LargeBuffer, FaultingInMapsPagesAndChangesNoByte) {
    constexpr std::size_t kSize = 6u << 20;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    // Written: the first 1.5 MiB, and one page at 3 MiB.
    std::memset(bytes, 0xa5, 3u << 19);
    std::memset(bytes + (3u << 20), 0x5a, page);
    // Edges inside pages: only whole pages of the region are faulted in.
    platform::prefault_buffer({bytes + 100, kSize - 200});
    std::vector<unsigned char> resident(kSize / page);
    ASSERT_EQ(mincore(mapped, kSize, resident.data()), 0);
    for (std::size_t i = 1; i + 1 < resident.size(); ++i) EXPECT_TRUE(resident[i] & 1) << "page " << i;
    for (std::size_t i = 0; i < kSize; ++i) {
        std::uint8_t expected = i < (3u << 19) ? 0xa5 : (i >= (3u << 20) && i < (3u << 20) + page) ? 0x5a : 0;
        if (bytes[i] != expected) {
            ADD_FAILURE() << "byte " << i << " is " << int(bytes[i]);
            break;
        }
    }
    munmap(mapped, kSize);
}

}  // namespace
}  // namespace pelvar
