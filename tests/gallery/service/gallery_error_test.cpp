/*
 * Pins the domains, numeric codes and texts by which callers tell one gallery failure from
 * another. Errors are built either from a code with its text or from a message constant that
 * carries both, and the tests read the finished fields back. The later tests cover the lookup of
 * service codes, file and system errors, and the result type that carries either a value or such
 * an error. No state is shared between the tests, so their order does not matter.
 */
#include "gallery/service/KWGalleryError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// The number 23 under the other domain must not match: a code has meaning only together with its
// domain. The last check joins the optional details with "or", so a single one filled in by the
// factory is enough to fail it.
TEST(GalleryOnlineError, carriesItsDomainCodeAndMessageOnly) {
    KWError error = KWGalleryOnlineError(KWGalleryCode::invalidResponse, "The service returned an invalid response.");
    EXPECT_EQ(error.domain, "Quillmar.Gallery.Online");
    EXPECT_EQ(error.code, 23);
    EXPECT_EQ(error.message, "The service returned an invalid response.");
    EXPECT_TRUE(error.is(KWGalleryOnlineErrorDomain, 23));
    EXPECT_FALSE(error.is(KWGalleryErrorDomain, 23));
    EXPECT_FALSE(error.httpStatus || error.path || error.serviceCode || error.headers || error.transportCode);
}

// The same text stands under "local data missing" and "the answer lacks what is needed";
// a caller must be able to tell the two failures apart by their codes.
TEST(GalleryOnlineError, aMissingPreviewTargetHasTheCodeOfItsCause) {
    KWError local = KWGalleryOnlineError(KWGalleryText::localPreviewTargetMissing);
    KWError answer = KWGalleryOnlineError(KWGalleryText::previewTargetMissing);
    EXPECT_EQ(local.code, KWGalleryCode::localData);
    EXPECT_EQ(answer.code, KWGalleryCode::incompleteAnswer);
    EXPECT_EQ(local.message, "Missing preview upload target for appended photo.");
    EXPECT_EQ(answer.message, local.message);
}

TEST(GalleryOnlineError, platformWordingIsLinuxs) {
    // Just these two messages are searched; another text that names a folder or a system has to be
    // added here to be covered.
    for (const KWGalleryMessage& m : {KWGalleryText::savedConnection, KWGalleryText::deviceIdentity}) {
        const std::string text = m.text;
        EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
        EXPECT_EQ(text.find("Application Support"), std::string::npos) << text;
    }
    EXPECT_EQ(std::string(KWGalleryText::savedConnection.text),
              "Velmor Select could not access its saved connection. Check that the Quillmar folder in "
              "the data folder is available and writable by your user account.");
}

// The codes are written as plain numbers rather than through named constants, so renumbering a
// constant fails here.
TEST(GalleryOnlineError, messagesKeepTheirCodes) {
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::uploadPausedResume).code, 3072);
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::connectionExpired).code, 401);
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::reconnectPublisher).code, 403);
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::uploadDestinationRejected).code, 43);
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::serviceUnavailable).code, 41);
    EXPECT_EQ(KWGalleryOnlineError(KWGalleryText::reconnectDraftOwner).code, 1);
}

TEST(ServiceCodeMessage, looksUpKnownCodesOnly) {
    EXPECT_EQ(KWGalleryServiceCodeMessage("ORDER_ITEM_LIMIT"), "An order can contain up to 30 photographs at once.");
    EXPECT_EQ(KWGalleryServiceCodeMessage("PARTNER_ORDER_PERMISSION_REQUIRED"),
              KWGalleryServiceCodeMessage("PARTNERSHIP_REQUIRED"));
    // Lookup is case-sensitive, and an empty code yields no message instead of a general one.
    EXPECT_FALSE(KWGalleryServiceCodeMessage("order_item_limit"));
    EXPECT_FALSE(KWGalleryServiceCodeMessage(""));
}

TEST(GalleryErrors, fileAndSystemErrors) {
    KWError file = KWGalleryFileError(2, "Preparation cancelled.");
    EXPECT_TRUE(file.is("Quillmar.Gallery", 2));
    KWError posix = KWPOSIXError(EIO);
    EXPECT_TRUE(posix.is(KWPOSIXErrorDomain, EIO));
    // EIO is 5 on Linux. Matching this fragment alone leaves the rest of the wording free to
    // change.
    EXPECT_NE(posix.message.find("(os error 5)"), std::string::npos);
}

// Both results come from implicit conversion, which lets a function return a plain value or an
// error directly. A status built without arguments counts as success.
TEST(GalleryResult, holdsAValueOrAnError) {
    KWResult<int> value = 4;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 4);
    KWResult<int> failure = KWGalleryOnlineError(KWGalleryText::invalidRequest);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().code, 30);
    KWStatus done;
    EXPECT_TRUE(done);
}

}  // namespace
