// What the application tells its delegate about its life: launch, becoming
// active, resigning, going to the background, memory warnings and the end.
#pragma once

class UIApplication;

class UIApplicationDelegate
{
public:
    virtual ~UIApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching(UIApplication *) { }
    virtual void applicationDidBecomeActive(UIApplication *) { }
    virtual void applicationWillResignActive(UIApplication *) { }
    virtual void applicationDidEnterBackground(UIApplication *) { }
    virtual void applicationWillEnterForeground(UIApplication *) { }
    virtual void applicationWillTerminate(UIApplication *) { }
    virtual void applicationDidReceiveMemoryWarning(UIApplication *) { }
};
