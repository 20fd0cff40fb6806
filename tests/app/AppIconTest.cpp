#include <gtest/gtest.h>

#include <QImage>

#include "AppIcon.h"

namespace ulvenar {
namespace {

TEST(AppIcon, HasAPictureAtEveryDesktopSize) {
  const QIcon icon = LoadAppIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : kAppIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(image.size(), QSize(size, size));
    // Drawn, not blank: opaque in the middle, transparent in the rounded corner.
    EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  }
}

}  // namespace
}  // namespace ulvenar
