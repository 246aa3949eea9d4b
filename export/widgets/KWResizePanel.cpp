/*
 * Runs the export sheet: it gathers the photos and stored options, shows them in controls, keeps
 * the options in step with those controls, and hands a batch job to the shared batch state.
 * Control edits go through changed(), which copies the widgets into options_ and ends in
 * refreshNumbering(), where a worker looks up the numbers already used in the output folders. Scan
 * results return to the main thread and count only if their generation number is still current.
 * start() may run several times for one export, first to settle the originals, then perhaps after
 * a new scan, and finally to reach startJob(). loading_ must be true while code fills the
 * controls, or their signals would write half-loaded values back into options_.
 */
#include "export/widgets/KWResizePanel.h"
#include "platform/foundation/counts.h"

#include "fileops/widgets/KWOriginalsQuestions.h"
#include "core/kw.h"
#include "export/KWBatchJob.h"
#include "export/KWExportNaming.h"
#include "export/KWImageWriting.h"
#include "fileops/KWFileGuards.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "rename/KWExportNumbers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <limits>

namespace {

// The order must match the items of the format box in build(), because changed() uses the box's
// index directly in this array.
const char* const kFormats[] = {"jpg", "png", "tiff", "webp"};
// These texts are both the menu items and the values kept in options_.colorSpace. socialMedia()
// relies on sRGB being the first.
const char* const kColorSpaces[] = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};

QString q(const std::string& text) { return QString::fromStdString(text); }

