// A running shell for UI tests: its own data folder, the application object
// with the main interface file loaded and launched, and a test driver on a
// manual clock. Ends every animation and open alert before it goes away.
#pragma once

#include "Classes/core/TavroAppDelegate.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/AlertBaseView.h"
#include "Platform/UI/PlaceholderViewController.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UIWindow.h"

#include <QTemporaryDir>
#include <memory>

class ShellHarness
{
public:
    explicit ShellHarness(Device::Idiom idiom = Device::Idiom::Pad)
        : m_driver(std::make_unique<TestDriver>())
    {
        Device::setIdiom(idiom);
        AppPaths::setDataDirectory(m_dir.path());
        SettingsStore::resetStandard();
        ApplicationClasses::registerAll();
        m_app = std::make_shared<UIApplication>();
    }

    ~ShellHarness()
    {
        endRun();
        SettingsStore::resetStandard();
    }

    // The program ends and starts again on the same data folder, as after a
    // restart. The process-wide managers stay: tests read their stores again.
    bool relaunch()
    {
        endRun();
        SettingsStore::resetStandard();
        m_app = std::make_shared<UIApplication>();
        return launch();
    }

    // Loads the main interface file and launches; false when it does not load.
    bool launch()
    {
        if (!m_app->loadMainInterface(QStringLiteral("MainWindow"))) return false;
        m_app->launch();
        m_driver->settle();
        return true;
    }

    // An account stored as a finished registration leaves it.
    void storeAccount(const QString &pin)
    {
        TavroAppDelegate delegate;
        delegate.saveLoginData(QStringLiteral("user"), QStringLiteral("secret"),
            QStringLiteral("xmpp.example"), QStringLiteral("bot@xmpp.example"), pin);
    }

    TavroAppDelegate *delegate() const { return TavroAppDelegate::sharedInstance(); }
    UIApplication *app() const { return m_app.get(); }
    UIWindow *window() const { return delegate() ? delegate()->window() : nullptr; }
    TestDriver &driver() { return *m_driver; }
    QString dataDir() const { return m_dir.path(); }

    // The names of the root stack's screens, bottom first ("NewUserView", "PinEntryView", "tabs").
    QStringList rootStack() const
    {
        QStringList names;
        for (auto &controller : delegate()->navigationController()->viewControllers()) {
            if (controller == delegate()->tabBarController())
                names << QStringLiteral("tabs");
            else if (auto placeholder = std::dynamic_pointer_cast<PlaceholderViewController>(controller))
                names << placeholder->standsFor();
            else
                names << controller->className();
        }
        return names;
    }

private:
    void endRun()
    {
        m_driver->settle();
        for (auto &alert : AlertBaseView::openPanels())
            alert->dismissWithClickedButtonIndex(-1, false);
        m_app->terminate();
        m_app.reset();
        m_driver->settle();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TestDriver> m_driver;
    std::shared_ptr<UIApplication> m_app;
};
