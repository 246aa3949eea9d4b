/*
 * Collects the image types of the desktop's MIME database, groups them into options that can be
 * selected, and makes an application the default for the selected types. Data runs through plain
 * functions: the registry answers look-ups, KWImageContentTypesUsingRegistry gathers types,
 * KWImageAssociationOptions merges those sharing an extension, and KWSelectedImageContentTypes
 * turns the selection back into types. KWDefaultApplicationJob then applies such a list one type
 * at a time through a workspace, first giving up its released types. Its steps are chained over
 * the main queue, so the job has to be owned by a shared_ptr while it runs.
 */
#include "defaultapps/KWDefaultApplication.h"

#include "defaultapps/KWMimeApps.h"
#include "core/photo_rules.h"
#include "platform/foundation/main_queue.h"

#include <QCollator>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <algorithm>
#include <map>

// Reflexive: a type conforms to its own identifier. The general image type is matched by the
// "image/" prefix, on the type or an ancestor, because MIME parent links need not lead to one
// common image type. Other identifiers must appear literally among the ancestors.
bool KWContentType::conformsTo(const std::string& other) const {
    if (identifier == other) return true;
    if (other == KWImageContentType) {
        if (identifier.rfind("image/", 0) == 0) return true;
        return std::any_of(ancestors.begin(), ancestors.end(),
                           [](const std::string& a) { return a.rfind("image/", 0) == 0; });
    }
    return std::find(ancestors.begin(), ancestors.end(), other) != ancestors.end();
}

