// A plain screen that stands in for one not built yet: it names the screen it
// stands for, so the shell can run and be looked at before every screen exists.
#pragma once

#include "UIViewController.h"

class PlaceholderViewController : public UIViewController
{
public:
    PlaceholderViewController() = default;
    explicit PlaceholderViewController(const QString &standsFor);

    QString standsFor() const { return m_standsFor; }
    void setStandsFor(const QString &name);

    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    QString m_standsFor;
};
