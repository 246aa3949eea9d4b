#include "copying/widgets/KWCopyWorkflow.h"

#include "fileops/KWWorkflow.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/folder_rules.h"
#include "platform/kit/KWSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 360;

// The sheet's figures are bottom-up; Qt places from the top.
QRect frameOf(int x, int y, int w, int h, int height = kHeight) { return QRect(x, height - y - h, w, h); }

QLabel* label(QWidget* parent, const QString& text, QRect frame, int size, int lines = 1) {
    auto* result = new QLabel(text, parent);
    result->setGeometry(frame);
    QFont font = result->font();
    font.setPixelSize(size);
    result->setFont(font);
    result->setWordWrap(lines > 1);
    result->setAlignment(Qt::AlignLeft | (lines > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    return result;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string endingOf(const nlohmann::json& suffixes, const char* kind) {
    const auto found = suffixes.find(kind);
    return found != suffixes.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool isAbsoluteFolder(const std::string& path) { return !path.empty() && path.front() == '/' && KWIsFolder(path); }

// The sheet's Escape is its Cancel button.
class KWCopyPanel final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    std::function<void()> cancelled;
    void cancelOperation() override {
        if (cancelled) cancelled();
    }
};

}  // namespace

KWCopyWorkflow::KWCopyWorkflow(KWCopyWorkflowHost& host, std::function<void(const std::string&)> completion)
    : host_(host), completion_(std::move(completion)) {
    chooseFolder = [this](std::function<void(std::optional<std::string>)> chosen) { chooseWithPanel(std::move(chosen)); };
}

KWCopyWorkflow::~KWCopyWorkflow() {
    if (panel_) {
        KWEndSheet(panel_, 0);
        delete panel_.data();
    }
}

bool KWCopyWorkflow::show() {
    closed_ = false;
    if (host_.originalsMoveInterrupted()) {
        closed_ = true;
        host_.copyWorkflowClosed();
        host_.acknowledgeInterruptedOperations();
        return false;
    }
    suffixes_ = KWWorkflowSuffixes(host_.defaults());
    folder_ = host_.sourceFolder();
    root_ = KWWorkflowRoot(folder_, suffixes_, nullptr);
    last_ = host_.lastDestination();

    auto* panel = new KWCopyPanel(host_.mainWindow());
    panel_ = panel;
    panel_->setWindowTitle("Copy originals");
    panel_->setFixedSize(kWidth, kHeight);
    QWidget* content = panel_;
    const QString rootName = root_ ? QString::fromStdString(KWLastPathComponent(*root_)) : QString("Photographs");
    label(content, "Selecting: " + rootName, frameOf(24, 312, 552, 28), 20);
    summary_ = label(content, QString::fromUtf8("Checking folder\u2026"), frameOf(24, 279, 552, 24), 12);
    QLabel* source = label(content, "Source folder: " + QString::fromStdString(folder_), frameOf(24, 239, 552, 36), 12, 2);
    source->setToolTip(QString::fromStdString(folder_));
    destination_ = new QComboBox(content);
    destination_->setGeometry(frameOf(24, 207, 552, 28));
    name_ = new QLineEdit(content);
    name_->setGeometry(frameOf(24, 170, 552, 26));
    error_ = label(content, QString(), frameOf(24, 65, 552, 94), 12, 5);
    error_->setForegroundRole(QPalette::PlaceholderText);
    auto* names = new QPushButton(QString::fromUtf8("Folder names\u2026"), content);
    names->setGeometry(frameOf(24, 20, 180, 26));
    names->setAutoDefault(false);
    cancel_ = new QPushButton("Cancel", content);
    cancel_->setGeometry(frameOf(356, 20, 100, 26));
    cancel_->setAutoDefault(false);
    start_ = new QPushButton("Start", content);
    start_->setGeometry(frameOf(466, 20, 110, 26));
    start_->setDefault(true);

    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    auto guarded = [weak](auto action) {
        return [weak, action](auto&&...) {
            if (auto self = weak.lock()) action(*self);
        };
    };
    QObject::connect(names, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.folderNames(); }));
    QObject::connect(cancel_, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.cancel(); }));
    QObject::connect(start_, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.start(); }));
    QObject::connect(destination_, qOverload<int>(&QComboBox::activated), panel_, [weak](int index) {
        if (auto self = weak.lock()) self->destinationChanged(index);
    });
    panel->cancelled = [weak] {
        if (auto self = weak.lock()) self->cancel();
    };
    QObject::connect(name_, &QLineEdit::returnPressed, panel_, guarded([](KWCopyWorkflow& w) { w.start(); }));

    updateProposal();
    const bool begun = KWBeginSheet(host_.mainWindow(), panel_, [weak](int) {
        // Escape ends the panel as a cancel.
        if (auto self = weak.lock(); self && !self->closed_) self->cancel();
    });
    if (!begun) {
        closed_ = true;
        delete panel_.data();
        host_.copyWorkflowClosed();
        return false;
    }
    if (!KWWorkflowEnabled(host_.defaults())) destinationChanged(destination_->count() - 1);
    return true;
}

