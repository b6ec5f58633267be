/*
 * Shows the image cache's settings and changes them through the shared cache manager, keeping no
 * setting of its own. Loading puts the layout strip and the overlay switch at their stored
 * defaults; each appearance then works out the slider's range again and rewrites the size labels.
 * The slider and the overlay switch write as soon as they are changed, while the strip's choice is
 * written when the screen disappears. Clearing goes through a confirming alert, whose answer comes
 * back to this object as the alert's delegate.
 */
#include "SettingsViewController.h"

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/UI/TabStripView.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UISlider.h"
#include "Platform/UI/UISwitch.h"
#include "Platform/UI/WebPageViewController.h"

#include <QCoreApplication>
#include <QUrl>

namespace
{
OrbiskImageManager &cache()
{
    return OrbiskImageManager::sharedInstance();
}
} // namespace

SettingsViewController::SettingsViewController()
    : UIViewController(QStringLiteral("SettingsViewController"))
{
    setClassName(QStringLiteral("SettingsViewController"));
}

SettingsViewController::~SettingsViewController() = default;

bool SettingsViewController::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first call that returns true, so the base class sees only the names
    // that none of these took.
    return bindOutlet(name, "scrollView", object, m_scrollView) || bindOutlet(name, "form", object, m_form)
        || bindOutlet(name, "lblVersion", object, m_lblVersion)
        || bindOutlet(name, "lblCacheSize", object, m_lblCacheSize)
        || bindOutlet(name, "lblFreeSpace", object, m_lblFreeSpace)
        || bindOutlet(name, "lblMaxSize", object, m_lblMaxSize)
        || bindOutlet(name, "maxSizeSlider", object, m_maxSizeSlider)
        || bindOutlet(name, "overlaySwitch", object, m_overlaySwitch)
        || UIViewController::setOutlet(name, object);
}

// Ties selector texts to the handlers below. They are compared character for character, the colon
// included. True means handled; for any other selector the base class decides the answer.
bool SettingsViewController::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("maxSizeSliderChanged:"))
        maxSizeSliderChanged(sender);
    else if (selector == QLatin1String("overlaySwitchValueChanged:"))
        overlaySwitchValueChanged(sender);
    else if (selector == QLatin1String("clearImageCacheButtonTouched:"))
        clearImageCacheButtonTouched(sender);
    else if (selector == QLatin1String("getHelpButtonTouched:"))
        getHelpButtonTouched(sender);
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void SettingsViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // A width of 1 is narrower than the screen, so the form scrolls up and down but not sideways.
    if (m_scrollView) m_scrollView->setContentSize(CGSize(1, 480));
    if (m_lblVersion) m_lblVersion->setText(QCoreApplication::applicationVersion());

    // Compared unsigned, so a negative stored index also shows as the last item.
    const auto stored = quint32(cache().getViewportDefault());
    const bool pad = TavroAppDelegate::deviceIsIPad();
    // Index of the last item, so it has to stay one below the number of strings given to setItems.
    // A stored 3 opens as 3 on an iPad and as 1 elsewhere; a stored -1 reads as 4294967295 and is
    // cut the same way.
    const quint32 last = pad ? 3 : 1;
    m_viewportSelector
        = std::make_shared<TabStripView>(pad ? CGRect(347, 458, 132, 41) : CGRect(221, 321, 76, 41));
    m_viewportSelector->setItems(pad ? QStringList { "1", "2", "4", "6" } : QStringList { "1", "2" });
    m_viewportSelector->setSelectedIndex(int(stored > last ? last : stored));
    if (pad) {
        // The form's layout row lines up with the strip, which sits on the screen itself.
        if (m_form) m_form->setFrame(CGRect(126, 137, m_form->frame().width(), m_form->frame().height()));
        view()->addSubview(m_viewportSelector);
    } else if (m_scrollView) {
        // Here the strip scrolls along with the form, so its frame is in the scroll view's
        // coordinates.
        m_scrollView->addSubview(m_viewportSelector);
    }
    // The strip is narrower than its items: the chosen one is scrolled into sight.
    m_viewportSelector->layoutIfNeeded();
    if (UIButton *chosen = m_viewportSelector->buttonAtIndex(m_viewportSelector->selectedIndex()))
        m_viewportSelector->scrollRectToVisible(chosen->frame(), false);
    if (m_overlaySwitch) m_overlaySwitch->setOn(cache().getOverlayDefault());
}

void SettingsViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Read anew at each appearance and kept, because maxSizeSliderChanged turns the slider's
    // fraction back into a size with this same number.
    m_maxAllowableCacheSize = cache().getMaxAllowableCacheSize();
    if (m_maxSizeSlider) {
        // With no free space there is no range to offer (and nothing to divide by).
        const bool room = m_maxAllowableCacheSize > 0;
        m_maxSizeSlider->setEnabled(room);
        // The slider holds a fraction of the allowable size: a limit of 1,000 out of 4,000 gives
        // 0.25.
        m_maxSizeSlider->setValue(
            room ? float(double(cache().getMaxCacheSize()) / double(m_maxAllowableCacheSize)) : 0.0f);
    }
    displayStats();
    // Hides the bar again on the way back from the help page, which is opened with the bar shown.
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, animated);
}

void SettingsViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // No handler follows the strip's changes, so its index is stored here, also when the help page
    // merely covers the screen.
    if (m_viewportSelector) cache().setViewportDefault(m_viewportSelector->selectedIndex());
}

void SettingsViewController::maxSizeSliderChanged(UIObject *)
{
    // With a range of zero every slider position would become a limit of 0, so nothing is written
    // then.
    if (!m_maxSizeSlider || m_maxAllowableCacheSize == 0) return;
    // The slider reports once, on release: every value of a drag would trim the cache to it.
    const float product = float(m_maxAllowableCacheSize) * m_maxSizeSlider->value();
    // Converting a negative float to an unsigned integer is undefined, hence the cut at 0. With
    // 4,000 allowable and the slider at 0.25 the limit becomes 1,000.
    const quint64 limit = product <= 0.0f ? 0 : quint64(product);
    cache().setMaxCacheSize(limit, true);
    // A lower limit can shrink the cache as well, so all three labels are rewritten and not just
    // the maximum.
    displayStats();
}

void SettingsViewController::overlaySwitchValueChanged(UIObject *)
{
    if (m_overlaySwitch) cache().setOverlayDefault(m_overlaySwitch->isOn());
}

void SettingsViewController::displayStats()
{
    if (m_lblCacheSize)
        m_lblCacheSize->setText(QStringLiteral("Cache Size: ") + cache().getCacheSizeString());
    if (m_lblFreeSpace)
        m_lblFreeSpace->setText(QStringLiteral("Free Space: ") + cache().getFreeSpaceString());
    if (m_lblMaxSize)
        m_lblMaxSize->setText(QStringLiteral("Maximum Size: ")
            + OrbiskImageManager::getFriendlySizeString(cache().getMaxCacheSize()));
}

void SettingsViewController::clearImageCacheButtonTouched(UIObject *)
{
    // Nothing is deleted yet: the answer arrives later in alertViewClickedButtonAtIndex, where No
    // is button 0 and Yes is button 1.
    UIAlertView::make(QStringLiteral("Confirm"),
        QStringLiteral("Are you sure you want to delete the local image cache? This will also delete any "
                       "downloaded studies."),
        sharedAs<UIAlertViewDelegate>(), QStringLiteral("No"), { QStringLiteral("Yes") })
        ->show();
}

void SettingsViewController::alertViewClickedButtonAtIndex(UIAlertView *, int index)
{
    if (index != 1) return;
    cache().clearEntireCache();
    // The downloaded studies lose their images with the cache, so the saved patients have to go
    // too; otherwise the saved list would still offer them.
    OrbiskDownloadManager::sharedInstance().clearAllSavedPatients();
    displayStats();
}

void SettingsViewController::getHelpButtonTouched(UIObject *)
{
    const QUrl url(ServiceConfig::current().helpUrl);
    // QUrl lower-cases the scheme, so HTTPS in capitals passes too. An http address, an empty
    // setting or one without a host is logged and not opened.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        Log::line(QStringLiteral("The help page address is not https; it was not opened."));
        return;
    }
    auto navigation = navigationController();
    if (!navigation) return;
    navigation->pushViewController(std::make_shared<WebPageViewController>(url), true);
    navigation->setNavigationBarHidden(false, true);
}
