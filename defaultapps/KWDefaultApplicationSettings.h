#pragma once

#include "defaultapps/KWDefaultApplication.h"
#include "platform/foundation/result.h"
#include "platform/kit/KWSheets.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWButton;
class KWDefaultApplicationSettings;
class KWToggle;
class QLabel;
class QProgressBar;
class QScrollArea;
class QTextEdit;

/// The sheet's panel: Escape and a close request cancel, as the Cancel button does.
class KWDefaultApplicationPanel final : public KWSheetPanel {
    Q_OBJECT
public:
    explicit KWDefaultApplicationPanel(KWDefaultApplicationSettings* settings, QWidget* parent = nullptr);
    void cancelOperation() override;

private:
    KWDefaultApplicationSettings* settings_;
};

/// The panel's content view: opaque, filled with the window background colour.
class KWDefaultApplicationContentView final : public QWidget {
    Q_OBJECT
public:
    explicit KWDefaultApplicationContentView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The "Set as Default" sheet: the image formats as a check list, then the requests with
/// their progress, then a summary. Made once by the controller and reused; each
/// presentation gathers the types afresh with every row selected. Main thread only.
class KWDefaultApplicationSettings {
public:
    /// What the sheet talks to; every member left empty takes the desktop's own.
    struct Environment {
        std::shared_ptr<KWDefaultApplicationWorkspace> workspace;
        KWImageTypeRegistry registry;
        /// This program's executable (default: the running one).
        std::string executable;
        /// Installs the desktop entry that launches `executable` for the types; answers
        /// its path.
        std::function<kw::Result<std::string>(const std::string& executable, const std::vector<std::string>& types)>
            installDesktopEntry;
    };

    explicit KWDefaultApplicationSettings(Environment environment = {});
    ~KWDefaultApplicationSettings();

    /// Nothing when a panel is up or the window already has a sheet.
    void presentForWindow(QWidget* window);
    void makePanel();
    /// Brings every control up to date with the job and the selection.
    void update();
    /// The primary button.
    void confirm();
    /// Check box `tag` changed to `on`.
    void selectFormat(int tag, bool on);
    void selectAllFormats();
    void selectNoFormats();
    void cancel();
    void close();

    const std::shared_ptr<KWDefaultApplicationJob>& job() const { return job_; }
    KWDefaultApplicationPanel* panel() const { return panel_; }
    QLabel* status() const { return status_; }
    QProgressBar* progress() const { return progress_; }
    QTextEdit* details() const { return details_; }
    KWButton* primaryButton() const { return primaryButton_; }
    KWButton* cancelButton() const { return cancelButton_; }
    KWButton* allButton() const { return allButton_; }
    KWButton* noneButton() const { return noneButton_; }
    QScrollArea* formatScroll() const { return formatScroll_; }
    QWidget* formatList() const { return formatList_; }
    const std::vector<KWToggle*>& formatBoxes() const { return boxes_; }
    const std::vector<KWImageAssociationOption>& options() const { return options_; }

private:
    std::vector<KWContentType> requestedTypes() const;
    std::string finishedDetails() const;

    Environment environment_;
    std::shared_ptr<KWDefaultApplicationJob> job_;
    QPointer<KWDefaultApplicationPanel> panel_;
    QPointer<QWidget> parent_;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTextEdit* details_ = nullptr;
    KWButton* primaryButton_ = nullptr;
    KWButton* cancelButton_ = nullptr;
    std::vector<KWImageAssociationOption> options_;
    std::vector<KWContentType> gathered_;
    QScrollArea* formatScroll_ = nullptr;
    QWidget* formatList_ = nullptr;
    std::vector<KWToggle*> boxes_;
    KWButton* allButton_ = nullptr;
    KWButton* noneButton_ = nullptr;
    /// Set when the program cannot be offered to the desktop; the primary button stays off.
    bool refused_ = false;
};
