// Small blocks: classes of eight bytes reused without a header, larger
// blocks on the core heap, and short string buffers among the small ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/SmallBlocks.h"
#include "core/String.h"
#include "core/tests/TestSupport.h"

namespace LxCore {
namespace {

class SmallBlocksTest : public ::testing::Test {
protected:
    CoreStarted core;

    void SetUp() override {
        if (kSanitizedBuild)
            GTEST_SKIP() << "under the address sanitizer every block is its own";
    }
};

// A freed block serves the next request of its class, whatever size within
// the class asks; a size past the largest class is a core-heap block, which
// the lists never see.
TEST_F(SmallBlocksTest, AFreedBlockServesItsWholeClass) {
    struct Case {
        size_t freed, asked;
        bool same;
    };
    const Case cases[] = {
        {44, 48, true}, {41, 44, true}, {48, 49, false}, {1, 8, true},
        {0, 8, true},   {256, 249, true},
    };
    for (const Case& c : cases) {
        void* block = SmallBlocks::alloc(c.freed);
        std::memset(block, 0x5A, c.freed);
        SmallBlocks::free(block, c.freed);
        void* again = SmallBlocks::alloc(c.asked);
        EXPECT_EQ(again == block, c.same) << c.freed << " then " << c.asked;
        SmallBlocks::free(again, c.asked);
    }
    SmallBlocks::free(nullptr, 16);     // nothing
    const size_t before = SmallBlocks::bytesInUse();
    void* large = SmallBlocks::alloc(SmallBlocks::kLargest + 1);
    EXPECT_EQ(SmallBlocks::bytesInUse(), before);
    SmallBlocks::free(large, SmallBlocks::kLargest + 1);
}

// Every string buffer goes back at the size it came from, however the
// string got there: made at a length, grown past the small blocks and
// shrunk back into them, copied when it must not be shared, cut and
// appended to.
TEST_F(SmallBlocksTest, StringBuffersGoBackAtTheirOwnSize) {
    auto churn = [] {
        std::vector<String> kept;
        for (i32 n : {1, 7, 15, 16, 31, 32, 63, 64, 127, 128, 300}) {
            String s;
            s.fill(unit('a' + n % 26), n);
            kept.push_back(s);
            String grown = s;
            grown.setLength(3000);
            grown.setLength(n);
            EXPECT_EQ(grown, s) << n;
            String fixed = s;
            fixed.setShareable(false);
            kept.push_back(fixed);
            kept.push_back(fixed.substr(1));
            String sum = s;
            sum += String("tail");
            kept.push_back(sum);
        }
    };
    churn();
    const size_t before = SmallBlocks::bytesInUse();
    churn();
    EXPECT_EQ(SmallBlocks::bytesInUse(), before);
}

// A short buffer that grows keeps its text across the move to a larger
// block, and a long one that shrinks keeps the part still wanted.
TEST_F(SmallBlocksTest, AStringKeepsItsTextAcrossBlocks) {
    String s("0123456789");
    const i32 lengths[] = {15, 16, 40, 100, 5000, 70, 12, 3};
    std::u16string expected = u"0123456789";
    for (i32 n : lengths) {
        const i32 had = s.length();
        s.setLength(n);
        unit* units = s.getBuffer();
        for (i32 i = had; i < n; i++)
            units[i] = unit('a' + i % 26);
        expected.resize(size_t(n));
        for (i32 i = had; i < n; i++)
            expected[size_t(i)] = char16_t('a' + i % 26);
        EXPECT_EQ(std::u16string(s.chars(), size_t(s.length())), expected) << n;
        EXPECT_EQ(s.chars()[n], 0) << n;
    }
}

}  // namespace
}  // namespace LxCore