// A path without a slash comes back whole, and one that ends in a slash gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The character after the home path must be a slash or the end. With the home folder /home/me,
// /home/me/out becomes ~/out, while /home/media stays as it is.
std::string tildeAbbreviated(const std::string& path) {
    const std::string home = QDir::homePath().toStdString();
    if (!home.empty() && path.rfind(home, 0) == 0 && (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

QLabel* label(const QString& text, int points = 13) {
    auto* made = new QLabel(text);
    QFont font = made->font();
    font.setPixelSize(points);
    made->setFont(font);
    return made;
}

}  // namespace

// The base class is initialized before host_, so host.window is read before host is moved from.
KWResizePanel::KWResizePanel(Host host) : KWSheetPanel(host.window), host_(std::move(host)) {
    setWindowTitle(QStringLiteral("Export / Resize"));
}

KWResizePanel::~KWResizePanel() { *alive_ = false; }

// Paths given to the panel win over those of the batch, and with neither the list is empty. The
// result tells whether the sheet could be opened.
bool KWResizePanel::present() {
    inputs_ = givenPaths_ ? *givenPaths_ : (host_.batch ? host_.batch->paths : std::vector<std::string>());
    options_ = host_.defaults ? KWResizeOptions::fromDefaults(*host_.defaults) : KWResizeOptions();
    // Taken before any override, so that saveOptions() can put the user's own setting back when
    // only the override changed it.
    savedResizeEnabled_ = options_.resizeEnabled;
    if (jpegPreset_) {
        // Marks the run as a preset, which keeps start() and close() from storing the options
        // forced here as the user's defaults.
        presetRun_ = true;
        options_.format = "jpg";
        options_.convertRAW = false;
    }
    if (resizeOverride_) options_.resizeEnabled = *resizeOverride_;
    // Must be known before build(), which takes the panel's height and the visibility of the RAW
    // rows from it.
    containsRAW_ = std::any_of(inputs_.begin(), inputs_.end(), [](const std::string& p) { return kw_is_raw(p.c_str()); });
    build();
    // The order matters: changed() reads the controls back into options_, so they have to be
    // loaded first. It also sets the enabled states and starts the first number scan if renaming
    // is on.
    loadControls();
    changed();
    open_ = KWBeginSheet(host_.window, this, [](int) {});
    return open_;
}

void KWResizePanel::build() {
    setPalette(QPalette(QColor(40, 40, 42)));
    setFixedSize(580, containsRAW_ ? 780 : 650);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(20, 18, 20, 16);
    auto* title = label(QString::fromStdString("Export " + kw::count_of(inputs_.size(), "photograph", "photographs")), 21);
    rows->addWidget(title);
    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 130);
    rows->addLayout(grid);
    int row = 0;
    // Adds one grid row and moves the counter on. An empty text leaves the label column blank, and
    // a second control shares the cell with the first.
    auto line = [&](const QString& text, QWidget* control, QWidget* beside = nullptr) {
        if (!text.isEmpty()) grid->addWidget(label(text), row, 0);
        if (beside) {
            auto* pair = new QHBoxLayout;
            pair->addWidget(control);
            pair->addWidget(beside);
            pair->addStretch();
            grid->addLayout(pair, row, 1);
        } else {
            grid->addWidget(control, row, 1);
        }
        ++row;
    };
    // The control is passed along as the sender because changed() must tell a click on the Resize
    // box from other edits.
    auto connectChange = [this](auto* control, auto signal) {
        QObject::connect(control, signal, this, [this, control] { changed(control); });
    };

    destination = new QComboBox;
    // activated comes only from a choice by the user, so updateDestinationMenu() can rebuild the
    // list and set the index without ending up in changeDestination().
    QObject::connect(destination, QOverload<int>::of(&QComboBox::activated), this,
                     [this](int index) { changeDestination(index); });
    line(QStringLiteral("Save to"), destination);

    resizeEnabled = new QCheckBox(QStringLiteral("Resize"));
    axis = new QComboBox;
    axis->addItems({QStringLiteral("Long edge"), QStringLiteral("Width"), QStringLiteral("Height")});
    pixels = new QLineEdit;
    pixels->setFixedWidth(80);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(axis);
    sizeRow->addWidget(pixels);
    sizeRow->addWidget(label(QStringLiteral("px")));
    sizeRow->addStretch();
    grid->addWidget(resizeEnabled, row, 0);
    // The checkbox and the size fields share a row, so the counter moves on only with this second
    // item.
    grid->addLayout(sizeRow, row++, 1);
    upscale = new QCheckBox(QStringLiteral("Allow enlarging smaller images"));
    line({}, upscale);

    format = new QComboBox;
    format->addItems({QStringLiteral("JPG"), QStringLiteral("PNG"), QStringLiteral("TIFF"), QStringLiteral("WebP")});
    depth = new QComboBox;
    depth->addItems({QStringLiteral("8 bit TIFF"), QStringLiteral("16 bit TIFF")});
    line(QStringLiteral("Format"), format, depth);

    quality = new QSlider(Qt::Horizontal);
    quality->setRange(1, 100);
    qualityValue = label(QStringLiteral("96%"), 12);
    line(QStringLiteral("Quality"), quality, qualityValue);

    lossless = new QCheckBox(QStringLiteral("Lossless WebP"));
    compression = new QComboBox;
    compression->addItems({QStringLiteral("TIFF: LZW compression"), QStringLiteral("TIFF: ZIP compression"),
                           QStringLiteral("TIFF: uncompressed")});
    line({}, lossless, compression);

    colorSpace = new QComboBox;
    for (const char* name : kColorSpaces) colorSpace->addItem(QString::fromUtf8(name));
    line(QStringLiteral("Color space"), colorSpace);

    rawSource = new QComboBox;
    rawSource->addItems({QStringLiteral("RAW: Embedded JPEG"), QStringLiteral("RAW: Convert with LibRaw")});
    sourceWarning = label({}, 12);
    sourceWarning->setWordWrap(true);
    sourceWarning->setStyleSheet(QStringLiteral("color: orange"));
    line({}, rawSource);
    line({}, sourceWarning);
    rawSource->setVisible(containsRAW_);
    sourceWarning->setVisible(containsRAW_);

    metadataCheckbox = new QCheckBox(QStringLiteral("Copy EXIF / GPS"));
    metadataCheckbox->setToolTip(QStringLiteral("Keep camera, lens, exposure, capture date, author and GPS location in "
                                                "exported copies, including Social Media."));
    line({}, metadataCheckbox);

    naming = new QComboBox;
    naming->addItems({QStringLiteral("Keep original names"), QStringLiteral("Prefix + counter")});
    line(QStringLiteral("File names"), naming);
    prefix = new QLineEdit;
    line(QStringLiteral("Prefix"), prefix);
    digits = new QComboBox;
    digits->addItem(QStringLiteral("Automatic"));
    // Item 0 is Automatic and item n stands for n + 1 digits: index 1 means 2 digits, index 7
    // means 8.
    for (int d = 2; d <= 8; ++d) digits->addItem(QString::number(d));
    extra = new QCheckBox(QStringLiteral("One extra leading zero"));
    line(QStringLiteral("Digits"), digits, extra);

    startNumber = new QLineEdit;
    startNumber->setFixedWidth(110);
    numberStepper = new QSpinBox;
    // The spin box holds an int, while start numbers are 64 bits wide. Larger numbers can still be
    // typed into the text field beside it.
    numberStepper->setRange(1, INT_MAX);
    numberStepper->setWrapping(false);
    numberStepper->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    numberStepper->setFixedWidth(22);
    numberingHint = label({}, 11);
    numberingHint->setForegroundRole(QPalette::PlaceholderText);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(startNumber);
    startRow->addWidget(numberStepper);
    startRow->addWidget(numberingHint, 1);
    grid->addWidget(label(QStringLiteral("Start at")), row, 0);
    grid->addLayout(startRow, row++, 1);

    preview = label({}, 12);
    rows->addWidget(preview);
    error = label({}, 11);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #ff453a"));
    rows->addWidget(error);
    rows->addStretch();

    auto* buttons = new QHBoxLayout;
    socialButton = new QPushButton(QStringLiteral("Resize for Social Media"));
    socialButton->setToolTip(QString::fromUtf8("Export now: JPG · sRGB · 2048 px long edge · 92% · original names · no "
                                               "cropping or enlargement. Saved to the folder chosen in Save to."));
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    startButton = new QPushButton(QStringLiteral("Export"));
    startButton->setDefault(true);
    buttons->addWidget(socialButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(startButton);
    rows->addLayout(buttons);

    // Connected after the widgets exist, since one call of changed() reads nearly all of them. The
    // text fields use textEdited, which setText() does not send, but toggled, valueChanged and
    // currentIndexChanged also come from changes made in code, hence the loading_ guard.
    connectChange(resizeEnabled, &QCheckBox::toggled);
    connectChange(axis, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(pixels, &QLineEdit::textEdited);
    connectChange(upscale, &QCheckBox::toggled);
    connectChange(format, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(depth, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(quality, &QSlider::valueChanged);
    connectChange(lossless, &QCheckBox::toggled);
    connectChange(compression, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(colorSpace, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(rawSource, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(metadataCheckbox, &QCheckBox::toggled);
    connectChange(naming, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(prefix, &QLineEdit::textEdited);
    connectChange(digits, QOverload<int>::of(&QComboBox::currentIndexChanged));
    connectChange(extra, &QCheckBox::toggled);
    // Waits for Return or the loss of focus, because changeStartNumber() raises low values to the
    // minimum. Applied at each key, it would replace the first digit of a longer number.
    QObject::connect(startNumber, &QLineEdit::editingFinished, this, [this] { changeStartNumber(false); });
    // updateNumberingControls() sets the stepper's minimum and value itself. Without the guard
    // those changes would come back here as if the user had made them.
    QObject::connect(numberStepper, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        if (!loading_) changeStartNumber(true);
    });
    QObject::connect(socialButton, &QPushButton::clicked, this, [this] { socialMedia(); });
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { close(); });
    QObject::connect(startButton, &QPushButton::clicked, this, [this] { start(); });
    updateDestinationMenu();
}

// Stored options can hold values the controls don't offer. These fall back to the first item or
// the nearest limit, and the next changed() writes the corrected value into options_.
void KWResizePanel::loadControls() {
    loading_ = true;
    const auto formatAt = std::find(std::begin(kFormats), std::end(kFormats), options_.format);
    resizeEnabled->setChecked(options_.resizeEnabled);
    axis->setCurrentIndex(static_cast<int>(std::clamp<std::int64_t>(options_.axis, 0, 2)));
    pixels->setText(QString::number(options_.pixels));
    upscale->setChecked(options_.allowUpscale);
    format->setCurrentIndex(formatAt == std::end(kFormats) ? 0 : static_cast<int>(formatAt - std::begin(kFormats)));
    // A stored quality of 0 shows as 1 and one of 250 as 100.
    quality->setValue(static_cast<int>(std::clamp<std::uint64_t>(options_.quality, 1, 100)));
    lossless->setChecked(options_.lossless);
    // 8 selects the ZIP item, 1 the uncompressed one, and any other value LZW. changed() writes
    // back 8, 1 or 5, so the two mappings have to be edited together.
    compression->setCurrentIndex(options_.tiffCompression == 8 ? 1 : options_.tiffCompression == 1 ? 2 : 0);
    naming->setCurrentIndex(options_.rename ? 1 : 0);
    prefix->setText(q(options_.prefix));
    // The reverse of the mapping in changed(): 4 digits select index 3, which reads back as 3 + 1.
    // Values outside 2 to 8 select Automatic.
    digits->setCurrentIndex(options_.digits >= 2 && options_.digits <= 8 ? static_cast<int>(options_.digits) - 1 : 0);
    extra->setChecked(options_.extraZero);
    startNumber->setText(QStringLiteral("1"));
    minimumNumber_ = 1;
    metadataCheckbox->setChecked(options_.copyMetadata);
    depth->setCurrentIndex(options_.bitDepth == 16 ? 1 : 0);
    const int space = colorSpace->findText(q(options_.colorSpace));
    colorSpace->setCurrentIndex(space < 0 ? 0 : space);
    rawSource->setCurrentIndex(options_.convertRAW ? 1 : 0);
    loading_ = false;
}

// Rereads the controls as a whole instead of just the sender's, so it can also be called without a
// sender to bring options_ up to date, as start() and socialMedia() do.
void KWResizePanel::changed(QObject* sender) {
    if (loading_) return;
    // Once the user has touched the box, saveOptions() stores its state even if an override had
    // set it at first.
    if (sender == resizeEnabled) resizeExplicit_ = true;
    options_.resizeEnabled = resizeEnabled->isChecked();
    options_.convertRAW = rawSource->currentIndex() == 1;
    options_.bitDepth = depth->currentIndex() == 1 ? 16 : 8;
    options_.colorSpace = colorSpace->currentText().isEmpty() ? "sRGB" : colorSpace->currentText().toStdString();
    options_.axis = axis->currentIndex();
    const QString size = pixels->text().trimmed();
    std::uint64_t parsed = 0;
    // Text that does not parse gives 0 instead of silently keeping the last valid size.
    options_.pixels = KWParseExportNumber(size.toStdString(), parsed) ? parsed : 0;
    options_.format = kFormats[std::max(0, format->currentIndex())];
    options_.quality = static_cast<std::uint64_t>(quality->value());
    options_.lossless = lossless->isChecked();
    options_.rename = naming->currentIndex() == 1;
    options_.prefix = prefix->text().toStdString();
    options_.digits = digits->currentIndex() <= 0 ? 0 : static_cast<std::uint64_t>(digits->currentIndex() + 1);
    options_.extraZero = extra->isChecked();
    options_.allowUpscale = upscale->isChecked();
    options_.copyMetadata = metadataCheckbox->isChecked();
    options_.tiffCompression = compression->currentIndex() == 1 ? 8 : compression->currentIndex() == 2 ? 1 : 5;

    upscale->setEnabled(options_.resizeEnabled);
    pixels->setEnabled(options_.resizeEnabled);
    axis->setEnabled(options_.resizeEnabled);
    const bool jpg = options_.format == "jpg", webp = options_.format == "webp", tiff = options_.format == "tiff";
    // Quality counts for JPG and for WebP that is not lossless. For PNG, TIFF and lossless WebP
    // the slider is disabled and the value reads "Lossless".
    const bool qualityApplies = jpg || (webp && !options_.lossless);
    quality->setEnabled(qualityApplies);
    qualityValue->setText(qualityApplies ? QStringLiteral("%1%").arg(options_.quality) : QStringLiteral("Lossless"));
    lossless->setVisible(webp);
    depth->setVisible(tiff);
    compression->setVisible(tiff);
    QString warning;
    // The embedded JPEG is pointed out only for TIFF, where a 16 bit file could suggest more tonal
    // detail than its source has. The LibRaw notice appears for each format.
    if (containsRAW_ && !options_.convertRAW && tiff)
        warning = QStringLiteral("TIFF uses the embedded JPEG. This is not RAW conversion: JPEG detail and tonal limits "
                                 "remain, including in 16 bit TIFF.");
    else if (containsRAW_ && options_.convertRAW)
        warning = QStringLiteral("LibRaw conversion may look different from the camera JPEG.");
    sourceWarning->setText(warning);
    prefix->setEnabled(options_.rename);
    digits->setEnabled(options_.rename);
    // The extra zero can be chosen only with automatic digits; a fixed digit count disables it.
    extra->setEnabled(options_.rename && options_.digits == 0);
    refreshNumbering();
}

// Finds the lowest start number that is free in the output folders, without blocking the window.
// It ends in updateNumberingControls() at once, and again when a scan it started delivers its
// result.
void KWResizePanel::refreshNumbering() {
    if (!options_.rename) {
        // Raising the generation makes a scan that is still running drop its result, so it can't
        // bring numbering state back after renaming was switched off.
        ++numberingGeneration_;
        scannedPrefix_.reset();
        scannedFolder_.reset();
        scanned_ = false;
        checkingNumbers_ = false;
        numberingError_.reset();
        updateNumberingControls();
        return;
    }
    // changed() gets here for each edit, even each step of the quality slider. The folders are
    // read again only if the prefix or chosen folder differs, or if scanned_ was cleared to force
    // it.
    if (scanned_ && scannedPrefix_ == options_.prefix && scannedFolder_ == options_.outputFolder) {
        updateNumberingControls();
        return;
    }
    scanned_ = true;
    scannedPrefix_ = options_.prefix;
    scannedFolder_ = options_.outputFolder;
    checkingNumbers_ = true;
    numberingError_.reset();
    // Typing a prefix can start several scans. If the scan for "a" has generation 5 and the one
    // for "ab" has 6, the result of 5 is ignored even if it arrives last.
    const std::uint64_t generation = ++numberingGeneration_;
    updateNumberingControls();
    const std::weak_ptr<bool> alive = alive_;
    const QPointer<KWResizePanel> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated)
        .addOperation([alive, self, generation, paths = inputs_, recipe = options_] {
            std::optional<std::string> failure;
            std::uint64_t last = 0;
            unsigned padding = 0;
            for (const auto& [folder, sequence] : KWReadExportSequencesForOptions(paths, recipe)) {
                if (sequence.error) {
                    // Only the first error is kept for display. The loop goes on, but one
                    // unreadable folder is enough to block a renamed export through
                    // numberingError_.
                    if (!failure) failure = sequence.error;
                    continue;
                }
                // One start number serves all the folders, so the highest number counts. If one
                // folder ends at 12 and another at 40, the export starts at 41 in both.
                last = std::max(last, sequence.lastNumber);
                padding = std::max(padding, sequence.padding);
            }
            // Adding 1 to the largest 64-bit value would wrap to 0, so that value is kept. If no
            // number was found, last is 0 and the minimum becomes 1.
            const std::uint64_t minimum =
                last == std::numeric_limits<std::uint64_t>::max() ? last : std::max<std::uint64_t>(1, last + 1);
            kw::post_to_main([alive, self, generation, failure, minimum, padding] {
                if (alive.expired() || !self || self->numberingGeneration_ != generation) return;
                self->checkingNumbers_ = false;
                self->minimumNumber_ = minimum;
                self->existingPadding_ = padding;
                self->numberingError_ = failure;
                // A new scan replaces a start number the user had set, since that number belonged
                // to another prefix or folder.
                self->options_.startNumber = minimum;
                self->showError(failure.value_or(""));
                self->updateNumberingControls();
                // Set by start() when the originals were moved and the numbers had to be read
                // again. The flag is cleared before the call, so one scan resumes the export at
                // most once, and a failed scan doesn't resume it.
                if (self->resumeAfterNumbers_) {
                    self->resumeAfterNumbers_ = false;
                    if (!failure) self->start();
                }
            });
        });
}

void KWResizePanel::updateNumberingControls() {
    // Both setMinimum() and setValue() can emit valueChanged, which would call changeStartNumber()
    // and from there this method again.
    loading_ = true;
    startNumber->setText(QString::number(options_.startNumber));
    // Limited to INT_MAX for the int stepper. options_.startNumber and the text field keep the
    // full value.
    numberStepper->setMinimum(static_cast<int>(std::min<std::uint64_t>(std::max<std::uint64_t>(1, minimumNumber_), INT_MAX)));
    numberStepper->setValue(static_cast<int>(std::min<std::uint64_t>(options_.startNumber, INT_MAX)));
    loading_ = false;
    const bool numbersReady = options_.rename && !checkingNumbers_ && !numberingError_;
    numberStepper->setEnabled(numbersReady);
    startNumber->setEnabled(numbersReady);
    // Without renaming, Export doesn't wait for the folders. With it, the button stays off during
    // a scan and after a failed one.
    startButton->setEnabled(!preparingOriginals_ && (!options_.rename || numbersReady));
    if (!options_.rename) numberingHint->clear();
    else if (checkingNumbers_) numberingHint->setText(QString::fromUtf8("Checking output folders\u2026"));
    else if (numberingError_) numberingHint->setText(QStringLiteral("Cannot check output folder"));
    else numberingHint->setText(QStringLiteral("Minimum: %1").arg(minimumNumber_));
    if (inputs_.empty()) {
        preview->clear();
        return;
    }
    if (options_.rename && checkingNumbers_) {
        preview->setText(QString::fromUtf8("Checking the next available number\u2026"));
        return;
    }
    // The example describes the first photo only; others can go to different folders when each
    // photo's own folder is used.
    const auto folder = KWExportFolder(inputs_.front(), options_);
    const std::uint64_t folderCount = host_.batch ? KWBatchFolderCount(host_.batch->folderCounts) : 0;
    KWResizeOptions example = options_;
    if (options_.rename)
        example.digits = std::max<std::uint64_t>(
            existingPadding_, KWPadding(options_, folderCount, options_.startNumber + inputs_.size() - 1));
    preview->setText(q("Example: " + (folder ? lastComponent(*folder) : std::string("Choose destination")) + " / " +
                       KWExportName(inputs_.front(), example, options_.startNumber, folderCount, inputs_.size())));
}

// Takes the number from the stepper or from the text field and raises it to the scanned minimum.
// With a minimum of 41, typing 60 gives 60, while 7 or text that is no number gives 41.
void KWResizePanel::changeStartNumber(bool fromStepper) {
    std::uint64_t value = minimumNumber_;
    if (fromStepper) {
        value = static_cast<std::uint64_t>(numberStepper->value());
    } else {
        std::uint64_t parsed = 0;
        if (KWParseExportNumber(startNumber->text().trimmed().toStdString(), parsed)) value = parsed;
    }
    options_.startNumber = std::max<std::uint64_t>(std::max(value, minimumNumber_), 1);
    updateNumberingControls();
}

// Rebuilds the list from options_. changeDestination() depends on its layout: the two fixed
// entries at 0 and 1, then a chosen folder if there is one, a separator, and "Choose Folder…"
// last.
void KWResizePanel::updateDestinationMenu() {
    destination->clear();
    destination->addItem(QStringLiteral("Each photo's folder / output"));
    destination->addItem(QStringLiteral("Shoot folder / Export (Social for preset)"));
    const bool workflow = host_.defaults && KWWorkflowEnabled(*host_.defaults);
    // The shoot folder entry stays visible but can't be picked while the workflow is off or there
    // are no defaults to ask.
    if (auto* model = qobject_cast<QStandardItemModel*>(destination->model()))
        if (QStandardItem* item = model->item(1)) item->setEnabled(workflow);
    int chosen = -1;
    if (options_.outputFolder && !options_.outputFolder->empty()) {
        chosen = destination->count();
        destination->addItem(q(tildeAbbreviated(*options_.outputFolder)));
    }
    destination->insertSeparator(destination->count());
    destination->addItem(QString::fromUtf8("Choose Folder\u2026"));
    // A chosen folder takes precedence over the destination mode.
    destination->setCurrentIndex(chosen >= 0 ? chosen : options_.destinationMode != 0 ? 1 : 0);
}

void KWResizePanel::changeDestination(int index) {
    if (index == destination->count() - 1) {
        // The chooser opens at the folder chosen earlier, else at the folder of the first photo,
        // else at the home folder.
        const std::string start = options_.outputFolder ? *options_.outputFolder
                                  : inputs_.empty()     ? QDir::homePath().toStdString()
                                                        : QFileInfo(q(inputs_.front())).absolutePath().toStdString();
        auto* chooser = new QFileDialog(this, QStringLiteral("Choose the folder for the resized copies."), q(start));
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        // By now the box shows "Choose Folder…" as its current item. If the chooser is cancelled,
        // rebuilding the menu brings back the destination that is still in force.
        QObject::connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
            const QStringList chosen = chooser->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty())
                setOutputFolder(QFileInfo(chosen.front()).canonicalFilePath().toStdString());
            else updateDestinationMenu();
        });
        // open() returns at once, so the choice is handled in the finished handler above.
        chooser->open();
        return;
    }
    // What remains is the folder already chosen, or the separator, and neither changes anything.
    if (index != 0 && index != 1) return;
    options_.outputFolder.reset();
    options_.destinationMode = static_cast<std::uint64_t>(index);
    // Neither fixed destination has an output folder, so refreshNumbering() could not tell a
    // switch between them by comparing folders. Clearing the flag forces the scan.
    scanned_ = false;
    updateDestinationMenu();
    refreshNumbering();
}

// An empty path goes back to each photo's own folder. A change of folder is noticed by
// refreshNumbering() itself, which compares it with the one scanned last.
void KWResizePanel::setOutputFolder(const std::string& path) {
    if (path.empty()) {
        options_.outputFolder.reset();
        options_.destinationMode = 0;
    } else {
        // Cleaning gives one spelling per folder, /a/b/../c/ becoming /a/c, so that the comparison
        // with the scanned folder is not misled by the form of the path.
        options_.outputFolder = QDir::cleanPath(q(path)).toStdString();
        options_.destinationMode = 2;
    }
    showError("");
    updateDestinationMenu();
    refreshNumbering();
}

void KWResizePanel::showError(const std::string& text) { error->setText(q(text)); }

// Stores a copy, so putting the remembered Resize setting back doesn't affect the export at hand.
// If the sheet was opened with resizing forced on and the user left the box alone, the earlier
// setting is what gets stored.
void KWResizePanel::saveOptions() {
    if (!host_.defaults) return;
    KWResizeOptions saved = options_;
    if (resizeOverride_ && !resizeExplicit_) saved.resizeEnabled = savedResizeEnabled_;
    saved.save(*host_.defaults);
}

// Checks everything anew on each pass, because it is also called again once the originals are
// settled and when a scan finishes. Only a pass with originalsPrepared_ set gets to startJob().
void KWResizePanel::start() {
    if (preparingOriginals_) return;
    // Takes over a start number that is still being typed. It runs before changed(), which may
    // find a new prefix and begin another scan.
    changeStartNumber(false);
    changed();
    if (auto refused = options_.validationError()) return showError(*refused);
    // The button state alone is not enough: the call of changed() just above may have started a
    // scan, and its minimum must be known before files are named.
    if (options_.rename && (checkingNumbers_ || numberingError_))
        return showError(numberingError_.value_or("Wait for output folder numbering to finish."));
    if (options_.format == "webp" && !KWPrepareWebP()) return showError(KWWebPMissingMessage);
    // Folder recovery, a running batch, a folder operation or other file work holds the export
    // back. The sheet stays open and shows no message.
    if (KWFolderRecoveryPending() || (host_.batch && host_.batch->running()) || KWFolderOperationRunning() ||
        (host_.fileWorkRunning && host_.fileWorkRunning()))
        return;
    if (inputs_.empty()) return;
    if (!presetRun_) saveOptions();
    if (!originalsPrepared_) {
        // While this is set, start() and close() return at once, so the sheet can't be submitted
        // twice or closed before the answer arrives.
        preparingOriginals_ = true;
        startButton->setEnabled(false);
        const QPointer<KWResizePanel> self(this);
        KWPrepareOriginals(host_.originals, inputs_, host_.window,
                           [self](std::optional<std::vector<std::string>> paths) {
            if (!self) return;
            self->preparingOriginals_ = false;
            self->startButton->setEnabled(true);
            // Cancelled questions (or a failed move) leave the sheet open, nothing exported.
            if (!paths) return;
            self->originalsPrepared_ = true;
            // Different paths mean the originals now lie elsewhere, and output folders derived
            // from them may have changed too, so the numbers found earlier no longer count.
            const bool moved = *paths != self->inputs_;
            self->inputs_ = std::move(*paths);
            if (moved) {
                self->scanned_ = false;
                // Set before the scan starts, because the scan's result block reads it to continue
                // the export. Without renaming no scan runs, and start() is called directly below.
                self->resumeAfterNumbers_ = true;
                self->refreshNumbering();
                if (!self->checkingNumbers_) self->start();
                return;
            }
            self->start();
        });
        return;
    }
    startJob();
}

// Builds the job from copies of the inputs and options, publishes it in the batch state, closes
// the sheet and then starts it. Nothing the job needs may be read from the panel after close().
void KWResizePanel::startJob() {
    auto job = std::make_shared<KWBatchJob>();
    job->paths = inputs_;
    job->options = options_;
    std::shared_ptr<KWBatchState> batch = host_.batch ? host_.batch : std::make_shared<KWBatchState>();
    job->folderCounts = batch->folderCounts;
    batch->job = job;
    const std::weak_ptr<KWBatchJob> weakJob = job;
    const std::weak_ptr<KWBatchState> weakBatch = batch;
    // The batch holds the job and the job holds this callback, so strong pointers here would form
    // a cycle. The host's finish function is copied because the panel may be gone when the job
    // reports.
    job->changed = [weakJob, weakBatch, finish = host_.finishBatchMode] {
        const auto running = weakJob.lock();
        const auto state = weakBatch.lock();
        // Batch mode ends by itself only after complete success: 10 of 10 photos without an error.
        // A cancelled job, or one with a single failure, leaves the batch visible.
        if (running && !running->running && !running->cancelled && running->errors.empty() &&
            !running->paths.empty() && running->succeeded == running->paths.size()) {
            if (state) state->visible = false;
            if (finish) finish();
        }
        if (state && state->changed) state->changed();
    };
    close();
    job->start();
}

// Serves both Cancel and the start of a job. Valid options are stored in either case, so
// cancelling keeps the user's edits for the next time, except in a preset run.
void KWResizePanel::close() {
    if (preparingOriginals_) return;
    // Makes a scan still under way drop its result, so it can't change the closed sheet or resume
    // an export.
    ++numberingGeneration_;
    resumeAfterNumbers_ = false;
    if (!presetRun_ && !options_.validationError()) saveOptions();
    if (open_) {
        // Cleared before the sheet is ended, so a second close() does not end it again.
        open_ = false;
        KWEndSheet(this, 0);
    }
    hide();
    // The function is copied first, because the callback may delete the panel and host_ with it.
    // No member may be used after this call.
    if (auto closed = host_.closed) closed();
}

// Exports at once with fixed settings by writing them into the controls, so that the usual path
// through changed() and start() applies. The folder chosen in the sheet stays in force.
void KWResizePanel::socialMedia() {
    changed();
    // The user's own options are stored before the preset overwrites the controls. From then on
    // presetRun_ keeps start() and close() from storing the preset over them.
    if (!options_.validationError()) saveOptions();
    presetRun_ = true;
    const KWResizeOptions preset = KWResizeOptions::socialMedia();
    // Holds changed() back until all the controls are set, so it runs once on the complete preset
    // instead of on a mixture of old and new values.
    loading_ = true;
    rawSource->setCurrentIndex(0);
    resizeEnabled->setChecked(true);
    colorSpace->setCurrentIndex(0);
    depth->setCurrentIndex(0);
    axis->setCurrentIndex(0);
    pixels->setText(QStringLiteral("2048"));
    format->setCurrentIndex(0);
    quality->setValue(92);
    lossless->setChecked(false);
    naming->setCurrentIndex(0);
    upscale->setChecked(false);
    prefix->setText(q(preset.prefix));
    digits->setCurrentIndex(0);
    extra->setChecked(false);
    startNumber->setText(QStringLiteral("1"));
    compression->setCurrentIndex(0);
    loading_ = false;
    changed();
    // No control stands for this option and changed() leaves it alone, so it survives the second
    // changed() inside start().
    options_.social = true;
    start();
}
