/*
 * Checks that a name counts as a package by its last extension, in either letter case, and only
 * with text before the dot.
 */
#include "platform/foundation/folder_rules.h"

#include <gtest/gtest.h>

TEST(PackageNames, macBundlesAreRecognisedWithoutCase) {
    for (const char* name : {"Preview.app", "Photos Library.photoslibrary", "Catalog Previews.lrdata", "X.BUNDLE"}) {
        EXPECT_TRUE(KWIsPackageName(name)) << name;
    }
    for (const char* name : {"Shoot.2024", "app", ".app", "Wedding", "Trip.app.backup"}) {
        EXPECT_FALSE(KWIsPackageName(name)) << name;
    }
}
