/*
 * Builds the settings step's views and runs the account round trips behind them. Opening the page
 * goes from showSettings() through connectSettings() to the sign-in, then a profile request and,
 * for a partner, a price book request; saveSettings() leads to finishSettings(), which goes back
 * to the step kept in settingsReturnStep. Requests run on a background queue and their replies are
 * posted to the main queue, where state_ is changed and refresh() redraws from it.
 * state_.signingIn guards the connection: it is set before the sign-in starts, and
 * connectSettings() does nothing while it is set, so the early exits must clear it.
 */
#include "gallery/wizard/widgets/KWGallerySettingsPage.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/wizard/KWGalleryAccountProfile.h"
#include "gallery/wizard/KWGalleryPriceModel.h"
#include "gallery/wizard/widgets/KWGalleryPageControls.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QLabel>
#include <QLineEdit>

namespace jr = kw::json_read;

namespace {

QColor secondary() { return KWSecondaryLabelColor(KWAppearance::dark); }

// The work runs off the main thread, so it must leave state_ and the widgets alone. Callers
// capture the values they need by copy and return through kw::post_to_main before they touch the
// panel.
void in_background(std::function<void()> work) {
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation(std::move(work));
}

// The account card's second line: who is connected and what the account may do.
QString account_subtitle(const KWGalleryPanelState& state) {
    // Tested first because the name and partner fields count only once a profile is known.
    // connectSettings() clears the flag, so this sentence is also shown while a connection is
    // under way.
    if (!state.accountProfileKnown) return QStringLiteral("Sign in to Velmor Gallery to save your sharing preferences.");
    const QString name = state.studioName.empty() ? QStringLiteral("Your account") : QString::fromStdString(state.studioName);
    QString status;
    if (state.isPartner) {
        status = QStringLiteral("Approved partner");
    } else {
        const nlohmann::json& o = state.directSalesOpportunity;
        std::int64_t profit = KWJSONInteger(jr::member(o, "latest_profit_minor"));
        // Only a latest profit of exactly 0 gives way to the potential one. With latest 0 and
        // potential 1250 the offer is shown for 1250; with latest -5 the potential is not read,
        // the test below fails and partnerStatus picks the text.
        if (profit == 0) profit = KWJSONInteger(jr::member(o, "potential_profit_minor"));
        if (profit > 0)
            status = QStringLiteral("Client ordered! Apply as partner to earn +%1 next time")
                         .arg(QString::fromStdString(KWEurString(profit)));
        else if (state.partnerStatus == "pending") status = QStringLiteral("Partner application pending");
        else if (state.partnerStatus == "rejected") status = QStringLiteral("Partner application declined");
        else status = QStringLiteral("Prints sold by Velmor Gallery");
    }
    return name + QStringLiteral(" \u00B7 ") + status;
}

// Null when the panel has no content for the settings step or it is of another type, so callers
// test the result before using it.
KWGallerySettingsPage* settings_page(const KWGalleryPanel& panel) {
    return dynamic_cast<KWGallerySettingsPage*>(panel.stepContent(KWGalleryStepSettings));
}

}  // namespace