void KWCopyWorkflow::updateProposal() {
    suffixes_ = KWWorkflowSuffixes(host_.defaults());
    root_ = KWWorkflowRoot(folder_, suffixes_, nullptr);
    suggested_.reset();
    if (KWWorkflowEnabled(host_.defaults()) && root_) {
        const std::string rootName = KWLastPathComponent(*root_);
        suggested_ = *root_ + "/" + rootName + endingOf(suffixes_, "Selected");
    }
    destination_->clear();
    destination_->addItem(suggested_ ? "Suggested Selected folder" : QString::fromUtf8("Choose a folder\u2026"));
    hasLastItem_ = last_ && last_ != suggested_ && isAbsoluteFolder(*last_);
    if (hasLastItem_) destination_->addItem(QString::fromStdString("Last used: " + *last_));
    destination_->addItem(QString::fromUtf8("Other folder\u2026"));
    destination_->setCurrentIndex(0);
    name_->setText(suggested_ ? QString::fromStdString(KWLastPathComponent(*suggested_)) : QString());
    name_->setEnabled(suggested_.has_value());
    manual_.reset();
    if (suggested_) {
        error_->setText(QString::fromStdString(*suggested_ + "\nExport: " + endingOf(suffixes_, "Export") +
                                               QString::fromUtf8(" \u00B7 Social: ").toStdString() +
                                               endingOf(suffixes_, "Social") + "\nFolders are created only when used."));
    } else {
        error_->setText("Choose a destination folder.");
    }
    // Moving loose originals into their own folder is offered once the originals move
    // exists; until then the sheet always copies straight into the chosen folder.
    const bool quiet = host_.quiet();
    const bool loadFailed = host_.originalsMoveInterrupted();
    start_->setText("Start");
    summary_->setText(QString("%1 photographs \u00B7 selected copies keep the source format").arg(host_.photoCount()));
    start_->setEnabled(quiet && !loadFailed);
}

void KWCopyWorkflow::destinationChanged(int index) {
    const bool chooser = index == destination_->count() - 1 || (index == 0 && !suggested_);
    if (chooser) {
        const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
        chooseFolder([weak](std::optional<std::string> path) {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            if (!path) {
                self->destination_->setCurrentIndex(0);
                return;
            }
            self->manual_ = *path;
            self->name_->setText(QString::fromStdString(*path));
            self->name_->setEnabled(false);
            self->error_->setText(QString::fromStdString(*path));
            KWAnnounceFolder(*path);
            if (!KWWorkflowEnabled(self->host_.defaults())) self->accept(*path);
        });
        return;
    }
    if (index == 0) {
        manual_.reset();
        name_->setText(QString::fromStdString(KWLastPathComponent(*suggested_)));
        name_->setEnabled(true);
        error_->setText(QString::fromStdString(*suggested_));
    } else if (index == 1 && hasLastItem_) {
        manual_ = last_;
        name_->setText(QString::fromStdString(*last_));
        name_->setEnabled(false);
        error_->setText(QString::fromStdString(*last_));
    }
}

void KWCopyWorkflow::chooseWithPanel(std::function<void(std::optional<std::string>)> chosen) {
    auto* dialog = new QFileDialog(panel_.data());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (root_) dialog->setDirectory(QString::fromStdString(*root_));
    const bool begun = KWBeginSheet(panel_.data(), dialog, [dialog, chosen](int response) {
        std::optional<std::string> path;
        if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
        dialog->deleteLater();
        chosen(path);
    });
    if (!begun) {
        delete dialog;
        chosen(std::nullopt);
    }
}

