#pragma once

// "Set as Default…": one settings sheet, made on first use and kept, presented on the
// window the command names. Main thread.

#include <memory>

class KWDefaultApplicationSettings;
class QWidget;

class KWDefaultApplicationController final {
public:
    KWDefaultApplicationController();
    ~KWDefaultApplicationController();

    /// Presents the settings on `window`, making them the first time.
    void present(QWidget* window);
    /// The settings, made on first use and reused; null before.
    KWDefaultApplicationSettings* settings() const { return settings_.get(); }

private:
    std::shared_ptr<KWDefaultApplicationSettings> settings_;
};
