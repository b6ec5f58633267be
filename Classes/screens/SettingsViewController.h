// The settings screen: the version, the size of the image cache, its limit,
// the viewer's default layout and overlays, clearing the cache with every
// saved study, and the help page. The values belong to the image cache
// manager; this screen reads and writes them through it.
#pragma once

#include "Platform/UI/UIAlertViewDelegate.h"
#include "Platform/UI/UIViewController.h"

class TabStripView;
class UILabel;
class UIScrollView;
class UISlider;
class UISwitch;

class SettingsViewController : public UIViewController, public UIAlertViewDelegate
{
public:
    SettingsViewController();
    ~SettingsViewController() override;

    void maxSizeSliderChanged(UIObject *sender);
    void overlaySwitchValueChanged(UIObject *sender);
    void clearImageCacheButtonTouched(UIObject *sender);
    void getHelpButtonTouched(UIObject *sender);
    void alertViewClickedButtonAtIndex(UIAlertView *alert, int index) override;
    void displayStats();

    UIScrollView *scrollView() const { return m_scrollView.get(); }
    UILabel *lblVersion() const { return m_lblVersion.get(); }
    UILabel *lblCacheSize() const { return m_lblCacheSize.get(); }
    UILabel *lblFreeSpace() const { return m_lblFreeSpace.get(); }
    UILabel *lblMaxSize() const { return m_lblMaxSize.get(); }
    UISlider *maxSizeSlider() const { return m_maxSizeSlider.get(); }
    TabStripView *viewportSelector() const { return m_viewportSelector.get(); }
    UISwitch *overlaySwitch() const { return m_overlaySwitch.get(); }
    quint64 maxAllowableCacheSize() const { return m_maxAllowableCacheSize; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    std::shared_ptr<UIScrollView> m_scrollView;
    std::shared_ptr<UIView> m_form;
    std::shared_ptr<UILabel> m_lblVersion;
    std::shared_ptr<UILabel> m_lblCacheSize;
    std::shared_ptr<UILabel> m_lblFreeSpace;
    std::shared_ptr<UILabel> m_lblMaxSize;
    std::shared_ptr<UISlider> m_maxSizeSlider;
    std::shared_ptr<TabStripView> m_viewportSelector;
    std::shared_ptr<UISwitch> m_overlaySwitch;
    quint64 m_maxAllowableCacheSize = 0;
};