void KWCopyWorkflow::start() {
    if (!start_->isEnabled() || closed_) return;
    const std::string n = trimmed(name_->text().toStdString());
    std::optional<std::string> target;
    if (manual_) {
        target = manual_;
    } else if (root_ && !n.empty() && n.find_first_of("/:\n\r") == std::string::npos && n != "." && n != "..") {
        target = *root_ + "/" + n;
    }
    if (!target || *target == folder_) {
        error_->setText("Choose another destination folder with a valid name.");
        return;
    }
    accept(*target);
}

void KWCopyWorkflow::accept(const std::string& target) {
    std::optional<std::string> root;
    if (!manual_ && suggested_ && target == *suggested_) root = root_;
    host_.acceptCopyDestination(target, root, !isAbsoluteFolder(target));
    auto completion = std::move(completion_);
    completion_ = nullptr;
    // The host may drop the last reference while closing.
    auto keep = shared_from_this();
    cancel();
    if (completion) completion(target);
}

void KWCopyWorkflow::cancel() {
    if (closed_) return;
    closed_ = true;
    if (panel_) {
        KWEndSheet(panel_, 0);
        panel_->hide();
        panel_->deleteLater();
    }
    host_.copyWorkflowClosed();
}

void KWCopyWorkflow::folderNames() {
    if (!panel_) return;
    auto* box = new QMessageBox(panel_.data());
    box->setText("Folder names");
    box->setInformativeText("Endings apply to future suggestions. Existing folders keep their names.");
    QPushButton* save = box->addButton("Save", QMessageBox::AcceptRole);
    box->addButton("Cancel", QMessageBox::RejectRole);
    box->setDefaultButton(save);

    auto* accessory = new QWidget;
    accessory->setFixedSize(440, 274);
    const char* kinds[] = {"Originals", "Selected", "Export", "Social"};
    std::vector<QLineEdit*> fields;
    for (int i = 0; i < 4; ++i) {
        const int y = 238 - 34 * i;
        label(accessory, kinds[i], frameOf(0, y, 110, 24, 274), 12);
        auto* field = new QLineEdit(QString::fromStdString(endingOf(suffixes_, kinds[i])), accessory);
        field->setGeometry(frameOf(120, y, 320, 24, 274));
        fields.push_back(field);
    }
    auto* suggest = new QCheckBox("Suggest folder structure", accessory);
    suggest->setGeometry(frameOf(0, 87, 400, 26, 274));
    suggest->setChecked(KWWorkflowEnabled(host_.defaults()));
    label(accessory, "Original files", frameOf(0, 50, 110, 24, 274), 12);
    auto* originals = new QComboBox(accessory);
    originals->setGeometry(frameOf(120, 50, 320, 26, 274));
    originals->addItems({"Ask for each new folder", "Keep originals in place", "Move originals automatically"});
    originals->setCurrentIndex(std::clamp(KWOriginalsPreference(host_.defaults()), 0, 2));
    label(accessory, "Folders previously kept in place stay excluded from moves.", frameOf(0, 8, 440, 32, 274), 11, 2);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());

    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    KWBeginSheet(panel_.data(), box, [weak, box, save, fields, suggest, originals](int) {
        const bool saved = box->clickedButton() == save;
        box->deleteLater();
        auto self = weak.lock();
        if (!self || !saved) return;
        nlohmann::json endings = nlohmann::json::object();
        const char* names[] = {"Originals", "Selected", "Export", "Social"};
        for (int i = 0; i < 4; ++i) endings[names[i]] = " " + trimmed(fields[i]->text().toStdString());
        if (auto problem = KWValidateSuffixes(endings)) {
            self->error_->setText(QString::fromStdString(*problem));
            return;
        }
        kw::Defaults& defaults = self->host_.defaults();
        defaults.setObject("workflowSuffixes", endings);
        defaults.setBool("suggestFolderStructure", suggest->isChecked());
        KWSetOriginalsPreference(defaults, originals->currentIndex());
        self->updateProposal();
    });
}
