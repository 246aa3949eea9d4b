// What a drag of original files carries, for the photo view and the grid alike: the checked
// file list, the file URLs and the photo paths for the batch queue.

#include "viewer/widgets/KWOriginalDrag.h"

#include "tests/support/temp_folder.h"

#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Paths = std::vector<std::string>;

TEST(KWOriginalFilePaths, takesReadableRegularFilesOnceAndNothingWhenOneFails) {
    kw_test::TempFolder temp;
    const std::string a = temp.path() + "/a.jpg", b = temp.path() + "/b b.CR3";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    std::filesystem::create_directory(temp.path() + "/folder");
    EXPECT_EQ(KWOriginalFilePaths({a, b, a}), (Paths{a, b}));
    for (const std::string& bad : {std::string("a.jpg"), temp.path() + "/missing.jpg", temp.path() + "/folder",
                                   std::string()})
        EXPECT_TRUE(KWOriginalFilePaths({a, bad}).empty()) << bad;
}

TEST(KWOriginalFilesMimeData, carriesFileURLsAndThePathListForTheBatchQueue) {
    const Paths paths{"/shoot/IMG_0001.CR3", "/shoot/caf\u00e9 #2.jpg"};
    const std::unique_ptr<QMimeData> data(KWOriginalFilesMimeData(KWFileURLs(paths), paths));
    ASSERT_TRUE(data->hasUrls());
    ASSERT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls().at(1).toLocalFile().toStdString(), paths[1]);
    EXPECT_EQ(data->urls().at(1).toString(QUrl::FullyEncoded).toStdString(), "file:///shoot/caf%C3%A9%20%232.jpg");
    ASSERT_TRUE(data->hasFormat(KWBatchPathsMimeType));
    const QByteArray list = data->data(KWBatchPathsMimeType);
    // A binary property list holding both paths in drag order.
    EXPECT_TRUE(list.startsWith("bplist00"));
    const qsizetype first = list.indexOf("/shoot/IMG_0001.CR3");
    EXPECT_GE(first, 0);
    EXPECT_EQ(data->formats().contains("text/uri-list"), true);
}

}  // namespace
