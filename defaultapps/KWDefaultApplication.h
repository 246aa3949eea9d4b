#pragma once

// Which image types the application offers to open by default, how they group into the
// rows of the "Set as Default" sheet, which types a selection asks for, and the job that
// makes the requests one at a time. No widgets: the sheet (KWDefaultApplicationSettings)
// draws and forwards input. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// One content type (a media type of the shared MIME database).
struct KWContentType {
    /// The media type's name ("image/jpeg").
    std::string identifier;
    /// Its human description ("JPEG image"); may be empty.
    std::string description;
    /// Its file-name extensions, lower-case, the preferred one first.
    std::vector<std::string> extensions;
    /// Every type it is a subclass of, directly or not.
    std::vector<std::string> ancestors;

    /// Whether it is `identifier` or a subclass of it; every "image/" type conforms to
    /// KWImageContentType.
    bool conformsTo(const std::string& identifier) const;
    bool operator==(const KWContentType& other) const { return identifier == other.identifier; }
};

/// The generic image type: no media type of its own on this system, only a name the
/// registry may know.
inline constexpr char KWImageContentType[] = "image";
/// The type every camera RAW format is a subclass of.
inline constexpr char KWRAWImageContentType[] = "image/x-dcraw";

/// The type information the gathering reads.
struct KWImageTypeRegistry {
    /// The type of a name, nothing when the registry has none.
    std::function<std::optional<KWContentType>(const std::string& identifier)> typeForIdentifier;
    /// The types of a file-name extension that conform to `conformingTo`.
    std::function<std::vector<KWContentType>(const std::string& extension, const std::string& conformingTo)>
        typesForExtension;
};

/// The shared MIME database (QMimeDatabase) as a registry.
KWImageTypeRegistry KWSystemImageTypeRegistry();

/// One document type the application declares it opens.
struct KWDeclaredDocumentType {
    std::vector<std::string> contentTypes;
    std::vector<std::string> extensions;
};

/// The application's declared document types: the photo types the photo rules accept,
/// one entry for the RAW formats (declaring the RAW image type) and one for the others.
std::vector<KWDeclaredDocumentType> KWDeclaredDocumentTypes();

/// The image types to offer, each once, sorted by identifier: the generic and the RAW
/// image type, `extraIdentifiers`, the declared types and the registry's types of each
/// declared extension (conforming to the RAW image type in an entry that declares it,
/// else to the image type); only types conforming to the image type are kept.
std::vector<KWContentType> KWImageContentTypesUsingRegistry(const std::vector<KWDeclaredDocumentType>& declared,
                                                            const std::vector<std::string>& extraIdentifiers,
                                                            const KWImageTypeRegistry& registry);

/// One row of the sheet.
struct KWImageAssociationOption {
    std::vector<KWContentType> types;
    std::set<std::string> extensions;
    bool selected = true;

    /// "<description> (.ext1, .ext2)", the description alone without extensions.
    std::string label() const;
};

/// The rows for `types`: the generic and the RAW image type left out, types that share an
/// extension merged into one row, sorted by label as a file manager sorts names.
std::vector<KWImageAssociationOption> KWImageAssociationOptions(const std::vector<KWContentType>& types);

/// The types a selection asks for: none when no row is selected; with every row selected
/// also the generic and RAW image types among `generalTypes`; never a type to which an
/// unselected type conforms (a broader type would open the formats kept elsewhere).
std::vector<KWContentType> KWSelectedImageContentTypes(const std::vector<KWImageAssociationOption>& options,
                                                       const std::vector<KWContentType>& generalTypes = {});

/// "JPG — JPEG image"; the description (or identifier) alone without an extension.
std::string KWImageTypeLabel(const KWContentType& type);

/// A failed or refused request.
struct KWWorkspaceError {
    std::string description;
    /// The user cancelled a confirmation: the job stops.
    bool userCancelled = false;
};

/// How the desktop is asked about defaults (the desktop's mimeapps.list files, or a fake).
class KWDefaultApplicationWorkspace {
public:
    virtual ~KWDefaultApplicationWorkspace() = default;
    /// The desktop entry id that opens `type` now, or "".
    virtual std::string applicationToOpen(const KWContentType& type) = 0;
    /// Makes `application` the default for `type`; `completion` runs later on the main
    /// queue with the error, or nothing on success.
    virtual void setDefaultApplication(const std::string& application, const KWContentType& type,
                                       std::function<void(std::optional<KWWorkspaceError>)> completion) = 0;
    /// Takes `application` off `type`, so that the default before it applies again.
    virtual std::optional<KWWorkspaceError> restoreDefault(const std::string& application,
                                                           const KWContentType& type) = 0;
};

/// The desktop's own defaults: the mimeapps.list files of KWMimeApps.
std::shared_ptr<KWDefaultApplicationWorkspace> KWSystemDefaultApplicationWorkspace();

/// Sends the requests of one apply, one at a time.
class KWDefaultApplicationJob : public std::enable_shared_from_this<KWDefaultApplicationJob> {
public:
    KWDefaultApplicationJob(std::string application, std::shared_ptr<KWDefaultApplicationWorkspace> workspace);

    const std::string& application() const { return application_; }
    /// The requests, in order.
    std::vector<KWContentType> types;
    /// Types that this application should no longer open: at the start, each one it opens
    /// now goes back to its earlier default.
    std::vector<KWContentType> releasedTypes;
    std::vector<std::string> failures;
    unsigned long completed = 0;
    unsigned long succeeded = 0;
    bool running = false;
    bool started = false;
    bool stopped = false;
    /// Called whenever the sheet must refresh.
    std::function<void()> changed;

    /// Once only: releases, then the requests.
    void start();
    /// While running: no request after the one outstanding.
    void stop();
    void advance();

private:
    void notify() const;

    std::string application_;
    std::shared_ptr<KWDefaultApplicationWorkspace> workspace_;
};
