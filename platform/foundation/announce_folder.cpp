/*
 * Turns a folder path into a notification for the main queue; the C string form ends in the
 * std::string one.
 */
#include "platform/foundation/announce_folder.h"

#include "platform/foundation/notification_center.h"

#include <nlohmann/json.hpp>

void KWAnnounceFolder(const std::string& folder) {
    kw::NotificationCenter::defaultCenter().postOnMain(KWFoldersChangedNotification, nullptr,
                                                       nlohmann::json{{"folder", folder}});
}

void KWAnnounceFolder(const char* folder) {
    // A std::string cannot be built from a null pointer, so null stops here.
    if (folder == nullptr) return;
    KWAnnounceFolder(std::string(folder));
}