KWGallerySettingsPage::KWGallerySettingsPage(KWGalleryPanel& panel, QWidget* page) : KWGalleryStepContent(panel, page) {
    // The panel gives the settings page its own 664 x 360 frame in the compact window.
    view_ = new QWidget(page);
    // Sized before the cards are placed, since their frames are computed against view_. The y
    // values count up from the bottom: in the account card the title is at 56 and the line below
    // it at 16. The account card spans 260 to 352 and the defaults card 114 to 246, a gap of 14.
    view_->setGeometry(0, 0, 664, 360);

    accountCard_ = KWGalleryPageCard(view_, KWGalleryFrame(view_, 0, 260, 664, 92));
    accountTitle_ = KWGalleryPageLabel(accountCard_, KWGalleryFrame(accountCard_, 20, 56, 420, 20),
                                       QStringLiteral("Velmor Gallery account"), 13, QFont::DemiBold);
    accountSubtitle_ = KWGalleryPageLabel(accountCard_, KWGalleryFrame(accountCard_, 20, 16, 430, 34), {}, 12.5,
                                          QFont::Normal, secondary(), Qt::AlignLeft | Qt::AlignTop, true);
    accountButton_ = KWGalleryPageButton(accountCard_, KWGalleryFrame(accountCard_, 466, 33, 178, 26),
                                         QStringLiteral("Connect Account\u2026"));
    // The panel is also the connection's context object, so Qt drops the connection when the panel
    // goes and the captured reference is not used after that.
    QObject::connect(accountButton_, &QPushButton::clicked, &panel, [&panel] { panel.connectSettings(); });

    defaultsCard_ = KWGalleryPageCard(view_, KWGalleryFrame(view_, 0, 114, 664, 132));
    protectGallery_ = KWGalleryPageCheckbox(defaultsCard_, KWGalleryFrame(defaultsCard_, 20, 92, 600, 26),
                                            QStringLiteral("Use a password by default"), 13);
    protectGallery_->setChecked(true);
    KWGalleryPageLabel(defaultsCard_, KWGalleryFrame(defaultsCard_, 40, 70, 580, 18),
                       QStringLiteral("Clients enter the password before viewing the gallery."), 11.5, QFont::Normal,
                       secondary());
    salesCheck_ = KWGalleryPageCheckbox(defaultsCard_, KWGalleryFrame(defaultsCard_, 20, 38, 600, 26),
                                        QStringLiteral("Framed prints included in every gallery"), 13);
    // Checked and disabled because it states a fact and offers no choice. showSettings() sets both
    // again, and finishSettings() does not read it.
    salesCheck_->setChecked(true);
    salesCheck_->setEnabled(false);
    KWGalleryPageLabel(defaultsCard_, KWGalleryFrame(defaultsCard_, 40, 16, 580, 18),
                       QStringLiteral("Framed print ordering is always enabled and funds free galleries and Velmor Select."),
                       11.5, QFont::Normal, secondary());

    markupLabel_ = KWGalleryPageLabel(view_, KWGalleryFrame(view_, 0, 62, 160, 20),
                                      QStringLiteral("Your default markup (%)"), 13);
    markupField_ = KWGalleryPageInput(view_, KWGalleryFrame(view_, 166, 58, 96, 28), QStringLiteral("100.00"),
                                      Qt::AlignRight | Qt::AlignVCenter, KWSystemFont(13));
    markupField_->setAccessibleName(QStringLiteral("Your default markup (%)"));

    accountObserver_ = kw::NotificationCenter::defaultCenter().addObserver(
        KWGalleryAccountDidChangeNotification, nullptr, [&panel](const kw::Notification&) {
            // Posted on the main queue; the panel lives for the process.
            panel.handleAccountDidChange();
        });
}

// Reads the state and leaves the markup text and the checkboxes alone, so a refresh in the middle
// of editing does not wipe what the user has typed or ticked.
void KWGallerySettingsPage::update() {
    const KWGalleryPanelState& state = panel().state();
    accountButton_->setEnabled(!state.signingIn);
    accountButton_->setText(state.accountProfileKnown ? QStringLiteral("Refresh Account")
                                                      : QStringLiteral("Connect Account\u2026"));
    accountSubtitle_->setText(account_subtitle(state));
    markupLabel_->setVisible(state.isPartner);
    markupField_->setVisible(state.isPartner);
    // Without a loaded price book there is nothing to save a markup into, so a partner whose book
    // failed to load sees the field but cannot edit it.
    markupField_->setEnabled(!state.settingsPricebook.is_null() && !state.signingIn);
}

// ---- The panel's account operations -------------------------------------------------------

