// Large bitmaps reuse the memory of ones released just before (the viewer's stream of
// full-size photos), and never share memory with a bitmap still alive.

#include "platform/imaging/decoder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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

}  // namespace
}  // namespace kw::imaging