namespace {

// Gives nothing for an unknown name and for the database's default type, the catch-all it answers
// with when no pattern matches; without that test an unknown extension would yield a meaningless
// type.
std::optional<KWContentType> content_type(const QMimeType& mime) {
    if (!mime.isValid() || mime.isDefault()) return std::nullopt;
    KWContentType type;
    type.identifier = mime.name().toStdString();
    type.description = mime.comment().toStdString();
    QStringList suffixes = mime.suffixes();
    const QString preferred = mime.preferredSuffix();
    // The preferred suffix moves to the front because KWImageTypeLabel shows only the first
    // extension. Removing it first avoids listing it twice.
    if (!preferred.isEmpty()) {
        suffixes.removeAll(preferred);
        suffixes.prepend(preferred);
    }
    for (const QString& suffix : suffixes) {
        const std::string lower = suffix.toLower().toStdString();
        // Only plain extensions name a row: "tar.gz"-like compound suffixes never occur for
        // images, and a suffix with a dot could not be typed after one.
        if (lower.empty() || lower.find('.') != std::string::npos) continue;
        if (std::find(type.extensions.begin(), type.extensions.end(), lower) == type.extensions.end())
            type.extensions.push_back(lower);
    }
    // allAncestors() also holds indirect parents, so conformsTo() needs one flat search and no
    // further database look-ups.
    for (const QString& ancestor : mime.allAncestors()) type.ancestors.push_back(ancestor.toStdString());
    return type;
}

QCollator& file_manager_collator() {
    static QCollator collator = [] {
        QCollator c;
        // Digits compare as numbers, so "Type 9" sorts before "Type 10".
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

}  // namespace

KWImageTypeRegistry KWSystemImageTypeRegistry() {
    KWImageTypeRegistry registry;
    registry.typeForIdentifier = [](const std::string& identifier) -> std::optional<KWContentType> {
        QMimeDatabase database;
        const QMimeType mime = database.mimeTypeForName(QString::fromStdString(identifier));
        // An alias answers with its canonical type, which is what gets recorded.
        return content_type(mime);
    };
    registry.typesForExtension = [](const std::string& extension, const std::string& conformingTo) {
        QMimeDatabase database;
        std::vector<KWContentType> types;
        // Only the file name's pattern is matched; no file called "photo" has to exist. Several
        // types can claim one extension, and those not conforming to the requested type are
        // dropped.
        for (const QMimeType& mime : database.mimeTypesForFileName("photo." + QString::fromStdString(extension))) {
            std::optional<KWContentType> type = content_type(mime);
            if (type && type->conformsTo(conformingTo)) types.push_back(std::move(*type));
        }
        return types;
    };
    return registry;
}

// The first entry has no content types, so its extensions are later looked up as general images;
// the second names the raw type, which restricts its extensions to raw types.
std::vector<KWDeclaredDocumentType> KWDeclaredDocumentTypes() {
    KWDeclaredDocumentType raw;
    raw.contentTypes = {KWRAWImageContentType};
    for (std::string_view extension : photo_rules::raw_extensions()) raw.extensions.emplace_back(extension);
    KWDeclaredDocumentType images;
    for (std::string_view extension : photo_rules::other_photo_extensions()) images.extensions.emplace_back(extension);
    return {images, raw};
}

std::vector<KWContentType> KWImageContentTypesUsingRegistry(const std::vector<KWDeclaredDocumentType>& declared,
                                                            const std::vector<std::string>& extraIdentifiers,
                                                            const KWImageTypeRegistry& registry) {
    // Keyed by identifier: a type reached by several routes is kept once, as first found, and the
    // result comes out in byte order of the identifiers.
    std::map<std::string, KWContentType> collected;
    const auto add = [&](const std::optional<KWContentType>& type) {
        if (type && type->conformsTo(KWImageContentType)) collected.emplace(type->identifier, *type);
    };
    const auto lookup = [&](const std::string& identifier) {
        if (registry.typeForIdentifier) add(registry.typeForIdentifier(identifier));
    };
    lookup(KWImageContentType);
    lookup(KWRAWImageContentType);
    for (const std::string& identifier : extraIdentifiers) lookup(identifier);
    for (const KWDeclaredDocumentType& entry : declared) {
        for (const std::string& identifier : entry.contentTypes) lookup(identifier);
        // An entry naming the raw type accepts only raw matches for its extensions, so an
        // unrelated image type sharing such an extension is not pulled in by it.
        const bool raw = std::find(entry.contentTypes.begin(), entry.contentTypes.end(), KWRAWImageContentType) !=
                         entry.contentTypes.end();
        if (!registry.typesForExtension) continue;
        for (const std::string& extension : entry.extensions)
            for (const KWContentType& type :
                 registry.typesForExtension(extension, raw ? KWRAWImageContentType : KWImageContentType))
                add(type);
    }
    std::vector<KWContentType> types;
    for (auto& [identifier, type] : collected) types.push_back(std::move(type));
    return types;
}

// The first type supplies the description, or its identifier when that is empty. With the
// description "JPEG image" and extensions jpeg and jpg, the joined text is "jpeg, .jpg" and the
// result "JPEG image (.jpeg, .jpg)".
std::string KWImageAssociationOption::label() const {
    std::string description;
    if (!types.empty())
        description = types.front().description.empty() ? types.front().identifier : types.front().description;
    if (extensions.empty()) return description;
    std::string joined;
    for (const std::string& extension : extensions) {  // a std::set: plain byte order
        if (!joined.empty()) joined += ", .";
        joined += extension;
    }
    return description + " (." + joined + ")";
}

// Types sharing an extension, directly or through a third type, end up in one option. With options
// {a} and {b} present, a type with {a, b} absorbs both. The general image and raw types get no
// option of their own.
std::vector<KWImageAssociationOption> KWImageAssociationOptions(const std::vector<KWContentType>& types) {
    std::vector<KWImageAssociationOption> options;
    for (const KWContentType& type : types) {
        if (type.identifier == KWImageContentType || type.identifier == KWRAWImageContentType) continue;
        KWImageAssociationOption option;
        option.types.push_back(type);
        option.extensions.insert(type.extensions.begin(), type.extensions.end());
        // Existing options never share an extension with one another. One pass is therefore
        // enough: extensions taken over from an absorbed option cannot match one already skipped.
        for (auto it = options.begin(); it != options.end();) {
            const bool shares = std::any_of(it->extensions.begin(), it->extensions.end(),
                                            [&](const std::string& e) { return option.extensions.count(e) > 0; });
            if (!shares) {
                ++it;
                continue;
            }
            // Absorbed types go behind the new one, so the type added last gives the merged option
            // its description.
            option.types.insert(option.types.end(), it->types.begin(), it->types.end());
            option.extensions.insert(it->extensions.begin(), it->extensions.end());
            it = options.erase(it);
        }
        options.push_back(std::move(option));
    }
    QCollator& collator = file_manager_collator();
    std::stable_sort(options.begin(), options.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a.label()), QString::fromStdString(b.label())) < 0;
    });
    return options;
}

std::vector<KWContentType> KWSelectedImageContentTypes(const std::vector<KWImageAssociationOption>& options,
                                                       const std::vector<KWContentType>& generalTypes) {
    std::vector<KWContentType> selected;
    std::vector<KWContentType> unselected;
    for (const KWImageAssociationOption& option : options) {
        std::vector<KWContentType>& side = option.selected ? selected : unselected;
        side.insert(side.end(), option.types.begin(), option.types.end());
    }
    if (selected.empty()) return {};
    // The general types are added only when no option is left unselected, since they would also
    // cover the types the user left out.
    if (unselected.empty()) {
        for (const char* general : {KWImageContentType, KWRAWImageContentType})
            for (const KWContentType& type : generalTypes)
                if (type.identifier == general) selected.push_back(type);
    }
    // A default set for a parent type can also decide for its subtypes. If image/tiff is selected
    // while an unselected type has it as an ancestor, image/tiff is dropped. As conformsTo() is
    // reflexive, a type present on both sides is dropped too.
    std::erase_if(selected, [&](const KWContentType& type) {
        return std::any_of(unselected.begin(), unselected.end(),
                           [&](const KWContentType& kept) { return kept.conformsTo(type.identifier); });
    });
    return selected;
}