void KWGalleryPanel::connectAccount(std::function<void(std::optional<KWError>)> completion) {
    KWGalleryAccount::shared().connectFromWindow(static_cast<KWGalleryWindow>(window_), std::move(completion));
}

void KWGalleryPanel::applyAccountProfile(const nlohmann::json& profile) {
    if (KWGalleryApplyAccountProfile(state_, profile)) KWGallerySyncAuthorFieldWithAccount(state_, fieldServices_);
}

// Nothing happens when there was no profile to forget. With the window hidden the profile is still
// forgotten, but no request is sent.
void KWGalleryPanel::handleAccountDidChange() {
    if (!KWGalleryForgetAccountProfile(state_)) return;
    if (!window_->isVisible()) return;
    if (state_.step == KWGalleryStepPrintPrices) retryGalleryPrices();
    else loadStudioAndExample();
}

// The draft's identifier is taken now and compared when the reply arrives: a reply asked for under
// draft A is dropped if draft B is open by then. A failed request travels on as null JSON, so
// KWGalleryApplyStudioReply judges success and failure alike.
void KWGalleryPanel::loadStudioAndExample() {
    const std::string draftID = state_.draft.identifier();
    in_background([this, draftID] {
        KWResult<nlohmann::json> me = KWGalleryAccountRequest("GET", "/me", std::nullopt);
        nlohmann::json reply = me ? std::move(*me) : nlohmann::json();
        kw::post_to_main([this, draftID, reply = std::move(reply)] {
            if (state_.draft.identifier() != draftID) return;
            const KWGalleryStudioOutcome outcome = KWGalleryApplyStudioReply(state_, reply);
            // The status is shown even for a reply that was not applied; storing and redrawing
            // follow only an applied one.
            if (outcome.status) setStatusText(*outcome.status);
            if (!outcome.applied) return;
            KWGallerySyncAuthorFieldWithAccount(state_, fieldServices_);
            store();
            refresh();
        });
    });
}

void KWGalleryPanel::showSettings() {
    showWindow();
    // The window comes forward even when busy, but the step must not change under an upload, a
    // preparation or a sign-in. A store() that fails also keeps the user on the current step.
    if (state_.uploading || state_.preparing || state_.signingIn) return;
    if (!store()) return;
    // Remembering the settings step itself would make finishSettings() return to this page. Opened
    // from the prices step it returns there; opened while already on settings it returns to the
    // photos.
    state_.settingsReturnStep = state_.step == KWGalleryStepSettings ? KWGalleryStepPhotos : state_.step;
    state_.step = KWGalleryStepSettings;
    state_.settingsPricebook = nullptr;
    if (KWGallerySettingsPage* page = settings_page(*this)) {
        // Read from the saved defaults at each opening, so a tick that was never saved does not
        // linger. It has to be done here because update() does not set the checkboxes.
        page->protectGallery()->setChecked(KWGalleryPasswordByDefault(KWGalleryAccount::sharingDefaults()));
        page->salesCheck()->setChecked(true);
        page->salesCheck()->setEnabled(false);
    }
    refresh();
    connectSettings();
}

