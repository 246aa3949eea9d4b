#pragma once

#include "export/KWPrintView.h"

#include "platform/foundation/operation_queue.h"

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QPrintDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QDialog;
class QLabel;
class QPrintPreviewWidget;
class QPrinter;

/// The print dialog's extra page: a preview of the pages beside the photo options (layout,
/// rotate to fit, RAW source), the detail line of the page the preview shows and a note.
/// Title "Velmor Select".
class KWPrintOptionsView final : public QWidget {
    Q_OBJECT
public:
    KWPrintOptionsView(KWPrintView& printView, QPrinter* printer, QWidget* parent = nullptr);
    ~KWPrintOptionsView() override;

    QComboBox* layoutButton() const { return layoutButton_; }
    QComboBox* sourceButton() const { return sourceButton_; }
    QCheckBox* rotateButton() const { return rotateButton_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QPrintPreviewWidget* preview() const { return preview_; }

    /// Sets the detail line to the page the preview shows now.
    void showShownPageDetail();

private:
    KWPrintView& printView_;
    std::shared_ptr<KWPrintOptions> options_;
    QComboBox* layoutButton_ = nullptr;
    QComboBox* sourceButton_ = nullptr;
    QCheckBox* rotateButton_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QPrintPreviewWidget* preview_ = nullptr;
};

/// One print job: a "Preparing print preview…" sheet while the first page decodes on a
/// worker, the offer of the other source when a RAW's first page fails, the print dialog
/// as a sheet with the options page, the pages painted on a worker thread, and at the end
/// one call of `finished` with the failure text (empty when none, or when cancelled).
/// Main thread only, apart from what it runs on its workers.
class KWPhotoPrinting final : public QObject {
    Q_OBJECT
public:
    KWPhotoPrinting(std::vector<std::string> paths, bool fullRAW, KWPrintView::Decoder decoder = {});
    ~KWPhotoPrinting() override;

    const std::vector<std::string>& paths() const { return paths_; }
    KWPrintView& printView() { return *printView_; }
    KWPrintOptions& options() { return *options_; }
    /// The job's title: the file name of one photo, else "Velmor Select — N photos".
    QString jobTitle() const;
    /// The printer of the print dialog; null before it shows.
    QPrinter* printer() const { return printer_.get(); }
    /// The print dialog while it shows.
    QPrintDialog* printDialog() const { return dialog_; }

    void setFinished(std::function<void(const std::string&)> finished) { finished_ = std::move(finished); }

    /// Starts (or, after the other source was chosen, restarts) the job on `window`.
    void presentForWindow(QWidget* window);
    /// Cancels the first-page decode and ends its sheet.
    void cancelPreparation();
    /// Ends the job with `failure` (empty: none); any thread.
    void complete(const std::string& failure);

private:
    void preparationDone(const std::shared_ptr<kw::Operation>& operation);
    void offerAlternativeSource();
    void runPrintPanel();
    void printDialogDone(int result);

    std::vector<std::string> paths_;
    std::shared_ptr<KWPrintOptions> options_;
    std::shared_ptr<KWPrintView> printView_;
    QPointer<QWidget> window_;
    std::shared_ptr<QPrinter> printer_;
    QPointer<QPrintDialog> dialog_;
    QPointer<QDialog> progress_;
    std::shared_ptr<kw::Operation> preparation_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::function<void(const std::string&)> finished_;
    bool completed_ = false;
};
