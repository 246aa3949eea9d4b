// Bitmaps reuse the memory of ones released just before (the viewer's stream of full-size
// photos, the browser's thumbnails replacing evicted ones), and never share memory with a
// bitmap still alive.

#include "platform/imaging/Image.h"
#include "platform/imaging/decoder.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <deque>
#include <set>
#include <vector>

namespace kw::imaging {
namespace {

// Page faults of the calling thread so far: writing into fresh memory faults, writing into
// memory the process holds does not.
long thread_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

TEST(LargeBitmaps, takeTheMemoryOfOneOfAboutTheSameSizeJustReleased) {
    const uchar* released = nullptr;
    {
        QImage first = detail::newImage(3001, 2001, QImage::Format_RGB32);
        ASSERT_FALSE(first.isNull());
        first.fill(Qt::red);
        released = first.constBits();
    }
    const long faults = thread_page_faults();
    QImage second = detail::newImage(3001, 2001, QImage::Format_RGB32);
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second.constBits(), released);
    second.fill(Qt::blue);
    EXPECT_LT(thread_page_faults() - faults, 4) << "the pixels were not in memory already";
    EXPECT_EQ(second.pixel(3000, 2000), qRgb(0, 0, 255));

    QImage third = detail::newImage(3001, 2001, QImage::Format_RGB32);
    ASSERT_FALSE(third.isNull());
    EXPECT_NE(third.constBits(), second.constBits());
    third.fill(Qt::green);
    EXPECT_EQ(second.pixel(0, 0), qRgb(0, 0, 255));
}

TEST(LargeBitmaps, leaveAMuchLargerReleasedOneAlone) {
    const uchar* released = nullptr;
    {
        QImage large = detail::newImage(6003, 4003, QImage::Format_RGB32);
        ASSERT_FALSE(large.isNull());
        released = large.constBits();
    }
    QImage small = detail::newImage(2003, 1503, QImage::Format_RGB32);
    ASSERT_FALSE(small.isNull());
    EXPECT_NE(small.constBits(), released);
    QImage large = detail::newImage(6003, 4003, QImage::Format_RGB32);
    EXPECT_EQ(large.constBits(), released);
}

// A landscape photo's decode and its upright portrait copy, both filled.
std::array<QImage, 2> photo_and_upright(Qt::GlobalColor colour) {
    std::array<QImage, 2> images = {detail::newImage(3001, 2001, QImage::Format_RGB32),
                                    detail::newImage(2001, 3001, QImage::Format_RGB32)};
    for (QImage& image : images) image.fill(colour);
    return images;
}

// A folder mixing cameras: a full-size photo turned upright (its decode and its upright copy
// both alive for a moment), then a camera's small embedded preview. The preview's release
// must not push out the memory the next full-size photos need.
TEST(LargeBitmaps, outlastASmallerOneReleasedAfterThem) {
    std::set<const uchar*> released;
    {
        const auto first = photo_and_upright(Qt::red);
        ASSERT_FALSE(first[0].isNull() || first[1].isNull());
        released = {first[0].constBits(), first[1].constBits()};
    }
    {
        QImage preview = detail::newImage(1500, 1500, QImage::Format_RGB32);  // 9 MB, mapped as well
        ASSERT_FALSE(preview.isNull());
        preview.fill(Qt::green);
    }
    const long faults = thread_page_faults();
    const auto next = photo_and_upright(Qt::blue);
    ASSERT_FALSE(next[0].isNull() || next[1].isNull());
    EXPECT_LT(thread_page_faults() - faults, 8) << "a full-size photo needed fresh memory";
    EXPECT_EQ((std::set<const uchar*>{next[0].constBits(), next[1].constBits()}), released);
}

TEST(ThumbnailBitmaps, takeTheMemoryOfAReleasedOneOfTheirSizeEitherWayUp) {
    const uchar* first = nullptr;
    {
        QImage image = newBitmap(640, 427, QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(640, 427));
        EXPECT_EQ(image.bytesPerLine(), 640 * 4);
        image.fill(Qt::red);
        first = image.constBits();
        // A copy keeps the memory until it is gone as well.
        QImage copy = image;
        image = QImage();
        EXPECT_EQ(copy.pixel(3, 3), QColor(Qt::red).rgb());
    }
    EXPECT_GT(keptBitmapBytes(), 0u);
    QImage portrait = newBitmap(427, 640, QImage::Format_RGB32);
    EXPECT_EQ(portrait.constBits(), first) << "the same bytes stand upright";
    // Far smaller bitmaps do not take memory meant for full-size thumbnails.
    QImage strip = newBitmap(640, 120, QImage::Format_RGB32);
    EXPECT_NE(strip.constBits(), first);
    // A shared bitmap whose pixels change gets memory of its own.
    QImage shared = portrait;
    shared.setPixel(0, 0, 0xff00ff00u);
    EXPECT_NE(shared.constBits(), portrait.constBits());
}

// A first visit leaves larger bitmaps behind (its decodes on the way to thumbnails), then the
// next visit decodes thumbnail after thumbnail while older ones are evicted: the evicted
// ones' memory must serve the new ones instead of the larger blocks staying kept for good.
TEST(ThumbnailBitmaps, reuseTheEvictedOnesAfterLargerOnesWereReleased) {
    {
        std::vector<QImage> larger;
        // Enough of them to fill the memory kept for thumbnail-sized bitmaps.
        for (int i = 0; i < 64; ++i) {
            larger.push_back(newBitmap(640, 600, QImage::Format_RGB32));
            larger.back().fill(Qt::gray);
        }
    }
    std::deque<QImage> kept;
    int fresh = 0;
    for (int i = 0; i < 300; ++i) {
        const long faults = thread_page_faults();
        QImage thumbnail = newBitmap(640, 427, QImage::Format_RGB32);
        ASSERT_FALSE(thumbnail.isNull());
        thumbnail.fill(Qt::red);
        if (i >= 100 && thread_page_faults() - faults > 16) ++fresh;
        kept.push_back(std::move(thumbnail));
        if (kept.size() > 8) kept.pop_front();
        // What the allocator holds free may go back to the system at any time (it does with
        // many threads); memory kept for bitmaps must not.
        malloc_trim(0);
    }
    EXPECT_EQ(fresh, 0) << "thumbnails faulted in fresh memory although evicted ones were released";
}

TEST(ThumbnailBitmaps, keepOnlyAFewDozenIdle) {
    std::vector<QImage> images;
    for (int i = 0; i < 200; ++i) images.push_back(newBitmap(640, 480, QImage::Format_RGB32));
    for (const QImage& image : images) ASSERT_FALSE(image.isNull());
    images.clear();
    EXPECT_LE(keptBitmapBytes(), (std::size_t(48) << 20) + (std::size_t(256) << 20));
    EXPECT_GE(keptBitmapBytes(), std::size_t(30) * 640 * 480 * 4);
    EXPECT_TRUE(newBitmap(0, 10, QImage::Format_RGB32).isNull());
}

}  // namespace
}  // namespace kw::imaging
