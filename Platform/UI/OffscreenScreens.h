#pragma once

// Qt 5's offscreen platform (headless runs and the tests) never removes the
// screens it adds, so they stay behind at exit and leak checking would have
// to suppress them. Declared right after the application object, this
// removes them the way a platform does, before the application goes.
class OffscreenScreensRelease
{
public:
    OffscreenScreensRelease() = default;
    ~OffscreenScreensRelease();
    OffscreenScreensRelease(const OffscreenScreensRelease &) = delete;
    OffscreenScreensRelease &operator=(const OffscreenScreensRelease &) = delete;
};