// Uppercases ASCII letters only, independent of the locale: "jpg" with the description "JPEG
// image" gives "JPG", a dash and "JPEG image".
std::string KWImageTypeLabel(const KWContentType& type) {
    const std::string description = type.description.empty() ? type.identifier : type.description;
    if (type.extensions.empty()) return description;
    std::string extension = type.extensions.front();
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return extension + " \u2014 " + description;
}

namespace {

/// The desktop's mimeapps.list files. Writing is immediate and asks nobody, so the
/// completion only hops to the main queue as the job expects.
class SystemWorkspace final : public KWDefaultApplicationWorkspace {
public:
    std::string applicationToOpen(const KWContentType& type) override {
        return KWMimeApps::defaultApplication(type.identifier).value_or("");
    }

    void setDefaultApplication(const std::string& application, const KWContentType& type,
                               std::function<void(std::optional<KWWorkspaceError>)> completion) override {
        std::optional<KWWorkspaceError> error;
        kw::Status written = KWMimeApps::setDefault(application, type.identifier);
        if (!written) {
            error = KWWorkspaceError{written.error().message};
        } else if (KWMimeApps::defaultApplication(type.identifier) != application) {
            // A desktop-specific list or a missing entry still decides for this type.
            error = KWWorkspaceError{"Another setting of the desktop still chooses a different application."};
        }
        // Posted even though the result is already known, so setDefaultApplication() returns
        // before the job takes its next step and a long list does not nest calls.
        kw::post_to_main([completion = std::move(completion), error] { completion(error); });
    }

    std::optional<KWWorkspaceError> restoreDefault(const std::string& application, const KWContentType& type) override {
        kw::Status removed = KWMimeApps::removeDefault(application, type.identifier);
        if (!removed) return KWWorkspaceError{removed.error().message};
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<KWDefaultApplicationWorkspace> KWSystemDefaultApplicationWorkspace() {
    return std::make_shared<SystemWorkspace>();
}

KWDefaultApplicationJob::KWDefaultApplicationJob(std::string application,
                                                 std::shared_ptr<KWDefaultApplicationWorkspace> workspace)
    : application_(std::move(application)), workspace_(std::move(workspace)) {}

void KWDefaultApplicationJob::notify() const {
    if (changed) changed();
}

// Runs once; later calls do nothing, even after the job has finished. Released types are handled
// synchronously before the first step, and their failures are recorded without stopping the run or
// counting towards `completed`.
void KWDefaultApplicationJob::start() {
    if (started) return;
    started = running = true;
    for (const KWContentType& type : releasedTypes) {
        // Another application may have become the default meanwhile; its setting is left alone.
        if (workspace_->applicationToOpen(type) != application_) continue;
        if (std::optional<KWWorkspaceError> error = workspace_->restoreDefault(application_, type))
            failures.push_back(KWImageTypeLabel(type) + " (" + type.identifier + "): " + error->description);
    }
    advance();
}

// Only raises a flag. The request under way still finishes and is counted, and `running` stays
// true until advance() sees the flag.
void KWDefaultApplicationJob::stop() {
    if (!running) return;
    stopped = true;
    notify();
}

// Handles the type at index `completed`, then is called again from the main queue or the
// completion. The flag is tested only on entry, so a stop() made during the notification below
// takes effect after the current type.
void KWDefaultApplicationJob::advance() {
    if (stopped || completed >= types.size()) {
        running = false;
        notify();
        return;
    }
    notify();
    const KWContentType type = types[completed];
    // Pending steps hold no ownership: if the job is destroyed, they do nothing. A job not owned
    // by a shared_ptr would yield an empty pointer here and never get past its first type.
    const std::weak_ptr<KWDefaultApplicationJob> weak = weak_from_this();
    // Already the default: counts as a success without a request to the workspace.
    if (workspace_->applicationToOpen(type) == application_) {
        ++completed;
        ++succeeded;
        kw::post_to_main([weak] {
            if (auto job = weak.lock()) job->advance();
        });
        return;
    }
    // The workspace must call this exactly once per request: a missing call leaves the job running
    // for good, a second one would skip a type.
    workspace_->setDefaultApplication(application_, type, [weak, type](std::optional<KWWorkspaceError> error) {
        auto job = weak.lock();
        if (!job) return;
        if (error)
            job->failures.push_back(KWImageTypeLabel(type) + " (" + type.identifier + "): " + error->description);
        else
            ++job->succeeded;
        ++job->completed;
        // A cancelled request is still listed as a failure and counted as completed, but the
        // remaining types are not tried. Other errors let the run go on.
        if (error && error->userCancelled) job->stopped = true;
        job->advance();
    });
}
