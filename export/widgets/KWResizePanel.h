#pragma once

// The "Export / Resize" sheet: edits the saved export recipe with live feedback (which
// controls apply to the format, the RAW warning, the next free number of the output
// folders, an example name) and starts a KWBatchJob on the chosen photos. Numbering needs
// the names in every output folder: they are read on a background queue whenever the
// prefix or the destination changes, and a numbered export waits for that scan.

#include "export/KWResizeOptions.h"
#include "platform/kit/KWSheets.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
struct KWBatchState;

class KWOriginalsHost;

namespace kw {
class Defaults;
}

class KWResizePanel final : public KWSheetPanel {
    Q_OBJECT
public:
    /// What the panel needs of the browser that opened it.
    struct Host {
        QWidget* window = nullptr;
        std::shared_ptr<kw::Defaults> defaults;
        std::shared_ptr<KWBatchState> batch;
        /// Asks the originals questions before the first start (none without it).
        std::weak_ptr<KWOriginalsHost> originals;
        /// Refuses a start silently while other file work runs.
        std::function<bool()> fileWorkRunning;
        /// The export saved every queued photo: leave batch mode.
        std::function<void()> finishBatchMode;
        /// The panel closed (by Cancel or by starting).
        std::function<void()> closed;
    };

    explicit KWResizePanel(Host host);
    ~KWResizePanel() override;

    /// None means the batch queue's photos.
    void setInputPaths(std::optional<std::vector<std::string>> paths) { givenPaths_ = std::move(paths); }
    void setResizeOverride(std::optional<bool> value) { resizeOverride_ = value; }
    void setJpegPreset(bool on) { jpegPreset_ = on; }

    /// Builds the controls from the saved recipe and presents the sheet.
    bool present();

    void start();
    void close();
    void socialMedia();

    /// Reads every control back into the recipe and updates what depends on them.
    void changed(QObject* sender = nullptr);
    void changeDestination(int index);
    void setOutputFolder(const std::string& path);
    void changeStartNumber(bool fromStepper);
    void refreshNumbering();
    void updateNumberingControls();
    void updateDestinationMenu();
    void saveOptions();

    const KWResizeOptions& options() const { return options_; }
    const std::vector<std::string>& inputPaths() const { return inputs_; }
    bool checkingNumbers() const { return checkingNumbers_; }

    // The controls, for the tests that drive the sheet.
    QComboBox* destination = nullptr;
    QCheckBox* resizeEnabled = nullptr;
    QComboBox* axis = nullptr;
    QLineEdit* pixels = nullptr;
    QCheckBox* upscale = nullptr;
    QComboBox* format = nullptr;
    QComboBox* depth = nullptr;
    QSlider* quality = nullptr;
    QLabel* qualityValue = nullptr;
    QCheckBox* lossless = nullptr;
    QComboBox* compression = nullptr;
    QComboBox* colorSpace = nullptr;
    QComboBox* rawSource = nullptr;
    QLabel* sourceWarning = nullptr;
    QCheckBox* metadataCheckbox = nullptr;
    QComboBox* naming = nullptr;
    QLineEdit* prefix = nullptr;
    QComboBox* digits = nullptr;
    QCheckBox* extra = nullptr;
    QLineEdit* startNumber = nullptr;
    QSpinBox* numberStepper = nullptr;
    QLabel* numberingHint = nullptr;
    QLabel* preview = nullptr;
    QLabel* error = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* socialButton = nullptr;
    QPushButton* cancelButton = nullptr;

    void cancelOperation() override { close(); }

private:
    void build();
    void loadControls();
    void startJob();
    void showError(const std::string& text);

    Host host_;
    std::optional<std::vector<std::string>> givenPaths_;
    std::vector<std::string> inputs_;
    std::optional<bool> resizeOverride_;
    bool savedResizeEnabled_ = true;
    bool resizeExplicit_ = false;
    bool containsRAW_ = false;
    KWResizeOptions options_;
    std::optional<std::string> scannedPrefix_, scannedFolder_;
    bool scanned_ = false;
    bool checkingNumbers_ = false;
    std::optional<std::string> numberingError_;
    std::uint64_t numberingGeneration_ = 0;
    std::uint64_t minimumNumber_ = 1;
    unsigned existingPadding_ = 0;
    bool presetRun_ = false;
    bool jpegPreset_ = false;
    bool preparingOriginals_ = false;
    bool originalsPrepared_ = false;
    bool resumeAfterNumbers_ = false;
    bool loading_ = false;
    bool open_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