void KWGalleryPanel::connectSettings() {
    if (state_.signingIn) return;
    // Old results are cleared before the refresh, so the page shows the unconnected texts and a
    // disabled markup field instead of values from the previous connection.
    state_.accountProfileKnown = false;
    state_.settingsPricebook = nullptr;
    state_.settingsStatus = KWGalleryConnectingText;
    state_.signingIn = true;
    refresh();
    const std::string draftID = state_.draft.identifier();
    connectAccount([this, draftID](std::optional<KWError> error) {
        // Whatever became of the draft, the sign-in is over: a flag left set would keep
        // the wizard busy for good.
        if (state_.draft.identifier() != draftID || state_.discardWhenStopped) {
            state_.signingIn = false;
            refresh();
            return;
        }
        if (error) {
            state_.signingIn = false;
            state_.settingsStatus = error->message.empty() ? std::string(KWGalleryAccountLoadFailedText) : error->message;
            refresh();
            return;
        }
        in_background([this, draftID] {
            KWGallerySettingsReply reply;
            KWResult<nlohmann::json> me = KWGalleryAccountRequest("GET", "/me", std::nullopt);
            if (!me) {
                reply.error = me.error();
            } else {
                reply.profile = *me;
                // A reply without a usable is_partner counts as not a partner, and then no price
                // book is requested.
                if (jr::bool_value(jr::member(reply.profile, "is_partner")).value_or(false)) {
                    // A price book that fails to load is not reported: the page says prices
                    // are unavailable and still saves the sharing defaults.
                    KWResult<nlohmann::json> book = KWGalleryAccountRequest("GET", "/price-book", std::nullopt);
                    if (book && KWGalleryUsablePriceBook(*book)) reply.pricebook = *book;
                }
            }
            kw::post_to_main([this, draftID, reply = std::move(reply)] {
                if (state_.draft.identifier() != draftID) {
                    state_.signingIn = false;
                    refresh();
                    return;
                }
                const std::optional<std::string> markup = KWGalleryApplySettingsReply(state_, reply);
                if (state_.accountProfileKnown) KWGallerySyncAuthorFieldWithAccount(state_, fieldServices_);
                // The field is written only when the reply yields a markup; otherwise its text
                // stays as it was.
                if (markup)
                    if (KWGallerySettingsPage* page = settings_page(*this))
                        page->markupField()->setText(QString::fromStdString(*markup));
                refresh();
            });
        });
    });
}

// The plan picks one of four ways from the state and the typed markup. Only put sends the price
// book; finish saves the sharing defaults without a request, and invalid just redraws. Without a
// page the text is empty.
void KWGalleryPanel::saveSettings() {
    KWGallerySettingsPage* page = settings_page(*this);
    const std::string text = page ? page->markupField()->text().toStdString() : std::string();
    const KWGallerySettingsSavePlan plan = KWGalleryPlanSettingsSave(state_, text);
    switch (plan.action) {
    case KWGallerySettingsSaveAction::connect: return connectSettings();
    case KWGallerySettingsSaveAction::finish: return finishSettings();
    case KWGallerySettingsSaveAction::invalid: return refresh();
    case KWGallerySettingsSaveAction::put: break;
    }
    refresh();
    // The body is copied into the task because plan is gone by the time the task runs.
    in_background([this, body = plan.body] {
        KWResult<nlohmann::json> reply = KWGalleryAccountRequest("PUT", "/price-book", body);
        kw::post_to_main([this, reply = std::move(reply)] {
            // The save's reply is always applied: the price book is the account's, not the draft's.
            if (KWGalleryApplySettingsSaveReply(state_, reply)) {
                // Settings are left first and the profile is loaded again afterwards, even if
                // finishSettings() has closed the window. After a failure the page stays open with
                // the typed markup still in its field.
                finishSettings();
                loadStudioAndExample();
            } else {
                refresh();
            }
        });
    });
}

void KWGalleryPanel::finishSettings() {
    KWGallerySettingsPage* page = settings_page(*this);
    // Without a page to ask, the password default is on.
    const bool password = page == nullptr || page->protectGallery()->isChecked();
    KWGalleryAccount::saveSharingDefaults(KWGallerySharingDefaultsFor(state_, password));
    // The step is set back before the three calls below, so that they work on the step the user
    // returns to and not on settings.
    state_.step = state_.settingsReturnStep;
    loadFields();
    store();
    refresh();
    // A draft without photos leaves nothing to go back to, so the window closes.
    if (state_.draft.assets().empty()) window_->close();
}

void KWGalleryPanel::setStatusText(const std::string& text, bool error) {
    setStatus(text, error ? KWGalleryStatusTone::red : KWGalleryStatusTone::muted);
}
